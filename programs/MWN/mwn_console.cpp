// mwn: the console program that repairs TAR archives.
#include "programs/MWN/mwn_engine.h"
#include "programs/console/console_app.h"

int main(int argc, char** argv) {
    const qm::console::ProgramDescription description{
        qm::ProgramKind::MWN,
        "mwn",
        "Repairs a damaged GNU TAR archive: every header found anywhere in the file becomes an entry, with its\n"
        "header repaired and its data copied, and the archive is ended with two zero blocks.",
        {false},
        "",
    };
    return qm::console::RunConsoleProgram(description, qm::mwn::RunTarEngine, argc, argv);
}
