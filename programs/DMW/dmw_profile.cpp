#include "programs/DMW/dmw_profile.h"

#include "programs/DMW/dmw_engine.h"

namespace qm::dmw {

namespace {

constexpr ProgramProfile kProfile{
    .name = "DMW",
    .texts =
        {
            .applicationTitle = "Dunmarrow",
            .sourceLabel = "Select &CAB file to be repaired:",
            .fileFilter = "Microsoft Cabinet Files (*.cab)|*.cab|All files (*.*)|*.*",
            .searchCaption = "Search for Microsoft cabinet files to be repaired",
            .searchFilter = "Microsoft Cabinet Files (*.cab)|*.cab",
            .reportTitle = "All the recoverable items in File '%s':",
            .reportTitleCountsRows = false,
            .resultHint = " Or click \"Show Reparation Report\" button to see the detailed recoverable status.",
            .reportButton = "&Show Reparation Report",
            .reportCaption = "Reparation Reports",
            // The CAB program has always written these two texts this way;
            // saved logs are compared by eye against older ones, so the
            // spelling stays.
            .versionHeading = " Version Infomation:",
            .folderQueryFailed = "Cannot get the required infomation. Error Code: %d.",
            // A destination ending in ".exe" becomes a self-extracting cabinet.
            .saveFilter = "Microsoft Cabinet Files (*.cab)|*.cab|Self extracting files (*.exe)|*.exe|All files "
                          "(*.*)|*.*",
        },
    .report =
        {
            .cells = ReportCells::RowPerBreak,
            .jobHeadings = {},
            .clearRowsAtReset = false,
            .separatorBeforeConsumedTime = false,
            .keptInBatch = true,
            .nameColumn = 1,  // "No.", "File Name", "File Size"
        },
    .options = {.stubOptions = false, .repairOptionsShown = false, .openFixedByDefault = true},
    .fixedName = {.keptExtensions = {}, .otherExtension = nullptr},
    .console =
        {
            .command = "dmw",
            .summary = "Repairs a damaged Microsoft cabinet (CAB): every cabinet header and data block found anywhere "
                       "in the\n"
                       "file is checked, and every file whose data still stands goes into a new cabinet.",
            .helpNotes = "Files whose records were lost are saved under the names FixedFile_1, FixedFile_2, ...",
        },
    .engine = &RunCabEngine,
    .library =
        {
            // The CAB front end has always left the library's error texts
            // out of its log: what the library has to say, it logs itself.
            .showsEngineErrors = false,
            .rowVerdict = &CabRowVerdict,
        },
};

}  // namespace

// Returns a reference to the single constant, which lives as long as the program, so callers may
// keep it.
const ProgramProfile& Profile() { return kProfile; }

}  // namespace qm::dmw
