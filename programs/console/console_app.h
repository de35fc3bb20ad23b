// The console host shared by fvn, mwn and dmw: command-line options, the
// terminal's log, progress bar and questions, and the exit statuses. It
// runs the front end's job unchanged; nothing here decides about a repair.
#pragma once

#include <string>
#include <vector>

#include "frontend/program.h"
#include "frontend/repair_job.h"

namespace qm::console {

// Exit statuses.
inline constexpr int kExitRepaired = 0;
inline constexpr int kExitFailed = 1;
// Repaired, but the output holds entries known to be damaged or incomplete,
// or leaves entries of the source out (the result text names them).
inline constexpr int kExitDamaged = 3;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitStopped = 130;

// Runs the program of the profile (its console texts, options and engine
// binding) on the command line.
int RunConsoleProgram(const ProgramProfile& program, int argc, char** argv);

// JSON string literal for text (bytes that are not UTF-8 are escaped as
// the code points of the same value).
std::string JsonString(const std::string& text);

}  // namespace qm::console
