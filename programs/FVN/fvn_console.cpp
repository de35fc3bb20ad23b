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
        "A DEST ending in .exe becomes a self-extracting archive: run it to unpack the files (see its --help).",
    };
    return qm::console::RunConsoleProgram(description, qm::fvn::RunZipEngine, argc, argv);
}
