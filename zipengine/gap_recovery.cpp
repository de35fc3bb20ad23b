#include "zipengine/gap_recovery.h"

#include <algorithm>
#include <optional>

#include "platform/errors.h"
#include "zipengine/central_output.h"
#include "zipengine/entry_log.h"
#include "zipengine/messages.h"
#include "zipengine/verify.h"

namespace qm::zip {

namespace {

// A streamed entry (flag bit 3) left its data descriptor after its data in
// the damaged archive, so its data ends where that descriptor begins, not
// at the next header. The descriptor is recognised by the two sizes it
// repeats from the central record (not the CRC-32, which may be the very
// value that is damaged): 16 bytes with its signature, 12 without; a ZIP64
// entry's descriptor has 8-byte sizes (24 and 20 bytes), and its central
// record need not say that it is one, so both widths are tried.
int64_t StreamedDataEnd(TFileBufferedStream64& source, const TCentralEntry& g, int64_t gapStart, int64_t headerStart) {
    auto matches = [&](int64_t at, bool wide) {
        uint8_t b[kDataDescriptor64Size];
        const int32_t size = static_cast<int32_t>(wide ? kDataDescriptor64Size : kDataDescriptorSize);
        SetPosition(source, at);
        if (source.Read(b, size) != size) return false;
        if (wide)
            return GetU64(b + descriptor64::kCompressedSize) == g.CompressedSize &&
                   GetU64(b + descriptor64::kUncompressedSize) == g.UncompressedSize;
        return GetU32(b + descriptor::kCompressedSize) == g.CompressedSize &&
               GetU32(b + descriptor::kUncompressedSize) == g.UncompressedSize;
    };
    for (bool wide : {true, false}) {
        const int64_t size = static_cast<int64_t>(wide ? kDataDescriptor64Size : kDataDescriptorSize);
        if (headerStart - size - 4 >= gapStart) {
            uint8_t sig[4];
            SetPosition(source, headerStart - size - 4);
            if (source.Read(sig, 4) == 4 && GetU32(sig) == kDataDescriptorSig && matches(headerStart - size, wide))
                return headerStart - size - 4;
        }
        if (headerStart - size >= gapStart && matches(headerStart - size, wide)) return headerStart - size;
    }
    return headerStart;
}

// The central record of the entry lost in the gap, or nullptr when it
// cannot be determined. Measured in the damaged archive's own coordinates
// (the records' local header offsets): an entry that started after the end
// of the previous one and before the current one; the last such record in
// the directory wins.
std::optional<TCentralEntry> FindLostEntry(const GapContext& gap, const TCentralEntryList& centrals) {
    int cur = FindCentralEntryByName(gap.currentName, centrals);
    int prev = FindCentralEntryByName(gap.previousName, centrals);
    if (cur < 0 || prev < 0) return std::nullopt;
    const uint64_t t = centrals.LocalHeaderOffset(static_cast<size_t>(prev)) +
                       static_cast<uint64_t>(std::max<int64_t>(0, gap.previousLength));
    const uint64_t c = centrals.LocalHeaderOffset(static_cast<size_t>(cur));
    const int i = centrals.FindLastWithOffsetIn(t, c);
    if (i < 0) return std::nullopt;
    return centrals[static_cast<size_t>(i)];
}

// The local header rebuilt from the central record. The central extra field
// takes the place of the lost local one; a record whose extra field was cut
// off cannot be rebuilt.
std::unique_ptr<TLocalEntry> LocalEntryFrom(const TCentralEntry& g) {
    if (g.ExtraLength != 0 && !g.HasExtra) throw EAppError(text::kNoCentralExtra);
    auto entry = std::make_unique<TLocalEntry>();
    entry->VersionNeeded = g.VersionNeeded;
    entry->Flags = g.Flags;
    entry->Method = g.Method;
    entry->ModTime = g.ModTime;
    entry->ModDate = g.ModDate;
    entry->Crc32 = g.Crc32;
    entry->CompressedSize = g.CompressedSize;
    entry->UncompressedSize = g.UncompressedSize;
    entry->NameLength = g.NameLength;
    entry->ExtraLength = g.ExtraLength;
    entry->Name = g.Name;
    entry->Extra = g.Extra;
    if (g.FieldsAt >= 0) {
        entry->NameAt = g.FieldsAt;
        entry->ExtraAt = g.FieldsAt + static_cast<int64_t>(g.Name.size());
    }
    // The record it was rebuilt from says what the entry is.
    entry->TakeCentralAttributes(g);
    const uint8_t* zip64 = nullptr;
    size_t zip64Size = 0;
    entry->Zip64 = FindZip64Block(g.Extra, zip64, zip64Size);
    return entry;
}

// The data is taken from the end of the gap, just before dataEnd; a
// compressed size larger than the gap (AdjustSize off) is made up with
// zeros in front. Gap entries get no backward scan.
void VerifyAndWrite(TLocalEntry& entry, TFileBufferedStream64& source, int64_t dataEnd, int64_t gapSize,
                    TStream64& output, bool withReport, const RepairOptions& setting, RepairHost& host,
                    TZipScratch& scratch) {
    const int64_t taken =
        static_cast<int64_t>(std::min<uint64_t>(entry.CompressedSize, static_cast<uint64_t>(gapSize)));
    TStreamView view(&source, taken, dataEnd - taken);
    if (entry.CompressedSize != 0) {
        view.Seek(0, kFromBeginning);
        // The central record is the only record left of the entry: its
        // CRC-32 is replaced only when the data decodes to its full size.
        if (setting.FixCRC) VerifyAndReport(entry, view, CrcWitness{}, setting, host, withReport, scratch.decode);
    }
    entry.LocalHeaderOffset = static_cast<uint64_t>(GetPosition(output));
    WriteLocalHeader(output, entry, scratch);
    if (entry.CompressedSize != 0) {
        if (entry.CompressedSize > static_cast<uint64_t>(taken))
            WriteZeroBytes(output, entry.CompressedSize - static_cast<uint64_t>(taken));
        view.Seek(0, kFromBeginning);
        view.CopyTo(output);
    }
    WriteDataDescriptor(output, entry);
}

}  // namespace

std::unique_ptr<TLocalEntry> RecoverGapEntry(const GapContext& gap, TFileBufferedStream64& source, TStream64& output,
                                             int& entryNumber, bool withReport, const TCentralEntryList& centrals,
                                             const RepairOptions& setting, RepairHost& host, TZipScratch& scratch) {
    const std::optional<TCentralEntry> g = FindLostEntry(gap, centrals);
    if (!g) {
        host.AddLogLine(text::kGapUndetermined);
        return nullptr;
    }
    ++entryNumber;
    LogEntryHeading(host, text::kConvertGap, entryNumber);
    LogEntryName(host, std::string(g->Name.begin(), g->Name.end()));
    LogEntrySizes(host, g->CompressedSize, g->UncompressedSize);

    const int64_t savedPosition = GetPosition(source);
    try {
        auto entry = LocalEntryFrom(*g);
        int64_t dataEnd = gap.currentHeaderStart;
        if (entry->Flags & kFlagDataDescriptor) dataEnd = StreamedDataEnd(source, *g, gap.previousEnd, dataEnd);
        const int64_t gapSize = std::max<int64_t>(0, dataEnd - gap.previousEnd);
        AdjustCompressedSize(*entry, gapSize, setting, host);
        VerifyAndWrite(*entry, source, dataEnd, gapSize, output, withReport, setting, host, scratch);
        LogEntryFinished(host, entryNumber);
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
