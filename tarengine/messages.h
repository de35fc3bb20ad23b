// The engine's texts. Ids 4 to 10 form the library's string table; the
// others are the fixed log and report texts of a run.
#pragma once

#include <cinttypes>

namespace qm::tar::text {

// String table.
inline constexpr const char* kStartProcessing = "Start processing file (No.%u) ...";  // id 4
inline constexpr const char* kFinishProcessing = "Finish processing file (No.%u).";   // id 5
inline constexpr const char* kSize = "Size: %" PRIu64;                                // id 6, unsigned 64-bit decimal
inline constexpr const char* kCannotOpenSource = "Error 1: Cannot open the file to be repaired.";     // id 7
inline constexpr const char* kCannotCreateDest = "Error 5: Cannot create the destination TAR file.";  // id 8
inline constexpr const char* kGeneralError = "Error 2: General error. %1";  // id 9; %1: the failure's message
inline constexpr const char* kUnknownError = "Error 3: Unknown error.";     // id 10

// Longest failure message placed into kGeneralError.
inline constexpr unsigned kMaxFailureText = 4096;

inline constexpr const char* kCollectInformation = "Collect detailed information ...";
inline constexpr const char* kFileNamePrefix = "File Name: ";
inline constexpr const char* kSeparatorRequest = "-";
// A member whose recorded size runs past the end of the source: the bytes
// present, then the bytes the header records.
inline constexpr const char* kCutShort =
    "Data cut short by the end of the file: %" PRIu64 " of %" PRIu64 " bytes present.";

// A source without GNU headers that holds POSIX ones, repaired without the
// option that recognises them: the number found, then the option.
inline constexpr const char* kOnlyPosixHeaders =
    "No GNU TAR header found, but the file holds %u POSIX (ustar or pax) header(s).";
inline constexpr const char* kPosixOptionHint =
    "To repair them, turn on \"Also repair POSIX (ustar and pax) archives\" (mwn --posix).";

inline constexpr const char* kReportHeading[] = {"No.", "File Name", "File Size", "\r\n"};

}  // namespace qm::tar::text
