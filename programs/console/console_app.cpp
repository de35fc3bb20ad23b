#include "programs/console/console_app.h"

#include <spawn.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <iterator>
#include <span>

#include "frontend/batch_job.h"
#include "frontend/log_saver.h"
#include "frontend/report_table.h"
#include "frontend/strings.h"
#include "platform/errors.h"
#include "platform/os_file.h"
#include "platform/system_info.h"
#include "platform/temp_file.h"
#include "platform/text_format.h"
#include "platform/version.h"

// POSIX leaves the declaration of environ to the program; posix_spawnp needs it to pass the
// environment on.
extern char** environ;

namespace qm::console {

namespace {

// Why an existing destination was kept without asking anyone.
constexpr const char* kKeepDestination = "The destination exists and is not to be overwritten (-n).";
constexpr const char* kNoTerminalToAsk =
    "The destination exists and there is no terminal to ask (use -y to overwrite).";

// Written by the signal handler and read by normal code, hence volatile sig_atomic_t. It is not
// reset, so a stop request holds for the rest of a batch.
volatile sig_atomic_t g_interrupts = 0;

// Columns of the terminal on standard error; 0 when it does not say.
size_t TerminalWidth() {
    winsize ws{};
    if (ioctl(STDERR_FILENO, TIOCGWINSZ, &ws) != 0) return 0;
    return ws.ws_col;
}

// The line cut to at most width bytes, not inside a character.
void CutToWidth(std::string& line, size_t width) {
    if (width == 0 || line.size() <= width) return;
    size_t end = width;
    while (end > 0 && (static_cast<unsigned char>(line[end]) & 0xC0) == 0x80) --end;
    line.resize(end);
}

void OnInterrupt(int) {
    // The first Ctrl-C (or SIGTERM, SIGHUP) asks the run to stop, as the
    // Stop button does; a second one ends the program at once, removing the
    // unfinished output.
    if (g_interrupts > 0) {
        // The removal has to come first: _exit runs no destructors or exit handlers and does not
        // flush stdio buffers.
        platform::RemoveRegisteredTempFiles();
        _exit(kExitStopped);
    }
    g_interrupts = 1;
}

// The first failure to write standard output (a full disk, a closed
// pipe), 0 while there was none.
int g_stdoutError = 0;

// Keeps the first error only. It must be called soon after the write, while errno still belongs to
// it; when errno is 0 the failure is recorded as EIO.
void NoteStdoutState() {
    if (g_stdoutError == 0 && std::ferror(stdout)) g_stdoutError = errno != 0 ? errno : EIO;
}

// A report table as printed: its cells with control characters escaped.
ReportTable EscapedCells(ReportTable table) {
    for (auto& h : table.headings) h = EscapeControls(h);
    for (auto& row : table.rows)
        for (auto& cell : row.cells) cell = EscapeControls(cell);
    return table;
}

// Text for a terminal or a pipe: control characters of names read from an
// archive are shown escaped, never acted on.
void PutText(const std::string& text, FILE* to) {
    // Most lines hold no byte that may start a control: they go out as they
    // are, without a copy.
    unsigned suspect = 0;
    // Gathers the test results of all bytes without leaving the loop early. 0xC2 is only a
    // suspect: it starts the C1 controls but also printable characters such as 0xC2 0xA9, and
    // EscapeControls tells them apart.
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        suspect |=
            static_cast<unsigned>(c < 0x20) | static_cast<unsigned>(c == 0x7F) | static_cast<unsigned>(c == 0xC2);
    }
    if (suspect == 0) {
        std::fwrite(text.data(), 1, text.size(), to);
        return;
    }
    const std::string shown = EscapeControls(text);
    std::fwrite(shown.data(), 1, shown.size(), to);
}

// The choices of one command line. The setting member must be filled from the profile's defaults
// before parsing, since the parser only overwrites what the user names.
struct Options {
    TSetting setting;
    std::vector<std::string> files;
    int overwrite = -1;  // 1 yes, 0 no, -1 ask on a terminal
    bool quiet = false;
    bool report = false;
    bool json = false;
    bool open = false;
    bool batch = false;       // --batch: every file is a source
    std::string logFile;      // --log FILE
    bool systemInfo = false;  // --system-info: the saved log gets both blocks
};

class ConsoleUi : public JobUi, public BatchUi {
public:
    // Keeps a reference to the options, which must outlive this object. The bar is drawn only when
    // standard error is a terminal.
    ConsoleUi(const Options& options) : options_(options), barOn_(isatty(STDERR_FILENO) == 1) {}

    void Attach(TRepairFrontEnd* frontEnd) { frontEnd_ = frontEnd; }
    // --log: each line goes to the saved log as it is appended.
    void StreamLogTo(LogFileWriter* log) { logFile_ = log; }

    void SetRepairCaption(const std::string&) override {}
    // A batch run clears the log pane before and after; the console keeps
    // what it printed, so that --json and --log hold the lines of the whole
    // run. The saved log needs no clearing: a single run's first act is the
    // clear, before its first line.
    void ClearLog() override {
        if (!options_.batch) log_.clear();
    }
    void AppendLogLine(const std::string& line) override {
        // Only --json keeps the lines, for its document; the saved log is
        // written as it grows.
        if (logFile_ != nullptr) logFile_->Add(line);
        if (options_.json) log_.push_back(line);
        if (options_.json || options_.quiet) return;
        ClearBar();
        PutText(line, stdout);
        std::fputc('\n', stdout);
        NoteStdoutState();
        if (barOn_)
            std::fflush(stdout);
        else
            unflushed_ = true;
        DrawBar();
    }
    bool ShowsLogLines() const override { return options_.json || !options_.logFile.empty() || !options_.quiet; }
    void SetGauge(int percent) override {
        if (percent == gauge_) return;
        gauge_ = percent;
        DrawBar();
    }
    void SetProgressText(const std::string& text) override {
        if (text == line_) return;
        line_ = text;
        DrawBar();
    }
    void SetAnimation(bool running) override {
        running_ = running;
        if (!running) ClearBar();
    }
    bool AskOverwrite(const std::string& question) override {
        refusal_.clear();
        if (options_.overwrite == 0) refusal_ = kKeepDestination;
        if (options_.overwrite >= 0) return options_.overwrite == 1;
        if (!isatty(STDIN_FILENO)) {
            refusal_ = kNoTerminalToAsk;
            return false;
        }
        ClearBar();
        std::fprintf(stderr, "%s [y/N] ", question.c_str());
        std::fflush(stderr);
        std::string answer;
        if (!std::getline(std::cin, answer)) return false;
        return !answer.empty() && (answer[0] == 'y' || answer[0] == 'Y');
    }
    void ShowMessageBox(const std::string& text, const std::string& caption) override {
        if (caption == text::kCaptionError) {
            errors_.push_back(text);
            if (options_.json) return;
            ClearBar();
            std::fprintf(stderr, "%s: %s\n", caption.c_str(), EscapeControls(text).c_str());
        } else if (options_.batch) {
            messages_.push_back(text);  // printed after the list of files
        } else if (!options_.json && options_.quiet) {
            // Without -q the log already ends with this text.
            std::printf("%s\n", EscapeControls(text).c_str());
        }
    }
    std::string OverwriteRefusalReason() const override { return refusal_; }
    void ShowFailureReason(const std::string& reason) override {
        // The log says it too; standard error says it even with -q.
        if (options_.json) return;
        ClearBar();
        std::fprintf(stderr, "%s\n", EscapeControls(reason).c_str());
    }
    // BatchUi
    void SetBatchCaption(const std::string&) override {}
    void RowChanged(size_t) override {}
    OverwriteAnswer AskBatchOverwrite(const std::string& question) override {
        // -y and -n hold for the whole list.
        if (options_.overwrite >= 0)
            return options_.overwrite == 1 ? OverwriteAnswer::YesToAll : OverwriteAnswer::NoToAll;
        if (!isatty(STDIN_FILENO)) return OverwriteAnswer::No;
        ClearBar();
        for (;;) {
            std::fprintf(stderr, "%s [y]es, [n]o, [c]ancel, n[o] to all, yes to [a]ll: ", question.c_str());
            std::fflush(stderr);
            std::string answer;
            // End of input asks nothing more of anyone: the run ends here.
            if (!std::getline(std::cin, answer)) return OverwriteAnswer::Cancel;
            switch (answer.empty() ? '\0' : std::tolower(static_cast<unsigned char>(answer[0]))) {
                case 'y': return OverwriteAnswer::Yes;
                case 'n': return OverwriteAnswer::No;
                case 'c': return OverwriteAnswer::Cancel;
                case 'o': return OverwriteAnswer::NoToAll;
                case 'a': return OverwriteAnswer::YesToAll;
                default: break;
            }
        }
    }
    void ShowResultWindow(const std::string& resultText, const std::string& sourcePath,
                          const ReportTable* report) override {
        table_ = report != nullptr ? *report : ReportTable{};
        title_ = ReportTitle(frontEnd_->Program(), table_, sourcePath);
        if (options_.json) return;
        // The result text may go on with lines of its own (what the output
        // lacks); each is escaped as a line.
        if (options_.quiet)
            for (size_t start = 0; start <= resultText.size();) {
                const size_t end = std::min(resultText.find('\n', start), resultText.size());
                std::printf("%s\n", EscapeControls(resultText.substr(start, end - start)).c_str());
                start = end + 1;
            }
        if (options_.report)
            std::printf("\n%s\n%s", EscapeControls(title_).c_str(), RenderReportText(EscapedCells(table_)).c_str());
    }
    void OpenWithDefaultAction(const std::string& path) override {
        if (!options_.open) return;
        // Spawned directly, never through a shell, and not waited for.
        pid_t pid;
        const char* args[] = {"xdg-open", path.c_str(), nullptr};
        posix_spawnp(&pid, "xdg-open", nullptr, nullptr, const_cast<char**>(args), environ);
    }
    void ProcessMessages() override {
        // Log lines reach a pipe at least as often as the engine pumps. Some
        // engines pump at every byte: nothing here may cost more than a test
        // when nothing is pending.
        if (unflushed_) {
            std::fflush(stdout);
            unflushed_ = false;
        }
        if (g_interrupts > 0 && frontEnd_ && frontEnd_->Repairing()) frontEnd_->RequestStop();
    }

    const std::vector<std::string>& Log() const { return log_; }
    const std::vector<std::string>& Errors() const { return errors_; }
    const ReportTable& Table() const { return table_; }
    const std::vector<std::string>& Messages() const { return messages_; }

private:
    void DrawBar() {
        if (!barOn_ || !running_ || gauge_ < 0) return;
        int filled = gauge_ * 30 / 100;
        std::string bar(static_cast<size_t>(filled), '#');
        bar.resize(30, '-');
        // The line is cut to the terminal's width: a line that wraps could
        // not be drawn over again.
        std::string line = Format("\r[%s] %3d%%", {bar, gauge_});
        if (!line_.empty()) line += "  " + EscapeControls(line_);
        CutToWidth(line, TerminalWidth());
        std::fputs(line.c_str(), stderr);
        std::fputs("\033[K", stderr);
        std::fflush(stderr);
        barShown_ = true;
    }
    void ClearBar() {
        if (!barShown_) return;
        std::fputs("\r\033[K", stderr);
        std::fflush(stderr);
        barShown_ = false;
    }

    const Options& options_;
    TRepairFrontEnd* frontEnd_ = nullptr;
    LogFileWriter* logFile_ = nullptr;
    bool barOn_;              // standard error is a terminal
    bool barShown_ = false;   // a bar is drawn on the current line
    bool unflushed_ = false;  // log lines wait in stdout's buffer
    bool running_ = false;
    int gauge_ = -1;
    std::string line_;  // phase, bytes, rate and time left, beside the bar
    std::vector<std::string> log_;
    std::vector<std::string> errors_;
    std::vector<std::string> messages_;  // batch: information boxes
    std::string refusal_;                // why the last overwrite question was answered No unasked
    ReportTable table_;
    std::string title_;
};

void PrintHelp(const ProgramProfile& d) {
    std::printf("Usage: %s [options] SOURCE [DEST]\n       %s [options] --batch SOURCE...\n\n%s\n", d.console.command,
                d.console.command, d.console.summary);
    std::printf("DEST defaults to the fixed-file name (SOURCE's name with \"_fixed\" before the extension).\n");
    std::printf("With --batch every SOURCE is repaired to its fixed-file name, one after the other.\n\n");
    std::printf("Options:\n");
    std::printf("  -y, --yes             overwrite an existing DEST without asking\n");
    std::printf("  -n, --no              never overwrite an existing DEST\n");
    std::printf("  -q, --quiet           do not print the repair log\n");
    std::printf("      --report          print the repair report after a successful run\n");
    std::printf("      --json            print one JSON document instead of the log\n");
    std::printf("      --open            open the fixed file when finished\n");
    std::printf(
        "      --batch           repair every SOURCE to its fixed-file name; -y is Yes to All,\n"
        "                        -n is No to All\n");
    std::printf("      --log FILE        save the log to FILE (lines ended by CR LF)\n");
    std::printf("      --system-info     head the saved log with the system information and settings\n");
    if (d.options.repairOptionsShown) {
        TSetting def = DefaultSetting(d);
        auto flag = [](const char* name, bool on, const char* what) {
            std::printf("      --[no-]%-14s %s (default: %s)\n", name, what, on ? "on" : "off");
        };
        flag("cross-ref", def.CrossRef, "check cross reference information");
        flag("adjust-size", def.AdjustSize, "adjust incorrect data size");
        flag("fix-crc", def.FixCRC, "check data integrity and fix incorrect CRC values; decodes every entry");
        flag("scan-backward", def.ScanBackward, "scan backward for more recoverable data; decodes every entry");
        flag("repair-gap", def.RepairGap, "recover data from the gap between two files");
        flag("chk-text", def.ChkText, "determine ASCII or text file by extension");
        if (d.options.stubOptions) {
            flag("fvn-stub", def.FVNStub, "use our own stub when repairing self-extracting files");
            flag("add-padding", def.AddPadding, "add necessary paddings when repairing self-extracting files");
        }
        std::printf(
            "      --temp-dir DIR        accepted for compatibility; not used (no repair writes temporary files).\n"
            "                            DIR must be a folder; the saved log's settings (--system-info) name it\n");
        std::printf("      --buf-size N          internal processing buffer size in bytes, 1..32767 (default: %d)\n",
                    def.BufSize);
    }
    if (d.options.posixOption) {
        std::printf("      --[no-]posix      also repair POSIX (ustar and pax) archives (default: %s)\n",
                    DefaultSetting(d).RepairPosix ? "on" : "off");
        std::printf(
            "      --[no-]plain-tar  write the repair of a compressed archive (gzip, bzip2, xz, zstd)\n"
            "                        uncompressed, as .tar (default: %s, compressed as the source was)\n",
            DefaultSetting(d).PlainTar ? "on" : "off");
    }
    std::printf("  -h, --help            show this help\n");
    std::printf("      --version         show the version\n");
    if (d.console.helpNotes && *d.console.helpNotes) std::printf("\n%s\n", d.console.helpNotes);
    std::printf(
        "\nExit status:\n"
        "  0    repaired: every entry of the fixed file verified, or intact by other evidence\n"
        "  1    failed or not repaired\n"
        "  2    bad usage\n"
        "  3    repaired, but entries are damaged or incomplete (the result text names them)\n"
        "  130  stopped by Ctrl-C, SIGTERM or SIGHUP\n"
        "Entries that cannot be verified only because they are encrypted or use a method not decoded\n"
        "do not by themselves make it 3.\n");
}

// Parses argv; returns -1 to go on, or an exit status.
int ParseArguments(const ProgramProfile& d, int argc, char** argv, Options& o) {
    auto usage = [&](const std::string& msg) {
        std::fprintf(stderr, "%s: %s\nTry '%s --help' for more information.\n", d.console.command, msg.c_str(),
                     d.console.command);
        return kExitUsage;
    };
    struct Flag {
        const char* name;
        bool TSetting::*field;
    };
    const Flag repairFlags[] = {
        {"cross-ref", &TSetting::CrossRef},   {"adjust-size", &TSetting::AdjustSize},
        {"fix-crc", &TSetting::FixCRC},       {"scan-backward", &TSetting::ScanBackward},
        {"repair-gap", &TSetting::RepairGap}, {"chk-text", &TSetting::ChkText},
    };
    const Flag stubFlags[] = {{"fvn-stub", &TSetting::FVNStub}, {"add-padding", &TSetting::AddPadding}};
    const Flag posixFlags[] = {{"posix", &TSetting::RepairPosix}, {"plain-tar", &TSetting::PlainTar}};
    // Switches of the console program itself, each turning one option on.
    struct Switch {
        const char* name;
        const char* alias;  // short form, or nullptr
        bool Options::*field;
    };
    const Switch switches[] = {
        {"--quiet", "-q", &Options::quiet},    {"--report", nullptr, &Options::report},
        {"--json", nullptr, &Options::json},   {"--open", nullptr, &Options::open},
        {"--batch", nullptr, &Options::batch}, {"--system-info", nullptr, &Options::systemInfo},
    };
    bool onlyFiles = false;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (onlyFiles || a.empty() || a[0] != '-' || a == "-") {
            o.files.push_back(a);
            continue;
        }
        if (a == "--") {
            onlyFiles = true;
            continue;
        }
        if (a == "-h" || a == "--help") {
            PrintHelp(d);
            return kExitRepaired;
        }
        if (a == "--version") {
            std::printf("%s %s\n", d.console.command, platform::kVersionText);
            return kExitRepaired;
        }
        if (a == "-y" || a == "--yes") {
            o.overwrite = 1;
            continue;
        }
        if (a == "-n" || a == "--no") {
            o.overwrite = 0;
            continue;
        }
        if (const auto* sw = std::find_if(std::begin(switches), std::end(switches),
                                          [&](const Switch& w) { return a == w.name || (w.alias && a == w.alias); });
            sw != std::end(switches)) {
            o.*(sw->field) = true;
            continue;
        }
        if (a == "--log" || a.rfind("--log=", 0) == 0) {
            if (a == "--log") {
                if (i + 1 >= argc) return usage("option '--log' needs a file name");
                o.logFile = argv[++i];
            } else {
                o.logFile = a.substr(6);
            }
            if (o.logFile.empty()) return usage("option '--log' needs a file name");
            continue;
        }
        bool matched = false;
        auto setFlags = [&](std::span<const Flag> flags) {
            for (const auto& f : flags) {
                if (a == std::string("--") + f.name) {
                    o.setting.*f.field = true;
                    matched = true;
                } else if (a == std::string("--no-") + f.name) {
                    o.setting.*f.field = false;
                    matched = true;
                }
            }
        };
        if (d.options.posixOption) setFlags(posixFlags);
        if (d.options.repairOptionsShown) {
            setFlags(repairFlags);
            if (d.options.stubOptions) setFlags(stubFlags);
            std::string value;
            auto takeValue = [&](const std::string& opt) -> bool {
                if (a == opt) {
                    if (i + 1 >= argc) return false;
                    value = argv[++i];
                    return true;
                }
                if (a.rfind(opt + "=", 0) == 0) {
                    value = a.substr(opt.size() + 1);
                    return true;
                }
                return false;
            };
            if (!matched && (a == "--temp-dir" || a.rfind("--temp-dir=", 0) == 0)) {
                if (!takeValue("--temp-dir")) return usage("option '--temp-dir' needs a folder");
                // Nothing uses the folder, but a name that is no folder is a
                // mistake the user should hear of.
                std::error_code ec;
                const auto kind = std::filesystem::status(value, ec).type();
                if (ec || kind == std::filesystem::file_type::not_found)
                    return usage("--temp-dir: no such folder: " + EscapeControls(value) + ": " +
                                 platform::ErrorText(ec ? ec.value() : ENOENT));
                if (kind != std::filesystem::file_type::directory)
                    return usage("--temp-dir: not a folder: " + EscapeControls(value) + ": " +
                                 platform::ErrorText(ENOTDIR));
                o.setting.TempDir = value;
                matched = true;
            }
            if (!matched && (a == "--buf-size" || a.rfind("--buf-size=", 0) == 0)) {
                if (!takeValue("--buf-size")) return usage("option '--buf-size' needs a number");
                char* end = nullptr;
                long n = std::strtol(value.c_str(), &end, 10);
                if (value.empty() || *end != '\0' || n < 1 || n > 32767)
                    return usage("--buf-size must be a number from 1 to 32767");
                o.setting.BufSize = static_cast<int32_t>(n);
                matched = true;
            }
        }
        if (!matched) return usage("unrecognised option '" + a + "'");
    }
    if (o.files.empty()) return usage("no SOURCE given");
    if (!o.batch && o.files.size() > 2) return usage("too many file names");
    if (o.systemInfo && o.logFile.empty()) return usage("--system-info needs --log FILE");
    return -1;
}

std::string JsonList(const std::vector<std::string>& v) {
    std::string s = "[";
    for (size_t i = 0; i < v.size(); ++i) s += (i ? ", " : "") + JsonString(v[i]);
    return s + "]";
}

void PrintJson(const Options& o, const std::string& source, const std::string& destination, const char* result,
               const std::string& resultText, const DamageTally& tally, const ConsoleUi& ui) {
    std::string out = "{\n";
    out += "  \"source\": " + JsonString(source) + ",\n";
    out += "  \"destination\": " + JsonString(destination) + ",\n";
    out += "  \"result\": " + JsonString(result) + ",\n";
    out += "  \"resultText\": " + JsonString(resultText) + ",\n";
    // The names are the first few only; the counts are whole.
    out += "  \"damaged\": " + JsonList(tally.damagedNames) + ",\n";
    out += "  \"damaged_count\": " + std::to_string(tally.damagedCount) + ",\n";
    out += "  \"left_out\": " + JsonList(tally.leftOutNames) + ",\n";
    out += "  \"left_out_count\": " + std::to_string(tally.leftOutCount) + ",\n";
    out += "  \"errors\": " + JsonList(ui.Errors()) + ",\n";
    out += "  \"log\": [";
    for (size_t i = 0; i < ui.Log().size(); ++i) out += std::string(i ? "," : "") + "\n    " + JsonString(ui.Log()[i]);
    out += "\n  ],\n";
    out += "  \"report\": {\n    \"headings\": " + JsonList(ReportHeadings(ui.Table())) + ",\n    \"rows\": [";
    for (size_t i = 0; i < ui.Table().rows.size(); ++i)
        out += std::string(i ? "," : "") + "\n      " + JsonList(ui.Table().rows[i].cells);
    // The verdict of each row, in the rows' order: the rows themselves keep
    // the shape readers of the report know.
    out += "\n    ],\n    \"verdicts\": [";
    for (size_t i = 0; i < ui.Table().rows.size(); ++i)
        out += std::string(i ? ", " : "") + JsonString(VerdictName(ui.Table().rows[i].verdict));
    out += "]\n  }\n}\n";
    (void)o;
    std::fwrite(out.data(), 1, out.size(), stdout);
}

int RunSingle(const ProgramProfile& d, const Options& o, ConsoleUi& ui, TRepairFrontEnd& frontEnd) {
    const std::string source = o.files[0];
    const std::string destination = o.files.size() > 1 ? o.files[1] : FixedFileName(source, d, o.setting.PlainTar);
    TRepairFrontEnd::Outcome outcome;
    try {
        outcome = frontEnd.RunSingleFileJob(source, destination, o.setting);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: %s\n", text::kCaptionError, e.what());
        return kExitFailed;
    }
    const char* result = "failed";
    int exitCode = kExitFailed;
    switch (outcome) {
        case TRepairFrontEnd::Outcome::Succeeded:
            if (frontEnd.Tally().Empty()) {
                result = "repaired";
                exitCode = kExitRepaired;
            } else {
                result = "damaged";
                exitCode = kExitDamaged;
            }
            break;
        case TRepairFrontEnd::Outcome::Stopped:
            result = "stopped";
            exitCode = kExitStopped;
            break;
        case TRepairFrontEnd::Outcome::Declined:
            result = "not repaired";
            exitCode = kExitFailed;
            break;
        case TRepairFrontEnd::Outcome::Failed: break;
    }
    if (o.json) PrintJson(o, source, destination, result, frontEnd.LastResultText(), frontEnd.Tally(), ui);
    return exitCode;
}

// The batch page's run over the SOURCE list: 0 when every file was
// repaired, 3 when every file was but some output has damage, 130 when
// Ctrl-C stopped it, 1 otherwise.
int RunBatch(const ProgramProfile& d, const Options& o, ConsoleUi& ui, TRepairFrontEnd& frontEnd) {
    BatchList list;
    for (const auto& f : o.files) list.Add(f);
    BatchJob job(frontEnd, ui, ui);
    BatchOutcome outcome;
    try {
        outcome = job.StartButtonClick(list, o.setting);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: %s\n", text::kCaptionError, e.what());
        return kExitFailed;
    }
    if (outcome.kind == BatchOutcome::Kind::Refused) return kExitUsage;
    bool all = true;
    for (const auto& r : list.Rows()) all = all && r.status == kStatusSuccessful;
    int exitCode = outcome.stopped && g_interrupts > 0 ? kExitStopped
                   : !all                              ? kExitFailed
                   : outcome.damaged > 0               ? kExitDamaged
                                                       : kExitRepaired;
    std::string message = ui.Messages().empty() ? std::string() : ui.Messages().back();
    (void)d;
    if (o.json) {
        std::string out = "{\n";
        out += "  \"result\": " +
               JsonString(exitCode == kExitRepaired  ? "repaired"
                          : exitCode == kExitDamaged ? "damaged"
                          : exitCode == kExitStopped ? "stopped"
                                                     : "failed") +
               ",\n";
        out += "  \"resultText\": " + JsonString(message) + ",\n";
        out += "  \"files\": [";
        for (size_t i = 0; i < list.Size(); ++i) {
            const auto& r = list.Row(i);
            out += std::string(i ? "," : "") + "\n    {\"source\": " + JsonString(r.source) +
                   ", \"destination\": " + JsonString(r.target) + ", \"status\": " + JsonString(r.status) + "}";
        }
        out += "\n  ],\n";
        out += "  \"errors\": " + JsonList(ui.Errors()) + ",\n";
        out += "  \"log\": [";
        for (size_t i = 0; i < ui.Log().size(); ++i)
            out += std::string(i ? "," : "") + "\n    " + JsonString(ui.Log()[i]);
        out += "\n  ]\n}\n";
        std::fwrite(out.data(), 1, out.size(), stdout);
        return exitCode;
    }
    // The batch page's list, then the count message.
    std::vector<std::vector<std::string>> rows;
    for (const auto& r : list.Rows())
        rows.push_back({EscapeControls(r.source), EscapeControls(r.target), EscapeControls(r.status)});
    std::printf("\n%s%s\n", RenderTextTable({"Source File Name", "Target File Name", "Repair Status"}, rows).c_str(),
                message.c_str());
    return exitCode;
}

// Why --log FILE may not be used: it names a source or a destination of
// the run (it would overwrite the only copy of a damaged archive, or the
// fixed one). Empty when it may.
std::string LogFileClash(const ProgramProfile& d, const Options& o) {
    if (o.logFile.empty()) return {};
    auto same = [&](const std::string& path) {
        std::error_code ec;
        return platform::SameFile(o.logFile, path) || std::filesystem::absolute(o.logFile, ec).lexically_normal() ==
                                                          std::filesystem::absolute(path, ec).lexically_normal();
    };
    for (size_t i = 0; i < o.files.size(); ++i) {
        const bool isDestination = !o.batch && i == 1;
        if (same(o.files[i]))
            return "the log file " + o.logFile + " is the " + (isDestination ? "destination" : "source") +
                   " of the run";
        if ((o.batch || o.files.size() == 1) && same(FixedFileName(o.files[i], d, o.setting.PlainTar)))
            return "the log file " + o.logFile + " is the destination of the run";
    }
    return {};
}

// --log: the saved log is opened before the run, headed by the system
// information and settings blocks when asked, and then takes each line as
// the run prints it, as the "Save Log" button writes them. With -n an
// existing file is left as it is. Returns why the log cannot be saved
// (empty when it can); that is told after the run, as a failed save is.
std::string OpenLog(const ProgramProfile& d, const Options& o, LogFileWriter& log) {
    try {
        if (o.overwrite == 0 && TRepairFrontEnd::DestinationExists(o.logFile))
            throw EFCreateError(Format(kCannotCreateFile, {o.logFile}) + ": " + platform::ErrorText(EEXIST));
        log.Open(o.logFile);
        if (o.systemInfo) log.Add(ComposeSavedLog(d, {}, true, o.setting, platform::QuerySystemInfo()));
        return {};
    } catch (const std::exception& e) {
        log.Discard();
        return e.what();
    }
}

// Puts the saved log in place; false, with the reason on standard error,
// when it could not be opened or written.
bool FinishLog(LogFileWriter& log, std::string error) {
    if (error.empty()) {
        try {
            log.Commit();
            return true;
        } catch (const std::exception& e) {
            error = e.what();
        }
    }
    std::fprintf(stderr, "%s: %s\n", text::kCaptionError, error.c_str());
    return false;
}

}  // namespace

std::string JsonString(const std::string& text) {
    std::string out = "\"";
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    size_t n = text.size();
    for (size_t i = 0; i < n;) {
        unsigned char c = s[i];
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
            ++i;
        } else if (c < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
            ++i;
        } else if (c < 0x80) {
            out += static_cast<char>(c);
            ++i;
        } else {
            // Keep a well-formed UTF-8 sequence; escape any other byte.
            size_t len = (c >= 0xC2 && c <= 0xDF) ? 2 : (c >= 0xE0 && c <= 0xEF) ? 3 : (c >= 0xF0 && c <= 0xF4) ? 4 : 0;
            // The lead byte gives the length; this bound keeps a sequence cut off at the end of
            // the text from being read past it.
            bool ok = len > 0 && i + len <= n;
            // Each following byte must have 10 as its top bits. For example 0xC3 0xA9 passes and
            // is copied whole, while 0xC3 before a letter fails.
            for (size_t k = 1; ok && k < len; ++k) ok = (s[i + k] & 0xC0) == 0x80;
            if (ok) {
                out.append(text, i, len);
                i += len;
            } else {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\u%04x", c);
                out += buf;
                ++i;
            }
        }
    }
    return out + "\"";
}

int RunConsoleProgram(const ProgramProfile& d, int argc, char** argv) {
    std::setlocale(LC_ALL, "");
    Options o;
    o.setting = DefaultSetting(d);
    int status = ParseArguments(d, argc, argv, o);
    if (status >= 0) return status;
    // Windows-only option: a console never opens the fixed file unasked.
    o.setting.OpenFixed = o.open;

    // The sources as given, before the list drops a repeated name: a.zip
    // given twice is refused as the window refuses two rows of one file.
    for (const std::string& clash :
         {LogFileClash(d, o), o.batch ? BatchClash(o.files, d, o.setting.PlainTar) : std::string()})
        if (!clash.empty()) {
            std::fprintf(stderr, "%s: %s\n", d.console.command, EscapeControls(clash).c_str());
            return kExitUsage;
        }

    struct sigaction sa {};
    sa.sa_handler = OnInterrupt;
    sigemptyset(&sa.sa_mask);
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal, &sa, nullptr);
    // A closed pipe on standard output fails the writes instead of ending
    // the program mid-run; the failure sets the exit status below. So does
    // a file-size limit (ulimit -f): the write fails with EFBIG and the
    // run's failure path removes its unfinished output.
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);

    LogFileWriter log;
    const std::string logError = o.logFile.empty() ? std::string() : OpenLog(d, o, log);
    ConsoleUi ui(o);
    if (log.IsOpen()) ui.StreamLogTo(&log);
    TRepairFrontEnd frontEnd(d, ui);
    frontEnd.SetReportWanted(!o.batch && (o.report || o.json));
    ui.Attach(&frontEnd);
    int exitCode = o.batch ? RunBatch(d, o, ui, frontEnd) : RunSingle(d, o, ui, frontEnd);
    if (!o.logFile.empty() && !FinishLog(log, logError)) exitCode = kExitFailed;
    errno = 0;
    if (std::fflush(stdout) != 0) NoteStdoutState();
    NoteStdoutState();
    if (g_stdoutError != 0) {
        std::fprintf(stderr, "%s: %s: %s\n", text::kCaptionError, "Cannot write to standard output",
                     platform::ErrorText(g_stdoutError).c_str());
        if (exitCode == kExitRepaired) exitCode = kExitFailed;
    }
    return exitCode;
}

}  // namespace qm::console
