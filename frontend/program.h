// A program's profile: everything in which the three repair programs differ
// as the shared front end sees them, as plain data — names, texts, report
// layout, option set, fixed-file name rule — plus the binding to the
// program's engine. Each programs/X fills one in; the front end reads it and
// never asks which program it runs.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <vector>

#include "frontend/repair_contract.h"

namespace qm {

class TRepairFrontEnd;

// Runs a program's engine on one file with the front end as its host.
// Returns the engine's success.
using EngineFunction = bool (*)(TRepairFrontEnd& frontEnd, const std::string& source, const std::string& destination,
                                const TSetting& setting);

// The texts the shared windows and files show for the program. A text a
// program has no use for yet (it has no window) is empty.
struct ProgramTexts {
    const char* applicationTitle;  // the main window's title
    const char* sourceLabel;       // label of the source field, accelerator marker included
    const char* fileFilter;        // open dialog: "desc|mask|desc|mask"
    const char* searchCaption;     // the search window's caption
    const char* searchFilter;      // the search window's file types
    // Report window: the heading above the table, with the number of rows
    // (when reportTitleCountsRows) and then the source's file name.
    const char* reportTitle;
    bool reportTitleCountsRows;
    const char* resultHint;     // appended to the result text (begins with a blank)
    const char* reportButton;   // the result window's report button
    const char* reportCaption;  // the report window's caption
    // Saved log's system-information block: its first line and the line of
    // a folder that could not be queried (format with the error code).
    const char* versionHeading;
    const char* folderQueryFailed;
    // Save dialog: "desc|mask|..."; nullptr or empty: the open dialog's.
    const char* saveFilter = nullptr;
};

// How the engine's report reaches the host, and so how the report window
// lays out its columns.
enum class ReportCells {
    // The engine hands over whole rows under the job's headings.
    FixedColumns,
    // Library cells: headings end at a single "\r\n" cell; rows of that
    // many cells follow.
    HeadingRowThenRows,
    // Library cells: headings end at the first "\r\n" cell, and every
    // "\r\n" cell opens a row, which may be longer than the headings.
    RowPerBreak,
};

struct ReportLayout {
    ReportCells cells;
    std::span<const char* const>
        jobHeadings;                   // written by the job before the engine runs (none: the engine writes them)
    bool clearRowsAtReset;             // the report is emptied again after the run
    bool separatorBeforeConsumedTime;  // an extra separator after the engine's lines
    bool keptInBatch;                  // a batch run collects report rows (which are never shown)
    size_t nameColumn = 0;             // the cell of a row that names its entry
};

// How a library engine's callback messages reach the host, where the two
// library programs differ. Unused by a program whose engine is linked in.
struct LibraryMessages {
    // MSG_ERROR texts go to the log between two separators and to the error
    // box; false: they are dropped.
    bool showsEngineErrors;
    // The verdict of a report row, from its cells as the engine words them.
    Verdict (*rowVerdict)(const std::vector<std::string>& cells);
};

// The options the program has. All programs store, log and use the common
// repair flags; only some show them.
struct OptionSet {
    bool stubOptions;         // FVNStub and AddPadding exist: stored, shown and logged
    bool repairOptionsShown;  // the repair option boxes are on the pages and on the command line
    bool openFixedByDefault;  // default of OpenFixed
    // RepairPosix exists: stored after the filter indexes, shown, logged
    // and given on the command line (the TAR program).
    bool posixOption = false;
};

// Source path without extension, "_fixed", then the extension. With an
// otherExtension, any extension not among keptExtensions (compared
// ignoring case) is replaced by it.
struct FixedNameRule {
    std::span<const char* const> keptExtensions;
    const char* otherExtension;  // nullptr: every extension is kept
    // Endings that name a compression around the archive (".tar.gz",
    // ".tgz"): the whole ending is the extension, and a fixed file written
    // uncompressed gets plainExtension instead.
    std::span<const char* const> compressedEndings = {};
    const char* plainExtension = nullptr;
};

// The console program's texts.
struct ConsoleTexts {
    const char* command;    // "fvn"
    const char* summary;    // what the program repairs, for --help
    const char* helpNotes;  // extra paragraph for --help, may be empty
};

struct ProgramProfile {
    const char* name;  // "FVN", "MWN", "DMW": the window program's executable
    ProgramTexts texts;
    ReportLayout report;
    OptionSet options;
    FixedNameRule fixedName;
    ConsoleTexts console;
    EngineFunction engine;  // nullptr while the program has no engine
    LibraryMessages library = {};
    // Why a run of a non-empty file failed when the engine says nothing of
    // it (it returns failure only when it wrote no entry); nullptr: the
    // engine's own lines say why. An error box the engine showed during the
    // run is the reason in its place.
    const char* noEntryReason = nullptr;
};

// The options record with the program's defaults for absent stored values.
// TempDir defaults to the system's temporary folder, with its trailing '/'.
TSetting DefaultSetting(const ProgramProfile& program);

// The fixed-file name of a source by the program's rule. The extension
// starts at the last dot that no '/' follows.
// plain: the fixed file is written without the source's compression.
std::string FixedFileName(const std::string& sourcePath, const ProgramProfile& program, bool plain = false);

}  // namespace qm
