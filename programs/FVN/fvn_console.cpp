// fvn: the console program that repairs ZIP and self-extracting ZIP archives.
#include "programs/FVN/fvn_engine.h"
#include "programs/console/console_app.h"

int main(int argc, char** argv) {
    const qm::console::ProgramDescription description{
        qm::ProgramKind::FVN,
        "fvn",
        "Repairs a damaged ZIP or self-extracting ZIP archive: every entry whose local header can still be found\n"
        "is rebuilt, and the new archive gets a fresh central directory.",
        {true},
        "Not yet in effect in this version: a DEST ending in .exe gets no self-extractor stub, so --fvn-stub\n"
        "and --add-padding do nothing yet.",
    };
    return qm::console::RunConsoleProgram(description, qm::fvn::RunZipEngine, argc, argv);
}
