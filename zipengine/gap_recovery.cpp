#include "zipengine/gap_recovery.h"

#include <algorithm>

#include "platform/errors.h"
#include "platform/text_format.h"
#include "zipengine/central_output.h"
#include "zipengine/verify.h"

namespace qm::zip {

namespace {

constexpr const char* kCannotDetermine = "Cannot determine the gap information, skip it.";

// A streamed entry (flag bit 3) left its data descriptor after its data in
// the damaged archive, so its data ends where that descriptor begins, not
// at the next header. The descriptor is recognised by the two sizes it
// repeats from the central record (not the CRC-32, which may be the very
// value that is damaged): 16 bytes with its signature, 12 without.
int64_t StreamedDataEnd(TFileBufferedStream64& source, const TCentralEntry& g, int64_t gapStart, int64_t headerStart) {
    auto matches = [&](int64_t at) {
        uint8_t b[12];
        SetPosition(source, at);
        return source.Read(b, 12) == 12 && GetU32(b + 4) == g.CompressedSize && GetU32(b + 8) == g.UncompressedSize;
    };
    if (headerStart - 16 >= gapStart) {
        uint8_t sig[4];
        SetPosition(source, headerStart - 16);
        if (source.Read(sig, 4) == 4 && GetU32(sig) == kDataDescriptorSig && matches(headerStart - 12))
            return headerStart - 16;
    }
    if (headerStart - 12 >= gapStart && matches(headerStart - 12)) return headerStart - 12;
    return headerStart;
}

}  // namespace

std::unique_ptr<TLocalEntry> RecoverGapEntry(const GapContext& gap, TFileBufferedStream64& source, TStream64& output,
                                             int& entryNumber, bool withReport, const TCentralEntryList& centrals,
                                             const TSetting& setting, TRepairHost& host) {
    // 1.
    int cur = FindCentralEntryByName(gap.currentName, centrals);
    int prev = FindCentralEntryByName(gap.previousName, centrals);
    if (cur < 0 || prev < 0) {
        host.AddLogLine(kCannotDetermine);
        return nullptr;
    }
    // 2. In the damaged archive's own coordinates: an entry that started
    // after the end of the previous one and before the current one.
    const uint64_t t = static_cast<uint64_t>(centrals[static_cast<size_t>(prev)]->LocalHeaderOffset) +
                       static_cast<uint64_t>(std::max<int64_t>(0, gap.previousLength));
    const uint64_t c = centrals[static_cast<size_t>(cur)]->LocalHeaderOffset;
    const TCentralEntry* g = nullptr;
    for (size_t i = centrals.size(); i-- > 0;) {
        uint64_t off = centrals[i]->LocalHeaderOffset;
        if (t <= off && off < c) {
            g = centrals[i].get();
            break;
        }
    }
    if (!g) {
        host.AddLogLine(kCannotDetermine);
        return nullptr;
    }
    // 3.
    ++entryNumber;
    host.AddLogLine(Format("Try to convert gap into a new file (No.%d) ...", {entryNumber}));
    host.AddLogLine("Collect detailed information ...");
    host.AddLogLine(Format("File Name: %s", {std::string(g->Name.begin(), g->Name.end())}));
    host.AddLogLine(Format("Compressed Size: %u", {g->CompressedSize}));
    host.AddLogLine(Format("Uncompressed Size: %u", {g->UncompressedSize}));

    const int64_t savedPosition = GetPosition(source);
    try {
        // 4. The central extra field takes the place of the lost local one;
        // a record whose extra field was cut off cannot be rebuilt.
        if (g->ExtraLength != 0 && !g->HasExtra) throw EAppError("The central record has no extra field");
        auto entry = std::make_unique<TLocalEntry>();
        entry->VersionNeeded = g->VersionNeeded;
        entry->Flags = g->Flags;
        entry->Method = g->Method;
        entry->ModTime = g->ModTime;
        entry->ModDate = g->ModDate;
        entry->Crc32 = g->Crc32;
        entry->CompressedSize = g->CompressedSize;
        entry->UncompressedSize = g->UncompressedSize;
        entry->NameLength = g->NameLength;
        entry->ExtraLength = g->ExtraLength;
        entry->Name = g->Name;
        entry->Extra = g->Extra;
        // 5.
        int64_t dataEnd = gap.currentHeaderStart;
        if (entry->Flags & kFlagDataDescriptor) dataEnd = StreamedDataEnd(source, *g, gap.previousEnd, dataEnd);
        const int64_t gapSize = std::max<int64_t>(0, dataEnd - gap.previousEnd);
        if (setting.AdjustSize && gapSize < static_cast<int64_t>(entry->CompressedSize)) {
            host.AddLogLine(Format("Adjust compressed size: %u -> %u", {entry->CompressedSize, static_cast<uint64_t>(gapSize)}));
            entry->CompressedSize = static_cast<uint32_t>(gapSize);
        }
        // 6. The data is taken from the end of the gap.
        const int64_t taken = std::min<int64_t>(entry->CompressedSize, gapSize);
        TStreamView view(&source, taken, dataEnd - taken);
        // 7. Gap entries get no backward scan.
        if (entry->CompressedSize != 0) {
            view.Seek(0, kFromBeginning);
            if (setting.FixCRC) VerifyAndReport(*entry, view, setting, host, withReport);
        }
        // 8.
        entry->LocalHeaderOffset = static_cast<uint64_t>(GetPosition(output));
        WriteLocalHeader(output, *entry);
        if (entry->CompressedSize != 0) {
            if (entry->CompressedSize > taken)
                WriteZeroBytes(output, static_cast<uint64_t>(entry->CompressedSize - taken));
            view.Seek(0, kFromBeginning);
            view.CopyTo(output);
        }
        WriteDataDescriptor(output, *entry);
        // 9.
        host.AddLogLine(Format("Finish processing file (No.%d).", {entryNumber}));
        SetPosition(source, savedPosition);
        return entry;
    } catch (const EAppError&) {
        SetPosition(source, savedPosition);
        return nullptr;
    } catch (const std::bad_alloc&) {
        SetPosition(source, savedPosition);
        return nullptr;
    }
}

}  // namespace qm::zip
