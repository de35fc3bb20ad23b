/*
 * Serialises ZIP records into byte vectors and corrupts members of finished archives.
 * MakeZipRecord derives consistent sizes and a CRC from plain data; a caller may then alter fields
 * before the record is written, since the writers copy them without checking them against the
 * stored bytes. ZipArchive joins the pieces, collecting central records in a second buffer while
 * the local records fix their offsets. DamageZipMemberData works on raw bytes alone, so it needs
 * no ZipRecord.
 */
#include "tests/support/zip_builder.h"

#include <algorithm>
#include <utility>

#include "tests/support/test_support.h"
#include "zipengine/zip_layout.h"

namespace qm::test {

namespace {
void Put16(std::vector<uint8_t>& out, uint16_t v) {
    uint8_t b[2];
    zip::PutU16(b, v);
    out.insert(out.end(), b, b + 2);
}
void Put32(std::vector<uint8_t>& out, uint32_t v) {
    uint8_t b[4];
    zip::PutU32(b, v);
    out.insert(out.end(), b, b + 4);
}
void PutBytes(std::vector<uint8_t>& out, const std::vector<uint8_t>& bytes) {
    out.insert(out.end(), bytes.begin(), bytes.end());
}
// Keeps the low 16 bits: 65537 is written as 1, while the bytes it counts are still appended in
// full.
uint16_t Length16(size_t n) { return static_cast<uint16_t>(n); }
}  // namespace

ZipRecord MakeZipRecord(std::string name, const std::vector<uint8_t>& data, bool deflate) {
    ZipRecord r;
    r.name = std::move(name);
    r.stored = deflate ? DeflateRaw(data) : data;
    r.method = deflate ? 8 : 0;
    // The CRC covers the uncompressed data, so it is the same for either method.
    r.crc = Crc32Of(data);
    r.compressedSize = static_cast<uint32_t>(r.stored.size());
    r.uncompressedSize = static_cast<uint32_t>(data.size());
    return r;
}

std::vector<uint8_t> ZipLocalRecord(const ZipRecord& r) {
    std::vector<uint8_t> out;
    Put32(out, zip::kLocalHeaderSig);
    Put16(out, r.versionNeeded);
    Put16(out, r.flags);
    Put16(out, r.method);
    Put16(out, r.dosTime);
    Put16(out, r.dosDate);
    Put32(out, r.localCrc.value_or(r.crc));
    // An override holding 0 still counts as set; only an empty optional falls back to the shared
    // value.
    Put32(out, r.localCompressedSize.value_or(r.compressedSize));
    Put32(out, r.uncompressedSize);
    Put16(out, Length16(r.name.size()));
    Put16(out, Length16(r.localExtra.size()));
    out.insert(out.end(), r.name.begin(), r.name.end());
    PutBytes(out, r.localExtra);
    PutBytes(out, r.stored);
    return out;
}

std::vector<uint8_t> ZipCentralRecord(const ZipRecord& r, uint32_t localOffset) {
    std::vector<uint8_t> out;
    Put32(out, zip::kCentralHeaderSig);
    Put16(out, r.versionMadeBy);
    Put16(out, r.versionNeeded);
    Put16(out, r.flags);
    Put16(out, r.method);
    Put16(out, r.dosTime);
    Put16(out, r.dosDate);
    Put32(out, r.crc);
    Put32(out, r.compressedSize);
    Put32(out, r.uncompressedSize);
    Put16(out, Length16(r.name.size()));
    Put16(out, Length16(r.centralExtra.size()));
    Put16(out, Length16(r.comment.size()));
    Put16(out, 0);  // disk number
    Put16(out, 0);  // internal attributes
    Put32(out, r.externalAttributes);
    Put32(out, localOffset);
    out.insert(out.end(), r.name.begin(), r.name.end());
    PutBytes(out, r.centralExtra);
    PutBytes(out, r.comment);
    return out;
}

std::vector<uint8_t> ZipEndRecord(uint16_t entries, uint32_t centralSize, uint32_t centralOffset) {
    std::vector<uint8_t> out;
    Put32(out, zip::kEndOfCentralSig);
    Put16(out, 0);  // this disk
    Put16(out, 0);  // the disk where the central directory starts
    Put16(out, entries);
    // Entries on this disk, then entries in total: equal, as there is one disk.
    Put16(out, entries);
    Put32(out, centralSize);
    Put32(out, centralOffset);
    Put16(out, 0);  // comment length
    return out;
}

std::vector<uint8_t> ZipArchive(const std::vector<ZipRecord>& records, const std::vector<uint8_t>& prefix) {
    std::vector<uint8_t> out = prefix, central;
    for (const auto& r : records) {
        // The offset must be read before the local record is appended. With no prefix, a 5-byte
        // name, 10 stored bytes and no extra field, the first record takes 30 + 5 + 10 = 45 bytes,
        // so the second one's offset is 45.
        PutBytes(central, ZipCentralRecord(r, static_cast<uint32_t>(out.size())));
        PutBytes(out, ZipLocalRecord(r));
    }
    const uint32_t centralOffset = static_cast<uint32_t>(out.size());
    PutBytes(out, central);
    PutBytes(out, ZipEndRecord(Length16(records.size()), static_cast<uint32_t>(central.size()), centralOffset));
    return out;
}

bool DamageZipMemberData(std::vector<uint8_t>& zip, const std::string& name) {
    namespace local = zip::local;
    auto at16 = [&](size_t i) { return static_cast<size_t>(zip[i] | zip[i + 1] << 8); };
    const size_t headerSize = local::kSignatureSize + local::kFixedSize;
    // Tries every byte offset, so a prefix does not matter; the bound keeps the header and name
    // reads inside the archive.
    for (size_t i = 0; i + headerSize + name.size() <= zip.size(); ++i) {
        if (zip[i] != 'P' || zip[i + 1] != 'K' || zip[i + 2] != 3 || zip[i + 3] != 4) continue;
        const size_t fixed = i + local::kSignatureSize;
        if (at16(fixed + local::kNameLength) != name.size() ||
            !std::equal(name.begin(), name.end(), zip.begin() + static_cast<std::ptrdiff_t>(i + headerSize)))
            continue;
        const size_t data = i + headerSize + name.size() + at16(fixed + local::kExtraLength);
        // The 32-bit size is joined from two little-endian halves, low half first.
        const size_t size = at16(fixed + local::kCompressedSize) | at16(fixed + local::kCompressedSize + 2) << 16;
        // The first header that matches decides: a local size of 0 ends the search with false,
        // even if a later header has the same name.
        if (size < 8 || data + size > zip.size()) return false;
        // For size 100 this changes data bytes 46 to 53; for size 8, all of them. XOR with a
        // nonzero value alters every byte it touches, and a second call restores them.
        for (size_t k = data + size / 2 - 4; k < data + size / 2 + 4; ++k) zip[k] ^= 0x55;
        return true;
    }
    return false;
}

}  // namespace qm::test
