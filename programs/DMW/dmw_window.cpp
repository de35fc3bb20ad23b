// DMW: the window program that repairs Microsoft cabinets.
#include "gui/window_app.h"
#include "programs/DMW/dmw_profile.h"

int main(int argc, char** argv) { return qm::gui::RunWindowProgram(qm::dmw::Profile(), argc, argv); }
