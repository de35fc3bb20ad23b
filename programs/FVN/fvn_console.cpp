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
        "Not yet in effect in this version: --cross-ref, --fix-crc, --scan-backward and --repair-gap act as if\n"
        "off, and a DEST ending in .exe gets no self-extractor stub.",
    };
    return qm::console::RunConsoleProgram(description, qm::fvn::RunZipEngine, argc, argv);
}
