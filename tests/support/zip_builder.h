// Hand-made ZIP archives for tests and generators: local records, central
// records and the end record written byte by byte, every field under the
// caller's control, so that a test can build the damage it needs.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qm::test {

// One entry as both of its headers describe it. The local header takes the
// same values unless localCrc or localCompressedSize says otherwise (a
// damaged or streamed local header).
struct ZipRecord {
    std::string name;
    std::vector<uint8_t> stored;  // the bytes after the local header, as they are
    uint16_t versionMadeBy = 20;
    uint16_t versionNeeded = 20;
    uint16_t flags = 0;
    uint16_t method = 0;
    uint16_t dosTime = 0x6000;  // 12:00:00
    uint16_t dosDate = 0x5A21;  // 2025-01-01
    uint32_t crc = 0;
    uint32_t compressedSize = 0;
    uint32_t uncompressedSize = 0;
    uint32_t externalAttributes = 0;
    std::optional<uint32_t> localCrc;
    std::optional<uint32_t> localCompressedSize;
    std::vector<uint8_t> localExtra;    // extra field of the local header only
    std::vector<uint8_t> centralExtra;  // extra field of the central header only
    std::vector<uint8_t> comment;       // the entry's comment (central header)
};

// A record of data stored (method 0) or deflated (method 8), with the
// sizes and CRC-32 that belong to it.
ZipRecord MakeZipRecord(std::string name, const std::vector<uint8_t>& data, bool deflate);

// Local header + name + extra + stored bytes.
std::vector<uint8_t> ZipLocalRecord(const ZipRecord& r);
// Central header + name + extra + comment, pointing at localOffset.
std::vector<uint8_t> ZipCentralRecord(const ZipRecord& r, uint32_t localOffset);
// The end of central directory record (one disk, no comment).
std::vector<uint8_t> ZipEndRecord(uint16_t entries, uint32_t centralSize, uint32_t centralOffset);

// A whole archive after prefix (a stub or junk): the local records, the
// central directory and the end record, every offset counted from the
// prefix's first byte.
std::vector<uint8_t> ZipArchive(const std::vector<ZipRecord>& records, const std::vector<uint8_t>& prefix = {});

// Damages an archive made by another program: flips 8 bytes in the middle
// of the stored data of the member whose local header names it (a data
// error that the member's CRC-32 exposes). False when no local header
// names it or its data is shorter than 8 bytes.
bool DamageZipMemberData(std::vector<uint8_t>& zip, const std::string& name);

}  // namespace qm::test
