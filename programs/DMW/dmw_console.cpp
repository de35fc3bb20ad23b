// dmw: the console program that repairs CAB archives.
#include "programs/DMW/dmw_profile.h"
#include "programs/console/console_app.h"

int main(int argc, char** argv) { return qm::console::RunConsoleProgram(qm::dmw::Profile(), argc, argv); }
