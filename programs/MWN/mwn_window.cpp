// MWN: the window program that repairs TAR archives.
#include "gui/window_app.h"
#include "programs/MWN/mwn_profile.h"

int main(int argc, char** argv) { return qm::gui::RunWindowProgram(qm::mwn::Profile(), argc, argv); }
