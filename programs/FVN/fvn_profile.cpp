/*
 * Describes the ZIP repair program to the shared front end as one constant table: window texts,
 * report layout, option switches, naming of the fixed file, console help and the engine step.
 * Profile() hands out that table, and the window and console mains each pass it to their own
 * runner, so both programs work from one description. The engine field points to RunZipEngine,
 * which is how a job gets from here to the ZIP engine.
 */
#include "programs/FVN/fvn_profile.h"

#include "programs/FVN/fvn_engine.h"

namespace qm::fvn {

namespace {

// The ZIP engine writes only cells; the job heads the report with these.
constexpr const char* kReportHeadings[] = {"File Name", "Size", "Packed", "Recoverable Status"};

// A fixed ZIP keeps its extension only when it is one a ZIP archive or a
// self-extracting one carries; anything else becomes ".ZIP".
constexpr const char* kKeptExtensions[] = {".EXE", ".ZIP"};

// Designated initializers must follow the order in which the fields are declared, so a new entry
// cannot go just anywhere. nameColumn counts from 0 into kReportHeadings: if the headings are
// reordered, it must change too. reportTitle takes the count first and the archive name second.
// The library part is left at its default, unlike in the TAR profile, since RunZipEngine passes
// the front end itself to the engine as its host.
constexpr ProgramProfile kProfile{
    .name = "FVN",
    .texts =
        {
            .applicationTitle = "Ferrovan",
            .sourceLabel = "Select &Zip or Self extracting file to be repaired:",
            .fileFilter = "Zip files (*.zip)|*.zip|Self extracting files (*.exe)|*.exe|All files (*.*)|*.*",
            .searchCaption = "Search for Zip files to be repaired",
            .searchFilter = "Zip files (*.zip)|*.zip|Self extracting files (*.exe)|*.exe",
            .reportTitle = "Totally %d items in archive '%s' are recoverable:",
            .reportTitleCountsRows = true,
            .resultHint = " Or click \"Show Repair Report\" button to see the recoverable status of the items in the "
                          "Zip archive.",
            .reportButton = "Show Repair Report",
            .reportCaption = "Repair Report",
            .versionHeading = " Version Information:",
            .folderQueryFailed = "Cannot get the required information. Error Code: %d.",
            .saveFilter = "Zip files (*.zip)|*.zip|Self extracting files (*.exe)|*.exe",
        },
    .report =
        {
            .cells = ReportCells::FixedColumns,
            .jobHeadings = kReportHeadings,
            .clearRowsAtReset = true,
            .separatorBeforeConsumedTime = true,
            .keptInBatch = false,
            .nameColumn = 0,  // "File Name"
        },
    .options = {.stubOptions = true, .repairOptionsShown = true, .openFixedByDefault = true},
    .fixedName = {.keptExtensions = kKeptExtensions, .otherExtension = ".ZIP"},
    .console =
        {
            .command = "fvn",
            .summary = "Repairs a damaged ZIP or self-extracting ZIP archive: every entry whose local header can "
                       "still be found\n"
                       "is rebuilt, and the new archive gets a fresh central directory.",
            .helpNotes = "A DEST ending in .exe becomes a self-extracting archive: run it to unpack the files (see "
                         "its --help).\n"
                         "--no-fix-crc alone saves no time: --scan-backward decodes every entry too. Only with both "
                         "off\n"
                         "is no entry decoded, which is faster, but then no entry's data is checked.",
        },
    .engine = &RunZipEngine,
    .noEntryReason = "No ZIP entry could be recovered from the file.",
};

}  // namespace

// The reference stays valid for the whole run, because kProfile has static storage.
const ProgramProfile& Profile() { return kProfile; }

}  // namespace qm::fvn
