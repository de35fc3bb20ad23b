#include "programs/DMW/dmw_profile.h"

namespace qm::dmw {

namespace {

constexpr ProgramProfile kProfile{
    .name = "DMW",
    .texts =
        {
            // The window texts come with the CAB program's window.
            .applicationTitle = "",
            .sourceLabel = "",
            .fileFilter = "",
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
        },
    .report =
        {
            .cells = ReportCells::RowPerBreak,
            .jobHeadings = {},
            .columns = 0,
            .clearRowsAtReset = false,
            .separatorBeforeConsumedTime = false,
            .keptInBatch = true,
        },
    .options = {.stubOptions = false, .repairOptionsShown = false, .openFixedByDefault = true},
    .fixedName = {.keptExtensions = {}, .otherExtension = nullptr},
    // No console program yet.
    .console = {.command = "dmw", .summary = "", .helpNotes = ""},
    .engine = nullptr,
};

}  // namespace

const ProgramProfile& Profile() { return kProfile; }

}  // namespace qm::dmw
