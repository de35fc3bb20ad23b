// fvn: the console program that repairs ZIP and self-extracting ZIP archives.
#include "programs/FVN/fvn_profile.h"
#include "programs/console/console_app.h"

int main(int argc, char** argv) { return qm::console::RunConsoleProgram(qm::fvn::Profile(), argc, argv); }
