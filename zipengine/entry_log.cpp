#include "zipengine/entry_log.h"

#include "platform/text_format.h"
#include "zipengine/messages.h"

namespace qm::zip {

// The lines of every entry are made only when someone sees them: on an
// archive of many small entries their text costs more than the repair.
void LogEntryHeading(RepairHost& host, const char* heading, int number) {
    if (!host.LogLinesWanted()) return;
    host.AddLogLine(Format(heading, {number}));
    host.AddLogLine(text::kCollectInformation);
}

void LogEntryName(RepairHost& host, const std::string& name) {
    if (host.LogLinesWanted()) host.AddLogLine(Format(text::kFileName, {name}));
}

void LogEntrySizes(RepairHost& host, uint64_t compressedSize, uint64_t uncompressedSize) {
    if (!host.LogLinesWanted()) return;
    host.AddLogLine(Format(text::kCompressedSize, {compressedSize}));
    host.AddLogLine(Format(text::kUncompressedSize, {uncompressedSize}));
}

void LogEntryFinished(RepairHost& host, int number) {
    if (host.LogLinesWanted()) host.AddLogLine(Format(text::kFinishProcessing, {number}));
}

void AdjustCompressedSize(TLocalEntry& entry, int64_t available, const RepairOptions& setting, RepairHost& host) {
    // Compared unsigned: a 64-bit size beyond any file is cut like any other.
    if (!setting.AdjustSize || available < 0 || static_cast<uint64_t>(available) >= entry.CompressedSize) return;
    const uint64_t cut = static_cast<uint64_t>(available);
    host.AddLogLine(Format(text::kAdjustCompressedSize, {entry.CompressedSize, cut}));
    entry.CompressedSize = cut;
}

}  // namespace qm::zip
