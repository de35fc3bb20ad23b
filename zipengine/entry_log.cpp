#include "zipengine/entry_log.h"

#include "platform/text_format.h"
#include "zipengine/messages.h"

namespace qm::zip {

void LogEntryHeading(TRepairHost& host, const char* heading, int number) {
    host.AddLogLine(Format(heading, {number}));
    host.AddLogLine(text::kCollectInformation);
}

void LogEntryName(TRepairHost& host, const std::string& name) { host.AddLogLine(Format(text::kFileName, {name})); }

void LogEntrySizes(TRepairHost& host, uint32_t compressedSize, uint32_t uncompressedSize) {
    host.AddLogLine(Format(text::kCompressedSize, {compressedSize}));
    host.AddLogLine(Format(text::kUncompressedSize, {uncompressedSize}));
}

void LogEntryFinished(TRepairHost& host, int number) { host.AddLogLine(Format(text::kFinishProcessing, {number})); }

void AdjustCompressedSize(TLocalEntry& entry, int64_t available, const TSetting& setting, TRepairHost& host) {
    if (!setting.AdjustSize || available >= static_cast<int64_t>(entry.CompressedSize)) return;
    const uint32_t cut = static_cast<uint32_t>(available);
    host.AddLogLine(Format(text::kAdjustCompressedSize, {entry.CompressedSize, cut}));
    entry.CompressedSize = cut;
}

}  // namespace qm::zip
