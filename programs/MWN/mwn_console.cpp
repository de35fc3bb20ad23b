// mwn: the console program that repairs TAR archives.
#include "programs/MWN/mwn_profile.h"
#include "programs/console/console_app.h"

int main(int argc, char** argv) { return qm::console::RunConsoleProgram(qm::mwn::Profile(), argc, argv); }
