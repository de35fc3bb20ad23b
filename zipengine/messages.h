// The engine's texts: every line it writes to the log or the report and
// every message of an error it raises. Formats follow platform/text_format.h.
#pragma once

#include "platform/engine_texts.h"
#include "platform/errors.h"

namespace qm::zip::text {

// Head of the run's log.
inline constexpr const char* kSourceFile = "File to be repaired: '%s'; File size = %.0n bytes";  // path, size
inline constexpr const char* kOutputFile = "Output fixed file as: '%s'";                         // path
inline constexpr const char* kCollectCentral = "Collect central header informations ...";
inline constexpr const char* kWriteCentral = "Write central directory structure ...";

// One entry, found by its local header or rebuilt from a gap.
using qm::text::kStartProcessing;                                                             // entry number
inline constexpr const char* kConvertGap = "Try to convert gap into a new file (No.%d) ...";  // entry number
using qm::text::kCollectInformation;
inline constexpr const char* kLocalHeaderCorrupted = "Local header is corrupted, stop repairing the current file.";
inline constexpr const char* kFileName = "File Name: %s";
inline constexpr const char* kCompressedSize = "Compressed Size: %u";
inline constexpr const char* kUncompressedSize = "Uncompressed Size: %u";
inline constexpr const char* kAdjustCompressedSize = "Adjust compressed size: %u -> %u";      // stored, new
inline constexpr const char* kFixCrc = "Fix incorrect CRC: %.8x->%.8x";                       // stored, computed
inline constexpr const char* kAdjustUncompressedSize = "Adjust uncompressed size: %u -> %u";  // stored, new
// The encryption bit on data too short for an encryption header.
inline constexpr const char* kFixFlags = "Fix incorrect flags: %.4x->%.4x";  // stored, new
// A method other than storing on an entry with no data: every other
// method writes at least one byte.
inline constexpr const char* kFixMethod = "Fix incorrect compression method: %u->%u";  // stored, new
// A "version needed to extract" that the entry's method and flags do not
// explain.
inline constexpr const char* kFixVersionNeeded =
    "Fix incorrect version needed to extract: %u.%u->%u.%u";  // stored, new
// A method field that holds no method number at all, on data that is not
// stored either.
inline constexpr const char* kUnknownMethod = "Unknown compression method %u: the data cannot be checked.";
// Data not checked at all: a method we do not decode, or encryption.
inline constexpr const char* kNotVerifiedMethod =
    "Not verified (%s, not decoded): the data is copied as it is.";  // method text
inline constexpr const char* kNotVerifiedEncrypted =
    "Not verified (encrypted, no password): the data is copied as it is.";
// File-type bits of the attributes that the data contradicts.
inline constexpr const char* kFixFileType = "Fix incorrect file type (%s): %.8x->%.8x";  // reason, stored, new
inline constexpr const char* kReasonNoLinkTarget = "the data is no symbolic link target";
inline constexpr const char* kReasonUnknownType = "no known file type";
// An entry whose records speak of data that is not there.
inline constexpr const char* kDataMissing = "The data of the file is missing: nothing of it can be recovered.";
// The data decodes to another CRC-32 than the one its records agree on.
inline constexpr const char* kDataDamaged =
    "Data does not match its CRC (%.8x, data gives %.8x): the data is damaged, the CRC is kept.";  // stored, computed
// A local header whose fields cannot be true; nothing of it is taken.
inline constexpr const char* kLocalHeaderImpossible = "Local header is damaged (%s), skip it.";  // reason
inline constexpr const char* kReasonPastEnd = "name or extra field past the end of the file";
inline constexpr const char* kReasonNulInName = "name holds NUL bytes";
inline constexpr const char* kReasonOverSignature = "another header starts inside it";
// Closes a run of headers skipped one after the other for the same reason,
// of which only the first was logged in full.
inline constexpr const char* kMoreSkipped =
    "... and %u more candidates of the same kind rejected between offsets %u and %u.";  // count, first, last
inline constexpr const char* kReasonEmptyName = "the name is empty";
// A local header without a name, named after the central record that
// points at it.
inline constexpr const char* kFixEmptyName =
    "Fix empty file name: %s (the central record of offset %u)";  // name, offset in the source's records
// A local header whose extra field's last block runs past the field's end:
// the entry is read without that block.
inline constexpr const char* kExtraBlockDropped =
    "Extra field of the local header is damaged (its last block runs past its end), drop that block.";
// A local header that the source's intact central directory does not
// list: a stale copy of a listed file, or a file of its own.
inline constexpr const char* kStaleHeader =
    "Local header is not listed in the central directory, which lists another file of this name: a stale copy, "
    "skip it.";
inline constexpr const char* kHeaderNotListed = "Local header is not listed in the central directory; keep the file.";
using qm::text::kFinishProcessing;  // entry number
inline constexpr const char* kEntryFailed =
    "Error occurs when processing file (No.%d): %s. Skip it.";  // number, message
inline constexpr const char* kGapFound = "Find gap between two files, processing it ...";
inline constexpr const char* kGapUndetermined = "Cannot determine the gap information, skip it.";

// Self-extracting output.
inline constexpr const char* kStubAdded = "Add exe stub.";
inline constexpr const char* kStubFailed = "Fail to add exe stub. Ignore.";
inline constexpr const char* kPaddingsAdded = "Add extra paddings.";
inline constexpr const char* kPaddingsFailed = "Error when adding extra paddings. Ignore.";
// Entries behind our own stub that it cannot extract.
inline constexpr const char* kStubCannotExtract =
    "Warning: the self-extractor cannot extract %u file(s) of this archive:";  // count
inline constexpr const char* kStubCannotExtractEntry = "  %s (%s)";            // name, reason
inline constexpr const char* kStubCannotExtractMore = "  ... and %u more.";    // count not named
inline constexpr const char* kStubReasonVersion = "version needed to extract %u.%u";
inline constexpr const char* kStubReasonSize = "larger than 4 GiB";

// Report cells of a verified entry: name, sizes, then the status with the
// CRC mark appended when the CRC was replaced.
inline constexpr const char* kReportNumber = "%u";
inline constexpr const char* kRecoverablePercent = "%f%% recoverable";
inline constexpr const char* kRecoverableBytes = "%u bytes recoverable";
inline constexpr const char* kUndetermined = "Undetermined";
inline constexpr const char* kCrcFixedMark = "(Fix CRC)";
inline constexpr const char* kDamagedStatus = "Damaged: data does not match its CRC";

// Messages of the errors raised. The two file texts belong to the
// exception family that raises them.
using qm::kCannotCreateFile;
using qm::kCannotOpenFile;
inline constexpr const char* kCannotWriteFile = "Cannot write to file %s: %s";  // path, system error text
inline constexpr const char* kCannotWriteOutput = "Cannot write to the output file";
inline constexpr const char* kRangeCheck = "Range check error";
inline constexpr const char* kSeekNotImplemented = "%s.Seek not implemented";  // stream class name
inline constexpr const char* kStreamRead = "Stream read error";
// The source came short of the size it had at the start of the run.
inline constexpr const char* kSourceChanged =
    "The file to be repaired changed during the repair: it is now %u bytes, it was %u bytes.";  // now, at the start
// The source was written to during the run at the same size.
inline constexpr const char* kSourceRewritten =
    "The file to be repaired changed during the repair: it was written to while it was read.";
// Raised and caught inside the engine; they never reach the user.
inline constexpr const char* kNoPeSignature = "No PE signature";
inline constexpr const char* kNoCentralExtra = "The central record has no extra field";

// Broken invariants of the signature mark list: a fault of the caller.
inline constexpr const char* kNotCollectedSignature = "not a collected ZIP signature";
inline constexpr const char* kMarkAfterSentinel = "signature mark appended after the end-of-file mark";
inline constexpr const char* kMarkOutOfOrder = "signature marks appended out of position order";
inline constexpr const char* kSecondSentinel = "second end-of-file mark";
inline constexpr const char* kMarkIndexOutOfRange = "signature mark index out of range";

}  // namespace qm::zip::text
