// sfxstub: the self-extractor placed in front of a ZIP archive. There are
// no windows yet, so it always runs in the terminal (as it will with
// --console or without a display).
#include "sfxstub/console_ui.h"

int main(int argc, char** argv) { return qm::sfx::RunConsole(argc, argv); }
