/*
 * Describes the TAR repair program to the shared front end as one constant table, which Profile()
 * hands out and the console main passes to its runner. The engine field points to RunTarEngine, so
 * a job goes from there through the compression step to the TAR engine. The library part supplies
 * TarRowVerdict, which answers NotVerified for a row the engine sent without a verdict.
 */
#include "programs/MWN/mwn_profile.h"

#include "programs/MWN/mwn_engine.h"

namespace qm::mwn {

namespace {

// The endings of compressed TAR archives, longest first where one ends another.
constexpr const char* kCompressedEndings[] = {".tar.gz", ".tgz", ".tar.bz2", ".tbz2", ".tbz",
                                              ".tar.xz", ".txz", ".tar.zst", ".tzst"};

// reportTitle takes an unsigned count and then the file name. nameColumn counts from 0, so 1 picks
// "File Name", the second of the engine's cells. posixOption is on even though repairOptionsShown
// is off: RunTarEngine passes the run's RepairPosix setting to the engine as a request flag. The
// fields must stay in their declaration order.
constexpr ProgramProfile kProfile{
    .name = "MWN",
    .texts =
        {
            .applicationTitle = "Mirrowen",
            .sourceLabel = "Select &TAR file to be repaired:",
            .fileFilter = "TAR files (*.tar)|*.tar|All files (*.*)|*.*",
            .searchCaption = "Search for TAR files to be repaired",
            .searchFilter = "TAR files (*.tar)|*.tar",
            .reportTitle = "%u items in file '%s' are recoverable, as follows:",
            .reportTitleCountsRows = true,
            .resultHint = " Or click \"Show Reparation Report\" button to see the detailed recoverable status.",
            .reportButton = "&Show Reparation Report",
            .reportCaption = "Reparation Reports",
            .versionHeading = " Version Information:",
            .folderQueryFailed = "Cannot get the required information. Error Code: %d.",
        },
    // The engine writes its own headings, ended by a "\r\n" cell.
    .report =
        {
            .cells = ReportCells::HeadingRowThenRows,
            .jobHeadings = {},
            .clearRowsAtReset = false,
            .separatorBeforeConsumedTime = false,
            .keptInBatch = true,
            .nameColumn = 1,  // "No.", "File Name", "File Size"
        },
    // The TAR program stores the repair flags but shows none of them.
    .options = {.stubOptions = false, .repairOptionsShown = false, .openFixedByDefault = false, .posixOption = true},
    .fixedName = {.keptExtensions = {},
                  .otherExtension = nullptr,
                  .compressedEndings = kCompressedEndings,
                  .plainExtension = ".tar"},
    .console =
        {
            .command = "mwn",
            .summary = "Repairs a damaged GNU TAR archive: every header found anywhere in the file becomes an "
                       "entry, with its\n"
                       "header repaired and its data copied, and the archive is ended with two zero blocks.",
            .helpNotes = "Archives in the POSIX formats (ustar, and pax as Python and bsdtar write by default) are "
                         "repaired\n"
                         "only with --posix.",
        },
    .engine = &RunTarEngine,
    .library =
        {
            .showsEngineErrors = true,
            .rowVerdict = &TarRowVerdict,
        },
};

}  // namespace

// Returns the one static table, so callers may keep the reference for the whole run.
const ProgramProfile& Profile() { return kProfile; }

}  // namespace qm::mwn
