// The front end's string table: every text the shared job shows, as format
// strings for qm::Format.
#pragma once

namespace qm::text {

inline constexpr const char* kStartRepairCaption = "&Start Repair";
inline constexpr const char* kStopRepairCaption = "&Stop Repair";
inline constexpr const char* kStartRepairProcess = "Start repair process ...";
inline constexpr const char* kRepairAborted = "Repair process is aborted.";
inline constexpr const char* kOverwriteQuestion = "A file named '%s' already exists. Overwrite it?";
inline constexpr const char* kFileToBeRepaired = "File to be repaired: '%s'; File size = %.0n bytes";
inline constexpr const char* kOutputFixedFile = "Output fixed file as: '%s'";
inline constexpr const char* kRepairCompletes = "Repair process completes.";
inline constexpr const char* kUserAborts = "User aborts the repair process";
inline constexpr const char* kFailToRepair = "Fail to repair file '%s'!";
inline constexpr const char* kRepairSucceeded = "File '%s' has been repaired.";
// After kUserAborts: what the stopped run left at the destination.
inline constexpr const char* kStoppedOutput =
    "The fixed file '%s' is incomplete. Entries repaired before the stop: %u.";
inline constexpr const char* kStoppedNoOutput = "No fixed file was written.";
// Why a run failed or was aborted, logged just before its result text.
inline constexpr const char* kReasonEmptyFile = "The file is empty.";
inline constexpr const char* kReasonNoDestinationFolder = "The destination folder '%s' does not exist.";
// After the result text of a run whose output lacks something: the count
// and the names of the entries (at most ten, then kAndMore).
inline constexpr const char* kOneEntryDamaged = "1 entry of the fixed file is damaged or incomplete: %s.";
inline constexpr const char* kEntriesDamaged = "%u entries of the fixed file are damaged or incomplete: %s.";
inline constexpr const char* kOneEntryLeftOut = "1 entry of the source is not in the fixed file: %s.";
inline constexpr const char* kEntriesLeftOut = "%u entries of the source are not in the fixed file: %s.";
inline constexpr const char* kAndMore = ", and %u more";
inline constexpr const char* kConsumedTime = "Consumed time: %d hour(s) %d minute(s) %d second(s) %d millisecond(s).";

// The progress line beside the gauge: "Phase: entries, done of total,
// rate, time left", each part only once it is known.
inline constexpr const char* kPhaseReadingDirectory = "Reading the central directory";
inline constexpr const char* kPhaseScanning = "Scanning";
inline constexpr const char* kPhaseWritingDirectory = "Writing the central directory";
inline constexpr const char* kProgressOneEntry = "1 entry";
inline constexpr const char* kProgressEntries = "%.0n entries";
inline constexpr const char* kProgressDoneOfTotal = "%s of %s";
inline constexpr const char* kProgressRate = "%s/s";
inline constexpr const char* kProgressTimeLeft = "%s left";
inline constexpr const char* kOneByte = "1 byte";
inline constexpr const char* kBytes = "%.0n bytes";
inline constexpr const char* kKilobytes = "%.1n KB";
inline constexpr const char* kMegabytes = "%.1n MB";
inline constexpr const char* kGigabytes = "%.1n GB";
inline constexpr const char* kTerabytes = "%.1n TB";
inline constexpr const char* kSeconds = "%d s";
inline constexpr const char* kMinutesSeconds = "%d min %d s";
inline constexpr const char* kHoursMinutes = "%d h %d min";

// Batch runs.
inline constexpr const char* kAddFilesFirst = "Please add files to the list first";
inline constexpr const char* kFilesRepaired = "%d file(s) repaired successfully";
// Lines after it, each only when its count is not 0.
inline constexpr const char* kFilesDamaged = "%d of them with damaged or missing entries";
inline constexpr const char* kFilesFailed = "%d file(s) failed";
inline constexpr const char* kFilesSkipped = "%d file(s) skipped";
// A fixed-file name already written in this batch; %s: the earlier source.
inline constexpr const char* kTargetTaken = "the fixed file of %s has this name";
// Batches refused before anything is written: a fixed file that is a source
// of the list (fixed file, its source, the source it is), and two sources
// with one fixed file (both sources, the fixed file).
inline constexpr const char* kBatchTargetIsSource =
    "The batch was not started: the fixed file '%s' of '%s' is the source '%s' of the same batch.";
inline constexpr const char* kBatchSharedTarget =
    "The batch was not started: '%s' and '%s' have the same fixed file '%s'.";

// The result window without a report list.
inline constexpr const char* kInvalidRecoveryInformation = "Invalid recovery information.";

inline constexpr const char* kCaptionInformation = "Information";
inline constexpr const char* kCaptionConfirm = "Confirm";
inline constexpr const char* kCaptionError = "Error";

}  // namespace qm::text
