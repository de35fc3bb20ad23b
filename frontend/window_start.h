// Decisions of the window programs that need no window: the command line
// of a window program, the file dialogs' filter lists and their default
// extension, and the source and destination fields' rules.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "frontend/program.h"

namespace qm {

// The window program's command line: the first argument that is no switch
// is the source; "/O" or "-O" opens the fixed file when finished, "/E" or
// "-E" ends the program after the run (letter case ignored). Every argument
// beginning with "-" is a switch; one beginning with "/" only when it is a
// slash and one letter, so that an absolute path is a source.
// kOpenOnlySwitch is the desktop's start (a file manager's double-click):
// the source fills the field and waits for Start, and the stored options
// stay as they are.
inline constexpr const char* kOpenOnlySwitch = "--open-only";
struct WindowCommandLine {
    bool any = false;  // at least one argument
    bool hasSource = false;
    std::string source;  // empty when every argument is a switch
    bool openFixed = false;
    bool endWhenDone = false;
    bool openOnly = false;
};
WindowCommandLine ParseWindowCommandLine(const std::vector<std::string>& arguments);

// A dialog filter "desc|mask|desc|mask" as (description, mask) pairs; a
// trailing description without mask is dropped.
std::vector<std::pair<std::string, std::string>> SplitFilter(const std::string& filter);

// The save dialog's default extension for the 1-based filter index: the
// extension of the entry's first pattern, without the dot; empty when it is
// "*" or the index has no entry.
std::string FilterDefaultExtension(const std::string& filter, int index);

// Whether a field holds something other than blanks.
bool HoldsText(const std::string& text);

// The destination proposed for a source: its fixed-file name, or nothing
// while the source names no file yet (empty, blanks, or a folder ending in
// '/'), so that no proposal ever lands at the root of the file system.
// plain: the fixed file is written without the source's compression.
std::string ProposedDestination(const ProgramProfile& program, const std::string& source, bool plain = false);

// The fields after a change of the source text: the destination and then
// the Start button's state. The destination follows the source while it is
// empty or still holds the last proposal (`proposed`); once the user has
// put another name there, it is theirs.
struct RepairFields {
    bool repairEnabled = false;
    std::string destination;
};
RepairFields SourceChanged(const ProgramProfile& program, const std::string& source, const std::string& destination,
                           const std::string& proposed, bool plain = false);
// The Start button's state after a change of the destination.
bool DestinationChanged(const std::string& source, const std::string& destination);

// A search result as a source path: the folder with a trailing '/' ensured,
// then the file name.
std::string SearchResultPath(const std::string& folder, const std::string& name);

// The save dialog's filter of a program: its own, or the open dialog's.
std::string SaveFilterOf(const ProgramProfile& program);

}  // namespace qm
