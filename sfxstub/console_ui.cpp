// Console front end. Prompts go to standard error so that standard output
// holds only the result; answers come from standard input when it is a
// terminal. Without one no question is asked: the entries that needed an
// answer are listed as not extracted, so an unattended run never waits and
// never overwrites unasked. At the end of input a question takes its
// cancel answer (No, Skip).
#include "sfxstub/console_ui.h"

#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "platform/version.h"
#include "sfxstub/sfx_extractor.h"
#include "sfxstub/sfx_store.h"
#include "sfxstub/terminal_io.h"

namespace qm::sfx {
namespace {

volatile sig_atomic_t g_interrupted = 0;

void OnInterrupt(int) { g_interrupted = 1; }

// The typed password, shown masked or plain, edited in the terminal's raw
// mode: Enter is OK, Esc (or end of input, or Ctrl-C) Skip, Ctrl-A Skip
// All, Tab turns the mask on and off.
PasswordAnswer ReadPasswordOnTerminal(bool* mask, std::string* password) {
    termios saved{};
    ::tcgetattr(0, &saved);
    termios raw = saved;
    raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    ::tcsetattr(0, TCSAFLUSH, &raw);
    auto redraw = [&] { Err("\r\033[KPassword: " + (*mask ? std::string(password->size(), '*') : *password)); };
    redraw();
    PasswordAnswer answer = PasswordAnswer::Skip;
    for (bool done = false; !done;) {
        char buf[16];
        ssize_t n = ::read(0, buf, sizeof buf);
        if (n <= 0) break;                        // end of input or Ctrl-C: Skip
        if (n > 1 && buf[0] == '\033') continue;  // a function key's sequence, not Esc
        for (ssize_t i = 0; i < n && !done; ++i) {
            unsigned char c = static_cast<unsigned char>(buf[i]);
            if (c == '\n' || c == '\r') {
                answer = PasswordAnswer::Ok;
                done = true;
            } else if (c == '\033' || c == 4) {
                done = true;
            } else if (c == 1) {
                answer = PasswordAnswer::SkipAll;
                done = true;
            } else if (c == '\t') {
                *mask = !*mask;
            } else if (c == 0x7F || c == 8) {
                if (!password->empty()) password->pop_back();
            } else if (c == 0x15) {
                password->clear();
            } else if (c >= 0x20) {
                *password += static_cast<char>(c);
            }
        }
        redraw();
    }
    ::tcsetattr(0, TCSAFLUSH, &saved);
    Err("\n");
    if (answer != PasswordAnswer::Ok) password->clear();
    return answer;
}

void PrintUsage() {
    Err("Usage: sfxstub [--console] [-d FOLDER] [-o | -a]\n"
        "Extracts the archive appended to this program, in a window where a\n"
        "display is available and in the terminal otherwise.\n"
        "  --console  use the terminal even where a window could be shown\n"
        "  -d FOLDER  folder to unzip to (default: the current folder)\n"
        "  -o         overwrite files without prompting (this run)\n"
        "  -a         ask before overwriting files (this run)\n");
}

}  // namespace

TConsoleUi::TConsoleUi() : stderrTty_(::isatty(2) != 0) {
    // No SA_RESTART: a Ctrl-C ends a pending question with its cancel
    // answer; the abort question follows at the next progress report.
    struct sigaction sa {};
    sa.sa_handler = OnInterrupt;
    sigemptyset(&sa.sa_mask);
    ::sigaction(SIGINT, &sa, nullptr);
}

TConsoleUi::~TConsoleUi() { ::signal(SIGINT, SIG_DFL); }

void TConsoleUi::SetBusy(bool busy) {
    if (!busy) ClearProgress();
}

void TConsoleUi::SetProgress(int percent) {
    if (!stderrTty_) return;
    constexpr size_t kWidth = 40;
    const size_t filled = static_cast<size_t>(std::clamp(percent, 0, 100)) * kWidth / 100;
    Err("\r[" + std::string(filled, '#') + std::string(kWidth - filled, ' ') + "] " + std::to_string(percent) + "%");
    barShown_ = true;
}

void TConsoleUi::ClearProgress() {
    if (barShown_) Err("\r\033[K");
    barShown_ = false;
}

OverwriteAnswer TConsoleUi::AskOverwrite(const std::string& text) {
    ClearProgress();
    return AskOverwriteOnTerminal(text);
}

PasswordAnswer TConsoleUi::AskPassword(const PasswordRequest& request, bool* mask, std::string* password) {
    ClearProgress();
    password->clear();
    Err(PasswordEntryText(request.entry) + "\n");
    if (request.wrong) Err(std::string(kWrongPasswordText) + "\n");
    Err("Please enter the password (Enter: OK, Esc: Skip, Ctrl-A: Skip All, Tab: mask on/off)\n");
    if (::isatty(0)) return ReadPasswordOnTerminal(mask, password);
    Err("Password: ");
    if (!ReadLine(password)) {
        Err("\n");
        return PasswordAnswer::Skip;
    }
    return PasswordAnswer::Ok;
}

bool TConsoleUi::AskYesNo(const std::string& text, const std::string&) {
    ClearProgress();
    for (;;) {
        Err(text + " [Y]es, [N]o: ");
        std::string line;
        // Without an answer (end of input, a second Ctrl-C) the user who
        // pressed Ctrl-C gets what he asked for.
        if (!ReadLine(&line)) {
            Err("\n");
            return true;
        }
        char c = FirstLower(line);
        if (c == 'y') return true;
        if (c == 'n') return false;
    }
}

void TConsoleUi::ShowMessage(const std::string& text, const std::string&) {
    ClearProgress();
    // Written with its length: a C string would end at a NUL in the text.
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

void TConsoleUi::ShowError(const std::string& text, const std::string&) {
    ClearProgress();
    Err(text + "\n");
}

bool TConsoleUi::CanAsk() { return ::isatty(0) != 0; }

void TConsoleUi::ProcessMessages() {
    if (!g_interrupted) return;
    g_interrupted = 0;
    if (extractor_) extractor_->Close();
}

TCommandLine ParseCommandLine(int argc, char** argv) {
    TCommandLine line;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--console") {
            line.console = true;
        } else if (a == "-d" && i + 1 < argc) {
            line.folder = argv[++i];
            line.haveFolder = true;
        } else if (a == "-o") {
            line.overwrite = 1;
        } else if (a == "-a") {
            line.overwrite = 0;
        } else if (a == "--help" || a == "-h") {
            line.action = TCommandLine::Action::Help;
            return line;
        } else if (a == "--version") {
            line.action = TCommandLine::Action::Version;
            return line;
        } else {
            line.action = TCommandLine::Action::Usage;
            return line;
        }
    }
    return line;
}

void ApplyCommandLine(const TCommandLine& line, TSfxUi& ui) {
    if (line.overwrite >= 0) ui.SetOverwriteChecked(line.overwrite == 1);
    if (line.haveFolder) ui.SetFolder(line.folder);
}

int RunConsole(int argc, char** argv) {
    const TCommandLine line = ParseCommandLine(argc, argv);
    switch (line.action) {
        case TCommandLine::Action::Help: PrintUsage(); return 0;
        case TCommandLine::Action::Version: std::printf("sfxstub %s\n", qm::platform::kVersionText); return 0;
        case TCommandLine::Action::Usage: PrintUsage(); return 2;
        case TCommandLine::Action::Extract: break;
    }
    TConsoleUi ui;
    // The console reads the stored setting but never writes it: -o and -a
    // hold for this run only.
    TSelfExtractor extractor(ui, "/proc/self/exe", "");
    ui.Attach(&extractor);
    extractor.Start();
    ui.SetOverwriteChecked(LoadOverwriteSetting(SfxStorePath()));
    ApplyCommandLine(line, ui);
    return extractor.Unzip() ? 0 : 1;
}

}  // namespace qm::sfx
