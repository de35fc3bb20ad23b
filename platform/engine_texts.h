// The per-entry log texts and error texts that more than one engine writes,
// kept once so that they cannot drift apart. Formats follow
// platform/text_format.h; each engine's own texts stay in its messages.h.
#pragma once

#include <string>

#include "platform/os_file.h"

namespace qm::text {

// The block of log lines around one entry.
inline constexpr const char* kStartProcessing = "Start processing file (No.%u) ...";  // entry number
inline constexpr const char* kCollectInformation = "Collect detailed information ...";
inline constexpr const char* kFileNamePrefix = "File Name: ";
inline constexpr const char* kSize = "Size: %llu";                                   // data size in bytes
inline constexpr const char* kFinishProcessing = "Finish processing file (No.%u).";  // entry number
// The one-character log message that asks the front end for a separator.
inline constexpr const char* kSeparatorRequest = "-";

// The errors of a library run.
inline constexpr const char* kCannotOpenSource = "Error 1: Cannot open the file to be repaired.";
inline constexpr const char* kGeneralError = "Error 2: General error. %1";  // %1: the failure's message
inline constexpr const char* kUnknownError = "Error 3: Unknown error.";
// The log line of a source that cannot be opened, with the system's reason
// (kCannotOpenSource, the error text, says nothing of why).
inline std::string CannotOpenSourceLine(int osError) {
    return std::string("Cannot open the file to be repaired: ") + platform::ErrorText(osError);
}
// Longest failure message placed into kGeneralError.
inline constexpr unsigned kMaxFailureText = 4096;

// kGeneralError for a run that could not even start for want of memory,
// whole, so that sending it needs none.
inline constexpr const char* kOutOfMemoryBeforeStart = "Error 2: General error. Out of memory.";

// kGeneralError with the failure's message, cut to kMaxFailureText.
inline std::string GeneralErrorText(const std::string& failure) {
    std::string text = kGeneralError;
    text.replace(text.find("%1"), 2, failure.substr(0, kMaxFailureText));
    return text;
}

}  // namespace qm::text
