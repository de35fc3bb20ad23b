// cabsfx: the self-extractor placed in front of a cabinet. It shows its
// window where a display is there (the window plugin is part of this file,
// loaded from memory), and runs in the terminal otherwise, with --console,
// or when the window cannot be loaded. In the terminal the folder comes
// from -d, or is asked on a terminal (Enter takes the
// current folder); without a terminal no question is asked at all: the
// current folder is used, and existing files are kept unless -o is given
// (and listed as not extracted). Messages go to standard output, questions
// and errors to standard error. Ctrl-C stops after removing the file being
// written.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <optional>
#include <string>

#include "cabsfx/cab_extractor.h"
#include "cabsfx/cab_window_host.h"
#include "cabsfx/window_extract.h"
#include "platform/version.h"
#include "sfxstub/exit_signals.h"
#include "sfxstub/terminal_io.h"
#include "sfxstub/window_loader.h"

extern "C" {
extern const unsigned char _binary_sfxwindow_start[];
extern const unsigned char _binary_sfxwindow_end[];
}

namespace qm::cabsfx {
namespace {

volatile sig_atomic_t g_interrupted = 0;

void OnInterrupt(int) { g_interrupted = 1; }

using sfx::Err;
using sfx::ReadLine;

class TConsoleUi final : public TCabSfxUi {
public:
    bool CanAsk() override { return ::isatty(0) != 0; }
    bool AbortRequested() override { return g_interrupted != 0; }
    OverwriteAnswer AskOverwrite(const std::string& text) override { return sfx::AskOverwriteOnTerminal(text); }
};

int ExtractFromWindow(void*, const char* folder, int overwrite, TCabSfxUi* ui, std::string* message) {
    return ExtractForWindow("/proc/self/exe", folder ? folder : "", overwrite != 0, *ui, message);
}

// The window with the folder and check box from the command line; nullopt
// when it cannot be loaded.
std::optional<int> RunWindow(const TExtractOptions& options, bool haveFolder, int argc, char** argv) {
    std::string error;
    auto run = reinterpret_cast<QmCabSfxRunWindowFn>(sfx::LoadWindowEntry(
        _binary_sfxwindow_start, static_cast<size_t>(_binary_sfxwindow_end - _binary_sfxwindow_start),
        kQmCabSfxRunWindowName, &error));
    if (run != nullptr) {
        char cwd[PATH_MAX];
        const std::string folder = haveFolder ? options.folder : ::getcwd(cwd, sizeof cwd) ? cwd : "";
        const std::string fileName = sfx::OwnFileName();
        const QmCabSfxWindowHost host{sizeof(QmCabSfxWindowHost),
                                      fileName.c_str(),
                                      folder.c_str(),
                                      options.overwrite == OverwriteMode::Always ? 1 : 0,
                                      ExtractFromWindow,
                                      nullptr,
                                      sfx::RunConsoleInstead};
        const int status = run(&host, argc, argv);
        if (status >= 0) return status;
        error = "the window does not fit this program";
    }
    // Said only to someone watching a terminal.
    if (::isatty(2)) Err("The window cannot be shown (" + error + "); using the terminal.\n");
    return std::nullopt;
}

void PrintUsage() {
    Err("Usage: cabsfx [--console] [-d FOLDER] [-o | -a]\n"
        "Extracts the cabinet appended to this program, in a window where a\n"
        "display is available and in the terminal otherwise.\n"
        "  --console  use the terminal even where a window could be shown\n"
        "  -d FOLDER  folder to extract to (default: asked on a terminal, otherwise\n"
        "             the current folder); made when missing\n"
        "  -o         overwrite existing files without asking\n"
        "  -a         ask before overwriting existing files (the default; without a\n"
        "             terminal existing files are kept)\n");
}

int Run(int argc, char** argv) {
    sfx::EndOnSignals();
    TExtractOptions options;
    bool haveFolder = false;
    bool console = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--console") {
            console = true;
            continue;
        }
        if (a == "-d" && i + 1 < argc) {
            options.folder = argv[++i];
            haveFolder = true;
        } else if (a == "-o") {
            options.overwrite = OverwriteMode::Always;
        } else if (a == "-a") {
            options.overwrite = OverwriteMode::Ask;
        } else if (a == "--help" || a == "-h") {
            PrintUsage();
            return 0;
        } else if (a == "--version") {
            std::printf("cabsfx %s\n", platform::kVersionText);
            return 0;
        } else {
            PrintUsage();
            return 2;
        }
    }

    if (!console && sfx::DisplayPresent())
        if (auto status = RunWindow(options, haveFolder, argc, argv)) return *status;

    // No SA_RESTART: a Ctrl-C ends a pending question with its cancel
    // answer, and the extraction stops at its next write.
    struct sigaction sa {};
    sa.sa_handler = OnInterrupt;
    sigemptyset(&sa.sa_mask);
    ::sigaction(SIGINT, &sa, nullptr);

    TConsoleUi ui;
    try {
        const std::string self = "/proc/self/exe";
        const TCabPlacement placement = LocateCabinet(self);
        if (!haveFolder && ui.CanAsk()) {
            char cwd[PATH_MAX];
            const std::string current = ::getcwd(cwd, sizeof cwd) ? cwd : ".";
            Err("Extract to folder [" + current + "]: ");
            std::string line;
            if (!ReadLine(&line) && line.empty() && g_interrupted) {
                Err("\nNothing extracted.\n");
                return 1;
            }
            options.folder = line.empty() ? current : line;
        }
        const auto outcomes = ExtractCabinet(self, placement, options, ui);
        std::printf("%s\n", SummaryText(outcomes).c_str());
        bool failed = false;
        for (const auto& o : outcomes) failed = failed || IsFailure(o.result);
        if (std::fflush(stdout) != 0) return 1;
        return failed ? 1 : 0;
    } catch (const ECabSfxError& e) {
        Err(std::string(e.what()) + ".\n");
    } catch (const std::bad_alloc&) {
        Err("Out of memory.\n");
    }
    return 1;
}

}  // namespace
}  // namespace qm::cabsfx

int main(int argc, char** argv) { return qm::cabsfx::Run(argc, argv); }
