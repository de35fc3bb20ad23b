#include "zipengine/central_output.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "platform/errors.h"

namespace qm::zip {

namespace {
constexpr uint32_t kMax32 = 0xFFFFFFFFu;
constexpr uint32_t kMaxEntries16 = 0xFFFFu;

// Removes every ZIP64 block (id 1) from an extra field, so that the one we
// write is the only one a reader sees.
std::vector<uint8_t> WithoutZip64Blocks(const std::vector<uint8_t>& extra) {
    std::vector<uint8_t> out;
    size_t i = 0;
    while (i + 4 <= extra.size()) {
        uint16_t id = GetU16(&extra[i]);
        size_t len = GetU16(&extra[i + 2]);
        if (i + 4 + len > extra.size()) break;  // malformed tail: keep as it stands
        if (id != kZip64ExtraId) out.insert(out.end(), extra.begin() + static_cast<long>(i), extra.begin() + static_cast<long>(i + 4 + len));
        i += 4 + len;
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
        if (n != chunk) throw EWriteFailed("Cannot write to the output file");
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
    PutU32(dd, entry.Crc32);
    PutU32(dd + 4, entry.CompressedSize);
    PutU32(dd + 8, entry.UncompressedSize);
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

void WriteCentralDirectory(TStream64& output, TLocalEntryList& entries, const TSetting& setting, TRepairHost& host) {
    const uint64_t dirOffset = static_cast<uint64_t>(GetPosition(output));
    uint64_t written = 0;
    for (auto& entry : entries) {
        if (host.AbortRequested()) break;
        if (!entry) continue;
        const bool bigOffset = entry->LocalHeaderOffset >= kMax32;
        std::vector<uint8_t> extra = bigOffset ? WithoutZip64Blocks(entry->Extra) : entry->Extra;
        if (bigOffset) {
            uint8_t z[12];
            PutU16(z, kZip64ExtraId);
            PutU16(z + 2, 8);
            PutU64(z + 4, entry->LocalHeaderOffset);
            extra.insert(extra.end(), z, z + 12);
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
        entry.reset();
        ++written;
    }
    const uint64_t dirEnd = static_cast<uint64_t>(GetPosition(output));
    const uint64_t dirSize = dirEnd - dirOffset;
    const bool zip64 = written > kMaxEntries16 || dirOffset >= kMax32 || dirSize >= kMax32;
    if (zip64) {
        uint8_t z[kZip64EndSize + kZip64LocatorSize] = {};
        PutU32(z, kZip64EndSig);
        PutU64(z + 4, kZip64EndSize - 12);  // size of the record after this field
        PutU16(z + 12, 45);                  // version made by: 4.5, the ZIP64 level
        PutU16(z + 14, 45);
        PutU64(z + 24, written);
        PutU64(z + 32, written);
        PutU64(z + 40, dirSize);
        PutU64(z + 48, dirOffset);
        uint8_t* loc = z + kZip64EndSize;
        PutU32(loc, kZip64LocatorSig);
        PutU64(loc + 8, dirEnd);  // position of the ZIP64 end record
        PutU32(loc + 16, 1);      // total number of disks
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

}  // namespace qm::zip
