// sfxstub: the self-extractor placed in front of a ZIP archive. It shows
// its window where a display is there, and runs in the terminal otherwise,
// with --console, or when the window cannot be loaded (no Qt on this
// machine). The window plugin is part of this file (sfxwindow_blob.o).
#include <unistd.h>

#include <cstdint>
#include <string>

#include "sfxstub/console_ui.h"
#include "sfxstub/exit_signals.h"
#include "sfxstub/terminal_io.h"
#include "sfxstub/window_loader.h"

extern "C" {
extern const unsigned char _binary_sfxwindow_start[];
extern const unsigned char _binary_sfxwindow_end[];
}

int main(int argc, char** argv) {
    using namespace qm::sfx;
    EndOnSignals();
    const TCommandLine line = ParseCommandLine(argc, argv);
    if (line.action == TCommandLine::Action::Extract && !line.console && DisplayPresent()) {
        std::string error;
        const auto status = RunWindowFrontEnd(_binary_sfxwindow_start,
                                              static_cast<size_t>(_binary_sfxwindow_end - _binary_sfxwindow_start),
                                              line, argc, argv, &error);
        if (status) return *status;
        // Said only to someone watching a terminal; a double-clicked stub
        // has none, and an unattended run wants its output clean.
        if (::isatty(2)) Err("The window cannot be shown (" + error + "); using the terminal.\n");
    }
    return RunConsole(argc, argv);
}
