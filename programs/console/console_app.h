// The console host shared by fvn, mwn and dmw: command-line options, the
// terminal's log, progress bar and questions, and the exit statuses. It
// runs the front end's job unchanged; nothing here decides about a repair.
#pragma once

#include <string>
#include <vector>

#include "frontend/program.h"
#include "frontend/repair_job.h"

namespace qm::console {

// Which TSetting options a program's command line accepts.
struct OptionSet {
    bool zipOptions;  // --cross-ref, --adjust-size, ... and --fvn-stub, --add-padding
};

// Notes printed by --help under the options (what is not yet in effect, etc.).
struct ProgramDescription {
    ProgramKind program;
    const char* command;      // "fvn"
    const char* summary;      // one line: what the program repairs
    OptionSet options;
    const char* helpNotes;    // extra paragraph for --help, may be empty
};

// Exit statuses.
inline constexpr int kExitRepaired = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitStopped = 130;

int RunConsoleProgram(const ProgramDescription& description, const EngineBinding& engine, int argc, char** argv);

// JSON string literal for text (bytes that are not UTF-8 are escaped as
// the code points of the same value).
std::string JsonString(const std::string& text);

}  // namespace qm::console
