#include "programs/MWN/mwn_engine.h"

#include <cstring>

#include "programs/MWN/mwn_compressed.h"

namespace qm::mwn {

namespace {

// The options block the request carries to the engine. Our front ends
// always ask to be polled once per block: the per-byte pair is for callers
// that send no block of ours.
RepairOptionsBlock CallerOptions(const TSetting& setting) {
    RepairOptionsBlock block{};
    std::memcpy(block.Magic, RepairOptionsMagic, sizeof block.Magic);
    block.Version = RepairOptionsVersion;
    block.Flags = RepairOptionPollPerBlock;
    if (setting.RepairPosix) block.Flags |= RepairOptionPosix;
    return block;
}

// Everything but the stop query and repeated progress.
[[gnu::noinline, gnu::cold]] int32_t OnOtherMessage(TarEngineRun& run, int32_t code, const void* data) {
    if (code == MSG_PROGRESS) {
        run.quietProgressLeft = run.progressPerPump;
        if (data != nullptr) {
            const uint8_t percent = *static_cast<const uint8_t*>(data);
            if (percent == run.lastPercent) data = nullptr;  // only the pump is due
            run.lastPercent = percent;
        }
    }
    const int32_t answer = run.delivery.Deliver(code, data);
    run.stopped = run.frontEnd.AbortRequested();
    return answer;
}

}  // namespace

Verdict TarRowVerdict(const std::vector<std::string>&) {
    // The engine sends each row's verdict before its cells; this is the
    // answer for a row without one. A TAR header's checksum covers the
    // header alone: nothing vouches for a member's data, and the cells
    // carry no status.
    return Verdict::NotVerified;
}

int32_t CallRepairArchive(const char* source, const void* callerData, uintptr_t callerDataLength,
                          const char* destination, RepairCallback callback, void* user) {
    RepairRequest block{source, callerData, callerDataLength, destination, callback, user};
    ScrambleRepairRequest(&block);
    return RepairArchive(&block);
}

int32_t EngineCallback(int32_t code, const void* data, void* user) {
    auto& run = *static_cast<TarEngineRun*>(user);
    // The engine asks for a stop and reports progress at every byte it
    // examines, so those two are answered here in a few instructions: the
    // stop query, and progress that repeats the last value between two
    // pumps. Everything else takes the out-of-line path.
    if (code == MSG_QUERY_ABORT) return run.stopped ? -1 : 0;
    if (code == MSG_PROGRESS && (data == nullptr || *static_cast<const uint8_t*>(data) == run.lastPercent) &&
        --run.quietProgressLeft != 0)
        return 0;
    return OnOtherMessage(run, code, data);
}

bool RunTarEngine(TRepairFrontEnd& frontEnd, const std::string& source, const std::string& destination,
                  const TSetting& setting) {
    auto runEngine = [&](TRepairHost& host, const std::string& from, const std::string& to,
                         const DecompressedSpans& spans) {
        RepairOptionsBlock options = CallerOptions(setting);
        options.BreakCount = static_cast<uint32_t>(spans.breaks.size());
        options.Breaks = spans.breaks.data();
        options.VerifiedCount = static_cast<uint32_t>(spans.verified.size());
        options.Verified = spans.verified.data();
        TarEngineRun run(frontEnd, host, (options.Flags & RepairOptionPollPerBlock) != 0);
        const bool repaired =
            CallRepairArchive(from.c_str(), &options, sizeof options, to.c_str(), &EngineCallback, &run) != 0;
        run.delivery.Finish();
        return repaired;
    };
    return RunThroughCompression(frontEnd, source, destination, setting, runEngine);
}

}  // namespace qm::mwn
