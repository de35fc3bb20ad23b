// Locating the archive in the self-extractor's own file and reading its
// central directory.
#include "sfxstub/sfx_archive.h"

#include <algorithm>

#include "platform/errors.h"
#include "platform/os_file.h"
#include "platform/text_format.h"
#include "zipengine/extra_field.h"
#include "zipengine/zip_layout.h"

namespace qm::sfx {
namespace {

// The end record's signature tested byte by byte. Written out rather than
// compared as one 32-bit constant, so that the stub's own code carries no
// copy of the four bytes: a stub without an archive must find none.
inline bool IsEndSignatureAt(const uint8_t* p) { return p[0] == 'P' && p[1] == 'K' && p[3] == 6 && p[2] == p[3] - 1; }

constexpr uint32_t kSaturated32 = 0xFFFFFFFF;
constexpr uint16_t kSaturated16 = 0xFFFF;

}  // namespace

bool ReadZip64Extra(const uint8_t* extra, size_t length, uint64_t* uncompressed, uint64_t* compressed,
                    uint64_t* offset) {
    uint64_t* wanted[3] = {uncompressed, compressed, offset};
    size_t missing = 0;
    for (uint64_t* v : wanted)
        if (v && *v == kSaturated32) ++missing;
    if (missing == 0) return true;
    bool found = false;
    const uint8_t* data = nullptr;
    size_t size = 0;
    // A block that claims more than the extra field holds is read only as
    // far as the field goes.
    zip::WalkExtraBlocks(extra, length, zip::Overrun::Cut, [&](const zip::TExtraBlock& block) {
        if (found || block.id != zip::kZip64ExtraId) return;
        found = true;
        data = block.data;
        size = block.size;
    });
    if (!found) return false;
    size_t p = 0;
    for (uint64_t* v : wanted) {
        if (!v || *v != kSaturated32) continue;
        if (size - p < 8) break;
        *v = zip::GetU64(data + p);
        p += 8;
        --missing;
    }
    return missing == 0;
}

namespace {
constexpr uint16_t kExtendedTimestampId = 0x5455;
constexpr uint16_t kNtfsId = 0x000a;
constexpr uint8_t kTimestampHasMtime = 0x01;
constexpr uint16_t kNtfsTimesTag = 0x0001;
constexpr size_t kNtfsTimesSize = 24;  // modification, access, creation
constexpr size_t kNtfsReserved = 4;
// 100 ns ticks a second, and seconds from 1601 to 1970.
constexpr uint64_t kNtfsTicks = 10000000;
constexpr int64_t kNtfsEpochShift = 11644473600;
}  // namespace

bool ReadExtraModTime(const uint8_t* extra, size_t length, int64_t* seconds, uint32_t* nanoseconds) {
    bool fromTimestamp = false, fromNtfs = false;
    int64_t ntfsSeconds = 0;
    uint32_t ntfsNanoseconds = 0;
    zip::WalkExtraBlocks(extra, length, zip::Overrun::Stop, [&](const zip::TExtraBlock& b) {
        if (b.id == kExtendedTimestampId && !fromTimestamp && b.size >= 5 && (b.data[0] & kTimestampHasMtime)) {
            // A signed 32-bit count of seconds, as the writers store it.
            *seconds = static_cast<int32_t>(zip::GetU32(b.data + 1));
            *nanoseconds = 0;
            fromTimestamp = true;
        } else if (b.id == kNtfsId && !fromNtfs && b.size >= kNtfsReserved) {
            // Tagged attributes after 4 reserved bytes; tag 1 holds the
            // three times.
            zip::WalkExtraBlocks(b.data + kNtfsReserved, b.size - kNtfsReserved, zip::Overrun::Stop,
                                 [&](const zip::TExtraBlock& tag) {
                                     if (fromNtfs || tag.id != kNtfsTimesTag || tag.size < kNtfsTimesSize) return;
                                     const uint64_t ticks = zip::GetU64(tag.data);
                                     ntfsSeconds = static_cast<int64_t>(ticks / kNtfsTicks) - kNtfsEpochShift;
                                     ntfsNanoseconds = static_cast<uint32_t>(ticks % kNtfsTicks * 100);
                                     fromNtfs = true;
                                 });
        }
    });
    if (fromTimestamp) return true;
    if (!fromNtfs) return false;
    *seconds = ntfsSeconds;
    *nanoseconds = ntfsNanoseconds;
    return true;
}

int64_t FindLastEndRecord(const TSfxArchive& file, uint64_t fileSize, size_t blockSize) {
    constexpr size_t kSig = 4;
    if (fileSize < kSig) return -1;
    if (blockSize < kSig) blockSize = kSig;
    std::vector<uint8_t> block(blockSize);
    // Blocks overlap by three bytes, so a signature across a block edge is
    // seen whole in the earlier block.
    uint64_t end = fileSize;  // one past the last byte of the next block
    for (;;) {
        uint64_t start = end > blockSize ? end - blockSize : 0;
        size_t count = static_cast<size_t>(end - start);
        if (!file.ReadAt(block.data(), count, start)) return -1;
        for (size_t i = count - kSig + 1; i-- > 0;)
            if (IsEndSignatureAt(&block[i])) return static_cast<int64_t>(start + i);
        if (start == 0) return -1;
        end = start + kSig - 1;
    }
}

void TSfxArchive::Close() {
    if (handle_ >= 0) files_.Close(handle_);
    handle_ = -1;
    size_ = 0;
    entries_.clear();
}

bool TSfxArchive::ReadAt(void* buffer, size_t count, uint64_t position) const {
    return files_.ReadAt(handle_, buffer, count, static_cast<int64_t>(position)) == static_cast<int64_t>(count);
}

void TSfxArchive::ReadZip64End(uint64_t endPos, uint64_t* total, uint64_t* directory, uint64_t* directoryEnd) const {
    namespace L = zip::zip64locator;
    namespace E = zip::zip64end;
    if (endPos < L::kSize) return;
    const uint64_t locatorPos = endPos - L::kSize;
    uint8_t loc[L::kSize];
    if (!ReadAt(loc, sizeof loc, locatorPos) || zip::GetU32(loc) != zip::kZip64LocatorSig) return;
    // The record where the locator says, or else right before the locator
    // (an archive moved behind a stub without its offsets adjusted).
    uint8_t rec[E::kSize];
    auto recordAt = [&](uint64_t at) {
        return at <= locatorPos && locatorPos - at >= E::kSize && ReadAt(rec, sizeof rec, at) &&
               zip::GetU32(rec) == zip::kZip64EndSig;
    };
    uint64_t at = zip::GetU64(loc + L::kEndOffset);
    if (!recordAt(at)) {
        at = locatorPos - E::kSize;
        if (locatorPos < E::kSize || !recordAt(at)) return;
    }
    *total = zip::GetU64(rec + E::kEntriesTotal);
    *directory = zip::GetU64(rec + E::kCentralOffset);
    *directoryEnd = at;
}

void TSfxArchive::Open(const std::string& path, const DirectoryProgress& progress) {
    Close();
    // Read-only, without the write protection: the program's own file.
    platform::OpenOptions reading;
    reading.filesOnly = true;
    handle_ = files_.Open(path, reading);
    if (handle_ < 0) throw ESfxError(Format(kCannotOpenFile, {path}));
    int64_t size = files_.SizeOf(handle_);
    if (size < 0) throw ESfxError(Format(kCannotOpenFile, {path}));
    size_ = static_cast<uint64_t>(size);

    int64_t endPos = FindLastEndRecord(*this, size_);
    if (endPos < 0) throw ESfxError(kNotPkZipText);
    uint8_t end[zip::eocd::kSize];
    // An end record cut short by the end of the file reads its missing
    // bytes as zeros: only the offset and the count are needed.
    size_t avail = static_cast<size_t>(std::min<uint64_t>(sizeof end, size_ - static_cast<uint64_t>(endPos)));
    std::fill(std::begin(end), std::end(end), 0);
    if (!ReadAt(end, avail, static_cast<uint64_t>(endPos)))
        throw ESfxError("Cannot read the end of central directory record");
    uint64_t total = zip::GetU16(end + zip::eocd::kEntriesTotal);
    uint64_t pos = zip::GetU32(end + zip::eocd::kCentralOffset);
    // Where the central records stop: the end record, or the ZIP64 end
    // record in front of it.
    uint64_t directoryEnd = static_cast<uint64_t>(endPos);
    if (total == kSaturated16 || zip::GetU16(end + zip::eocd::kEntriesOnDisk) == kSaturated16 || pos == kSaturated32 ||
        zip::GetU32(end + zip::eocd::kCentralSize) == kSaturated32)
        ReadZip64End(static_cast<uint64_t>(endPos), &total, &pos, &directoryEnd);

    // The list is made at its final size: grown by doubling, it would for
    // a moment hold three times its entries. No more than the directory's
    // bytes can hold, whatever the count says.
    const uint64_t fitting =
        pos < directoryEnd ? (directoryEnd - pos) / (zip::central::kSignatureSize + zip::central::kFixedSize) : 0;
    entries_.reserve(static_cast<size_t>(std::min(total, fitting)));
    uint64_t read = 0;
    std::vector<uint8_t> extra;
    while (pos < directoryEnd) {
        uint8_t rec[zip::central::kSignatureSize + zip::central::kFixedSize];
        if (!ReadAt(rec, sizeof rec, pos) || zip::GetU32(rec) != zip::kCentralHeaderSig)
            throw ESfxError(Format("Central directory record %u not found at offset %u",
                                   {read + 1, static_cast<unsigned long long>(pos)}));
        const uint8_t* f = rec + zip::central::kSignatureSize;
        TSfxEntry e;
        e.versionMadeBy = zip::GetU16(f + zip::central::kVersionMadeBy);
        e.flags = zip::GetU16(f + zip::central::kFlags);
        e.method = zip::GetU16(f + zip::central::kMethod);
        e.modTime = zip::GetU16(f + zip::central::kModTime);
        e.modDate = zip::GetU16(f + zip::central::kModDate);
        e.crc32 = zip::GetU32(f + zip::central::kCrc32);
        e.compressedSize = zip::GetU32(f + zip::central::kCompressedSize);
        e.uncompressedSize = zip::GetU32(f + zip::central::kUncompressedSize);
        e.externalAttributes = zip::GetU32(f + zip::central::kExternalAttributes);
        e.localHeaderOffset = zip::GetU32(f + zip::central::kLocalHeaderOffset);
        const uint16_t nameLen = zip::GetU16(f + zip::central::kNameLength);
        const uint16_t extraLen = zip::GetU16(f + zip::central::kExtraLength);
        const uint64_t skip = zip::GetU16(f + zip::central::kCommentLength);
        e.name.resize(nameLen);
        extra.resize(extraLen);
        if (!ReadAt(e.name.data(), nameLen, pos + sizeof rec) ||
            !ReadAt(extra.data(), extraLen, pos + sizeof rec + nameLen))
            throw ESfxError(Format("Central directory record %u is cut short", {read + 1}));
        uint64_t offset = e.localHeaderOffset;
        ReadZip64Extra(extra.data(), extra.size(), &e.uncompressedSize, &e.compressedSize, &offset);
        e.localHeaderOffset = offset;
        e.sizesFromLocal = e.uncompressedSize == kSaturated32 || e.compressedSize == kSaturated32;
        e.hasExactTime = ReadExtraModTime(extra.data(), extra.size(), &e.mtimeSeconds, &e.mtimeNanoseconds);
        pos += sizeof rec + nameLen + extraLen + skip;
        entries_.push_back(std::move(e));
        ++read;
        if (progress && total != 0 && progress(static_cast<int>(std::min<uint64_t>(read * 100 / total, 100))))
            throw ESfxError(kAbortedText);
    }
    if (progress && progress(100)) throw ESfxError(kAbortedText);
}

}  // namespace qm::sfx
