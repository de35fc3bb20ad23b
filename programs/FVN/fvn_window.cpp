// FVN: the window program that repairs ZIP and self-extracting ZIP archives.
#include "gui/window_app.h"
#include "programs/FVN/fvn_profile.h"

int main(int argc, char** argv) { return qm::gui::RunWindowProgram(qm::fvn::Profile(), argc, argv); }
