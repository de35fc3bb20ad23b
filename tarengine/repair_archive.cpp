// The library's one exported entry.
#include "mwn/repair_archive.h"

#include <cstddef>
#include <cstring>
#include <string>

#include "platform/engine_texts.h"
#include "qm/progress_sink.h"
#include "tarengine/messages.h"
#include "tarengine/scan.h"

namespace {

// The options a request's CallerData carries, when it is our own block.
qm::tar::ScanOptions ReadOptions(const RepairRequest& request) {
    qm::tar::ScanOptions options;
    RepairOptionsBlock block{};
    // Version 1 ends after its flags.
    constexpr size_t kFirstVersionLength = offsetof(RepairOptionsBlock, BreakCount);
    if (request.CallerData == nullptr || request.CallerDataLength < kFirstVersionLength) return options;
    std::memcpy(&block, request.CallerData, kFirstVersionLength);
    if (std::memcmp(block.Magic, RepairOptionsMagic, sizeof block.Magic) != 0) return options;
    if (block.Version == RepairOptionsVersion && request.CallerDataLength >= sizeof block)
        std::memcpy(&block, request.CallerData, sizeof block);
    else if (block.Version != 1)
        return options;
    options.posix = (block.Flags & RepairOptionPosix) != 0;
    options.pollPerBlock = (block.Flags & RepairOptionPollPerBlock) != 0;
    if (block.Version == RepairOptionsVersion && block.Breaks != nullptr)
        for (uint32_t i = 0; i < block.BreakCount; ++i) {
            const RepairSourceBreak& b = block.Breaks[i];
            if (b.SuspectFrom <= b.At) options.breaks.push_back({b.SuspectFrom, b.At, b.Broken != 0});
        }
    if (block.Version == RepairOptionsVersion && block.Verified != nullptr)
        for (uint32_t i = 0; i < block.VerifiedCount; ++i)
            if (block.Verified[i].From < block.Verified[i].To)
                options.verified.emplace_back(block.Verified[i].From, block.Verified[i].To);
    return options;
}

}  // namespace

extern "C" MWN_API int32_t RepairArchive(const RepairRequest* scrambled) {
    if (scrambled == nullptr) return 0;
    // Work on our own unscrambled copy; the caller's block stays as it is.
    RepairRequest request;
    std::memcpy(&request, scrambled, sizeof request);
    ScrambleRepairRequest(&request);
    qm::CProgressSink sink(request.Callback, request.UserData);
    try {
        std::string source = request.SourcePath != nullptr ? request.SourcePath : "";
        std::string dest = request.DestPath != nullptr ? request.DestPath : "";
        try {
            return qm::tar::ScanAndRebuild(source, dest, sink, ReadOptions(request));
        } catch (...) {
            // Only a callback that throws gets here; the run is over.
            return 0;
        }
    } catch (...) {
        // The path copies could not be made (out of memory): the run fails
        // before it starts, still with its error and its final progress.
        try {
            sink.Send(MSG_ERROR, qm::text::kOutOfMemoryBeforeStart);
            sink.SendProgress(100);
        } catch (...) {
        }
        return 0;
    }
}
