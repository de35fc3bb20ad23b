// The log lines of one entry, written the same way for an entry found by
// its local header and for one rebuilt from a gap.
#pragma once

#include <cstdint>
#include <string>

#include "zipengine/repair_host.h"
#include "zipengine/zip_records.h"

namespace qm::zip {

// heading (text::kStartProcessing or text::kConvertGap) with the entry
// number, then "Collect detailed information ...".
void LogEntryHeading(RepairHost& host, const char* heading, int number);
void LogEntryName(RepairHost& host, const std::string& name);
void LogEntrySizes(RepairHost& host, uint64_t compressedSize, uint64_t uncompressedSize);
void LogEntryFinished(RepairHost& host, int number);

// With AdjustSize on, cuts a compressed size larger than the bytes
// available for the entry's data down to them, and logs the change.
void AdjustCompressedSize(TLocalEntry& entry, int64_t available, const RepairOptions& setting, RepairHost& host);

}  // namespace qm::zip
