// The engine's texts: the start and end of each file, as the TAR engine
// writes them (platform/engine_texts.h holds the ones they share), and what
// the search found and fixed.
#pragma once

#include "platform/engine_texts.h"

namespace qm::cab::text {

using qm::text::kCollectInformation;
using qm::text::kFileNamePrefix;
using qm::text::kFinishProcessing;
using qm::text::kSeparatorRequest;
using qm::text::kSize;
using qm::text::kStartProcessing;

using qm::text::GeneralErrorText;
using qm::text::kCannotOpenSource;
using qm::text::kGeneralError;
using qm::text::kUnknownError;
inline constexpr const char* kNothingFound = "Error 4: No recoverable file found in the cabinet.";
inline constexpr const char* kCannotCreateDest = "Error 5: Cannot create the destination CAB file.";

// The conversions fix the number, order and width of the arguments a caller passes. %llu takes an
// unsigned long long and %u an unsigned int; uint64_t is unsigned long on 64-bit Linux, so an
// offset needs a cast. Changing a conversion here means changing every call that formats the text.
inline constexpr const char* kCabinetFound = "Cabinet header found at offset %llu: %u folder(s), %u file(s).";
inline constexpr const char* kJunkBefore = "%llu byte(s) before the cabinet header are skipped.";
inline constexpr const char* kSetMember =
    "The cabinet is part %u of a set; files continued from or to another part are left out.";
// Each %s takes one finished list, so the part names are joined before formatting: "a.cab, b.cab"
// and "c.cab" give "parts used: a.cab, b.cab; missing: c.cab."
inline constexpr const char* kSetParts = "Cabinet set: parts used: %s; missing: %s.";
inline constexpr const char* kSetNameRefused =
    "Cabinet set: the part name \"%s\" leads out of the cabinet's folder and is not followed.";
inline constexpr const char* kNoHeader = "No cabinet header found: searching for data blocks at offset %llu.";
inline constexpr const char* kFileRecordsRecovered = "%u file record(s) found without their cabinet header.";
inline constexpr const char* kFileRecordBad = "File record %u at offset %llu is damaged; searching for the next ones.";
// Adjacent literals join with nothing between them, so the space that ends the first piece keeps
// "records" and "beside" apart.
inline constexpr const char* kFileRecordFixedBad =
    "File record %u at offset %llu is damaged but its name stands: its size and place are taken from the records "
    "beside it.";
inline constexpr const char* kFileRecordContradicted =
    "File record %u (%s) does not fit between the records beside it: its size and place are taken from them.";
// Size comes before offset, and both are %llu, so the compiler cannot notice a swap. The arguments
// 3, "a.txt", 100, 4096, 0 read as 100 bytes at offset 4096 of folder 0.
inline constexpr const char* kFileRecordInferred =
    "File record %u (%s): %llu byte(s) at offset %llu of folder %u, as the records beside it give.";
inline constexpr const char* kFileRecordNotInferred =
    "File record %u (%s): the records beside it do not tell its size and place.";
inline constexpr const char* kFileRecordsCut = "The file records end early: %u of %u read.";
inline constexpr const char* kFolderRecordBad = "Folder record %u is damaged; its data is searched for.";
inline constexpr const char* kFolderMethod = "Folder %u: %s, %u data block(s) at offset %llu.";
inline constexpr const char* kFolderIntact = "Folder %u: every data block is intact (%llu bytes).";
inline constexpr const char* kBlockBad = "Folder %u: data block %u at offset %llu is damaged (%s).";
inline constexpr const char* kBlockUnverified =
    "Folder %u: data block %u at offset %llu does not match its checksum; its data is kept as it stands.";
inline constexpr const char* kBlockCut =
    "Folder %u: data block %u at offset %llu is cut short; %llu byte(s) of its data are recovered.";
// The byte count stands before the block number here, the reverse of the block texts above;
// arguments copied from one of those calls would not match the conversions.
inline constexpr const char* kBlockPartKept =
    "Folder %u: the first %llu byte(s) of data block %u decode before the damage and are kept.";
inline constexpr const char* kBlockResync = "Folder %u: data blocks resume at offset %llu.";
inline constexpr const char* kFolderCut = "Folder %u: %llu byte(s) of data recovered; the rest is lost.";
inline constexpr const char* kChainFound = "Data blocks found at offset %llu without a folder record: %llu bytes.";
inline constexpr const char* kMethodNotSupported =
    "Folder %u: compression method %u is not known; its data cannot be read.";

// The recovered count goes first and the full size second: "500 of 2000".
inline constexpr const char* kCutShort = "Data cut short: %llu of %llu bytes recoverable.";
// WriteKeptLayout does not copy a block that touches an unverified stretch: it encodes the data
// again under a new checksum. The fixed cabinet then no longer shows the mismatch, and this text
// is what tells the user of it.
inline constexpr const char* kUnverified =
    "The file's data lies in a data block whose checksum does not match: it is written as it stands and may "
    "hold wrong bytes.";
inline constexpr const char* kNotRecoverable = "The file's data is lost: it cannot be recovered.";
inline constexpr const char* kBadFolderNumber = "The file's folder number %u does not exist: it cannot be recovered.";
inline constexpr const char* kContinued =
    "The file is continued in another part of the cabinet set: it cannot be recovered from this one.";
inline constexpr const char* kGeneratedName = "The file's record was lost: its data is saved under a new name.";
inline constexpr const char* kBoundsUnconfirmed =
    "The file's record may be damaged: no record beside it confirms its size and place, so its data is not "
    "verified.";
inline constexpr const char* kSharesBytes =
    "The file's data overlaps another file's: at most one of their records is right, so its data is not verified.";
inline constexpr const char* kOverlaps = "The file's data overlaps another file's: it is left out.";
inline constexpr const char* kCabinetFull = "The fixed cabinet cannot hold more files: the rest are left out.";
// The writer stores the folder number and the folder count in 16 bits, so a count of 65536 would
// be written as 0.
inline constexpr const char* kFoldersFull =
    "The fixed cabinet holds the first %u folders; the format numbers no more in one cabinet: %u folder(s) with "
    "%u file(s) are left out.";
inline constexpr const char* kFilesFull =
    "The fixed cabinet holds the first %u files; the format counts no more in one cabinet: %u file(s) are left out.";
// The cabinet's size and each folder's data offset are stored in 32 bits: a size of 4294967296
// would be written as 0. RecordBytes gives the share the records take of that limit.
inline constexpr const char* kBytesFull =
    "The fixed cabinet holds %u file(s); a cabinet stays below 4 GiB: %u file(s) are left out.";
// A stop during writing leaves WriteCabinet as CWriteStopped, and CCabOutput discards what was not
// committed.
inline constexpr const char* kStopped = "Stopped: no fixed cabinet is written.";
inline constexpr const char* kWriting = "Writing the fixed cabinet: %u file(s) in %u folder(s).";

// The first four statuses pair two answers, whole or partly and verified or not; a lost file has
// no data to verify, so it needs just one text.
inline constexpr const char* kStatusRecoverable = "Recoverable";
inline constexpr const char* kStatusUnverified = "Recoverable, not verified";
inline constexpr const char* kStatusPartlyUnverified = "Partly recoverable, not verified";
inline constexpr const char* kStatusPartly = "Partly recoverable";
inline constexpr const char* kStatusLost = "Not recoverable";

// The order here is the column order, so the cells of a row must follow it; a new column needs its
// cell in each row too.
inline constexpr const char* kReportHeading[] = {"No.", "File Name", "File Size", "Status"};
// Goes before each row, not after it: headings and two rows hold two breaks, and the report ends
// without one.
inline constexpr const char* kReportRowBreak = "\r\n";

}  // namespace qm::cab::text
