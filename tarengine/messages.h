// The engine's texts. Ids 4 to 10 form the library's string table; the
// others are the fixed log and report texts of a run. The texts the other
// engines write too are in platform/engine_texts.h.
#pragma once

#include <cinttypes>

#include "platform/engine_texts.h"

namespace qm::tar::text {

// String table.
using qm::text::kCannotOpenSource;  // id 7
using qm::text::kFinishProcessing;  // id 5
using qm::text::kSize;              // id 6, unsigned 64-bit decimal
using qm::text::kStartProcessing;   // id 4
inline constexpr const char* kCannotCreateDest = "Error 5: Cannot create the destination TAR file.";  // id 8
using qm::text::GeneralErrorText;
using qm::text::kGeneralError;  // id 9; %1: the failure's message
using qm::text::kUnknownError;  // id 10

using qm::text::kMaxFailureText;

using qm::text::kCollectInformation;
using qm::text::kFileNamePrefix;
using qm::text::kSeparatorRequest;

// A member whose recorded size runs past the end of the source: the bytes
// present, then the bytes the header records.
inline constexpr const char* kCutShort =
    "Data cut short by the end of the file: %" PRIu64 " of %" PRIu64 " bytes present.";
// At a break of the source (see ScanOptions::breaks).
inline constexpr const char* kCutAtBreak =
    "Data cut short where the compressed data was damaged: %" PRIu64 " of %" PRIu64 " bytes present.";
inline constexpr const char* kSuspectData =
    "Its header or data lies where the compressed data was damaged: it may be wrong.";

// A member whose size field was unreadable or ran into the next header:
// its name, then the size taken (its data up to the next header, or the
// source's end, less the trailing zeros of the padding).
inline constexpr const char* kSizeEstimated =
    "Size field of %s unusable: size estimated from the data up to the next header, %" PRIu64 " bytes.";

// Headers without a magic, from before the POSIX format, taken where a
// member was expected: their number, once per run.
inline constexpr const char* kV7HeadersFound = "Old-style (v7) TAR headers found: %u.";

// Pax extended header records that do not hold together, or a size record
// that cannot be true, left out of the output: their number, then the key
// of the first one; the second text when no record was left.
inline constexpr const char* kPaxRecordsDropped = "Pax records dropped: %u, the first \"%s\".";
inline constexpr const char* kPaxHeaderDropped =
    "Pax extended header dropped: none of its records holds together; %u dropped, the first \"%s\".";

// A source without GNU headers that holds POSIX ones, repaired without the
// option that recognises them: the number found, then the option.
inline constexpr const char* kOnlyPosixHeaders =
    "No GNU TAR header found, but the file holds %u POSIX (ustar or pax) header(s).";
// POSIX headers passed over beside GNU ones, repaired without the option:
// their number, then the option.
inline constexpr const char* kPosixHeadersSkipped = "%u POSIX (ustar or pax) header(s) were skipped.";
inline constexpr const char* kPosixOptionHint =
    "To repair them, turn on \"Also repair POSIX (ustar and pax) archives\" (mwn --posix).";

// An old GNU sparse map that cannot be true: the member's name, what cannot
// be true, then the parts kept of those listed, the real size and the data
// written; or, when no part holds, the name, the reason and the data
// written as a regular file.
inline constexpr const char* kSparseMapMended =
    "Sparse map of %s cannot be true (%s): %u of %u part(s) kept, real size %" PRIu64 " bytes, %" PRIu64
    " bytes of data.";
inline constexpr const char* kSparseMapDropped =
    "Sparse map of %s cannot be true (%s): written as a regular file of its %" PRIu64 " stored bytes.";
// What cannot be true, the part by its number from 1.
inline constexpr const char* kSparsePartNotNumber = "part %u: offset or size not a number";
inline constexpr const char* kSparsePartNotAscending = "part %u: starts before the part before it ends";
inline constexpr const char* kSparsePartPastRealSize = "part %u: ends past the real size";
inline constexpr const char* kSparsePartPastData = "part %u: ends past the data in the archive";
inline constexpr const char* kSparseRealSizeNotNumber = "real size not a number";
inline constexpr const char* kSparseBlocksAfterEnd = "extension blocks after the end of the map";

// A source in which the search found no header at all.
inline constexpr const char* kNoHeaderFound = "No TAR header found.";

inline constexpr const char* kReportHeading[] = {"No.", "File Name", "File Size", "\r\n"};

}  // namespace qm::tar::text
