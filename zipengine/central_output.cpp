#include "zipengine/central_output.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "platform/errors.h"
#include "zipengine/messages.h"

namespace qm::zip {

namespace {
constexpr uint32_t kMax32 = 0xFFFFFFFFu;
constexpr uint32_t kMaxEntries16 = 0xFFFFu;

// Removes every ZIP64 block (id 1) from an extra field, so that the one we
// write is the only one a reader sees.
std::vector<uint8_t> WithoutZip64Blocks(const std::vector<uint8_t>& extra) {
    std::vector<uint8_t> out;
    size_t i = 0;
    while (i + extrablock::kHeaderSize <= extra.size()) {
        const uint16_t id = GetU16(&extra[i + extrablock::kId]);
        const size_t end = i + extrablock::kHeaderSize + GetU16(&extra[i + extrablock::kDataSize]);
        if (end > extra.size()) break;  // malformed tail: keep as it stands
        if (id != kZip64ExtraId)
            out.insert(out.end(), extra.begin() + static_cast<long>(i), extra.begin() + static_cast<long>(end));
        i = end;
    }
    out.insert(out.end(), extra.begin() + static_cast<long>(i), extra.end());
    return out;
}
}  // namespace

void WriteAll(TStream64& output, const void* data, size_t size) {
    const auto* p = static_cast<const uint8_t*>(data);
    while (size > 0) {
        int32_t chunk = static_cast<int32_t>(std::min<size_t>(size, 1u << 30));
        int32_t n = output.Write(p, chunk);
        if (n != chunk) throw EWriteFailed(text::kCannotWriteOutput);
        p += n;
        size -= static_cast<size_t>(n);
    }
}

namespace {
// A header's fixed part, name and extra field in one write: an archive of
// many small entries otherwise spends much of its time in tiny writes.
void WriteRecord(TStream64& output, const uint8_t* head, size_t headSize, const std::vector<uint8_t>& name,
                 const std::vector<uint8_t>& extra) {
    std::vector<uint8_t> record;
    record.reserve(headSize + name.size() + extra.size());
    record.insert(record.end(), head, head + headSize);
    record.insert(record.end(), name.begin(), name.end());
    record.insert(record.end(), extra.begin(), extra.end());
    WriteAll(output, record.data(), record.size());
}
}  // namespace

void WriteLocalHeader(TStream64& output, const TLocalEntry& entry) {
    uint8_t head[local::kSignatureSize + local::kFixedSize];
    PutU32(head, kLocalHeaderSig);
    uint8_t fixed[local::kFixedSize];
    entry.WriteFixed(fixed);
    std::memcpy(head + local::kSignatureSize, fixed, sizeof fixed);
    WriteRecord(output, head, sizeof head, entry.Name, entry.Extra);
}

void WriteDataDescriptor(TStream64& output, const TLocalEntry& entry) {
    if (!(entry.Flags & kFlagDataDescriptor)) return;
    uint8_t dd[kDataDescriptorSize];
    PutU32(dd + descriptor::kCrc32, entry.Crc32);
    PutU32(dd + descriptor::kCompressedSize, entry.CompressedSize);
    PutU32(dd + descriptor::kUncompressedSize, entry.UncompressedSize);
    WriteAll(output, dd, sizeof dd);
}

bool IsTextByExtension(const std::vector<uint8_t>& name) {
    size_t dot = std::string::npos;
    for (size_t i = name.size(); i-- > 0;) {
        uint8_t c = name[i];
        if (c == '\\' || c == ':') return false;
        if (c == '.') {
            dot = i;
            break;
        }
    }
    if (dot == std::string::npos || name.size() - dot != 4) return false;
    char ext[4];
    for (int k = 0; k < 4; ++k) ext[k] = static_cast<char>(std::toupper(name[dot + static_cast<size_t>(k)]));
    return std::memcmp(ext, ".TXT", 4) == 0 || std::memcmp(ext, ".ASC", 4) == 0;
}

namespace {
constexpr size_t kWrittenBlock = 1 << 20;
constexpr size_t kWrittenHead = local::kFixedSize + 8 + 4 + 4;  // fixed part, offset, name and extra sizes
}  // namespace

void TWrittenEntryList::Append(const TLocalEntry& entry) {
    const size_t need = kWrittenHead + entry.Name.size() + entry.Extra.size();
    if (blocks_.empty() || blocks_.back().capacity() - blocks_.back().size() < need) {
        blocks_.emplace_back();
        blocks_.back().reserve(std::max(kWrittenBlock, need));
    }
    std::vector<uint8_t>& b = blocks_.back();
    uint8_t head[kWrittenHead];
    uint8_t fixed[local::kFixedSize];
    entry.WriteFixed(fixed);
    std::memcpy(head, fixed, sizeof fixed);
    PutU64(head + local::kFixedSize, entry.LocalHeaderOffset);
    PutU32(head + local::kFixedSize + 8, static_cast<uint32_t>(entry.Name.size()));
    PutU32(head + local::kFixedSize + 12, static_cast<uint32_t>(entry.Extra.size()));
    b.insert(b.end(), head, head + sizeof head);
    b.insert(b.end(), entry.Name.begin(), entry.Name.end());
    b.insert(b.end(), entry.Extra.begin(), entry.Extra.end());
    ++count_;
}

void TWrittenEntryList::Clear() {
    blocks_.clear();
    count_ = readBlock_ = readOffset_ = 0;
}

bool TWrittenEntryList::TakeNext(TLocalEntry& entry) {
    while (readBlock_ < blocks_.size() && readOffset_ >= blocks_[readBlock_].size()) {
        std::vector<uint8_t>().swap(blocks_[readBlock_]);  // read through: released
        ++readBlock_;
        readOffset_ = 0;
    }
    if (readBlock_ >= blocks_.size()) return false;
    const uint8_t* p = blocks_[readBlock_].data() + readOffset_;
    uint8_t fixed[local::kFixedSize];
    std::memcpy(fixed, p, sizeof fixed);
    entry.ReadFixed(fixed);
    entry.LocalHeaderOffset = GetU64(p + local::kFixedSize);
    const size_t nameSize = GetU32(p + local::kFixedSize + 8);
    const size_t extraSize = GetU32(p + local::kFixedSize + 12);
    p += kWrittenHead;
    entry.Name.assign(p, p + nameSize);
    entry.Extra.assign(p + nameSize, p + nameSize + extraSize);
    readOffset_ += kWrittenHead + nameSize + extraSize;
    return true;
}

namespace {
// The central records of the entries `next` hands out in order, while no
// stop is requested, and the end records.
template <typename Next>
void WriteDirectoryOf(TStream64& output, Next next, const TSetting& setting, TRepairHost& host) {
    const uint64_t dirOffset = static_cast<uint64_t>(GetPosition(output));
    uint64_t written = 0;
    TLocalEntry taken;
    for (;;) {
        if (host.AbortRequested()) break;
        if (!next(taken)) break;
        const TLocalEntry* entry = &taken;
        const bool bigOffset = entry->LocalHeaderOffset >= kMax32;
        std::vector<uint8_t> extra = bigOffset ? WithoutZip64Blocks(entry->Extra) : entry->Extra;
        if (bigOffset) {
            uint8_t z[extrablock::kZip64OffsetBlockSize];
            PutU16(z + extrablock::kId, kZip64ExtraId);
            PutU16(z + extrablock::kDataSize, extrablock::kZip64OffsetBlockSize - extrablock::kHeaderSize);
            PutU64(z + extrablock::kZip64Offset, entry->LocalHeaderOffset);
            extra.insert(extra.end(), z, z + sizeof z);
        }
        uint8_t head[central::kSignatureSize + central::kFixedSize] = {};
        PutU32(head, kCentralHeaderSig);
        uint8_t* f = head + central::kSignatureSize;
        PutU16(f + central::kVersionMadeBy, entry->VersionNeeded);
        uint8_t fixed[local::kFixedSize];
        entry->WriteFixed(fixed);
        // The local fixed part (version needed .. extra length) is the same
        // 26 bytes at central offsets 2..27.
        std::memcpy(f + central::kVersionNeeded, fixed, local::kFixedSize);
        PutU16(f + central::kExtraLength, static_cast<uint16_t>(extra.size()));
        PutU16(f + central::kCommentLength, 0);
        PutU16(f + central::kDiskNumberStart, 0);
        PutU16(f + central::kInternalAttributes, (setting.ChkText && IsTextByExtension(entry->Name)) ? 1 : 0);
        PutU32(f + central::kExternalAttributes, 0);
        PutU32(f + central::kLocalHeaderOffset, bigOffset ? kMax32 : static_cast<uint32_t>(entry->LocalHeaderOffset));
        WriteRecord(output, head, sizeof head, entry->Name, extra);
        ++written;
    }
    const uint64_t dirEnd = static_cast<uint64_t>(GetPosition(output));
    const uint64_t dirSize = dirEnd - dirOffset;
    const bool zip64 = written > kMaxEntries16 || dirOffset >= kMax32 || dirSize >= kMax32;
    if (zip64) {
        // The end record and its locator in one write; disk numbers stay 0.
        uint8_t z[zip64end::kSize + zip64locator::kSize] = {};
        PutU32(z, kZip64EndSig);
        PutU64(z + zip64end::kRecordSize, zip64end::kSize - zip64end::kUncountedSize);
        PutU16(z + zip64end::kVersionMadeBy, kZip64Version);
        PutU16(z + zip64end::kVersionNeeded, kZip64Version);
        PutU64(z + zip64end::kEntriesOnDisk, written);
        PutU64(z + zip64end::kEntriesTotal, written);
        PutU64(z + zip64end::kCentralSize, dirSize);
        PutU64(z + zip64end::kCentralOffset, dirOffset);
        uint8_t* loc = z + zip64end::kSize;
        PutU32(loc, kZip64LocatorSig);
        PutU64(loc + zip64locator::kEndOffset, dirEnd);  // the end record starts where the directory ends
        PutU32(loc + zip64locator::kTotalDisks, 1);
        WriteAll(output, z, sizeof z);
    }
    uint8_t end[eocd::kSize] = {};
    PutU32(end, kEndOfCentralSig);
    uint16_t count16 = written > kMaxEntries16 ? kMaxEntries16 : static_cast<uint16_t>(written);
    PutU16(end + eocd::kEntriesOnDisk, count16);
    PutU16(end + eocd::kEntriesTotal, count16);
    PutU32(end + eocd::kCentralSize, dirSize >= kMax32 ? kMax32 : static_cast<uint32_t>(dirSize));
    PutU32(end + eocd::kCentralOffset, dirOffset >= kMax32 ? kMax32 : static_cast<uint32_t>(dirOffset));
    WriteAll(output, end, sizeof end);
}
}  // namespace

void WriteCentralDirectory(TStream64& output, TLocalEntryList& entries, const TSetting& setting, TRepairHost& host) {
    // Each entry is released once its record is written.
    size_t i = 0;
    auto next = [&](TLocalEntry& out) {
        for (; i < entries.size(); ++i) {
            if (!entries[i]) continue;
            out = std::move(*entries[i]);
            entries[i++].reset();
            return true;
        }
        return false;
    };
    WriteDirectoryOf(output, next, setting, host);
}

void WriteCentralDirectory(TStream64& output, TWrittenEntryList& entries, const TSetting& setting, TRepairHost& host) {
    WriteDirectoryOf(
        output, [&](TLocalEntry& out) { return entries.TakeNext(out); }, setting, host);
}

}  // namespace qm::zip
