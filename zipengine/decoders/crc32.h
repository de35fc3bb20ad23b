// CRC-32 of the ZIP format (reflected polynomial 0xEDB88320), the checksum
// every verified or extracted byte passes through.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qm::zip {

// The CRC-32 of crc's data followed by count bytes at data; crc is 0 to
// start. The same answers as zlib's crc32_z, several times faster where the
// processor has carry-less multiplication.
uint32_t Crc32Update(uint32_t crc, const uint8_t* data, size_t count);

}  // namespace qm::zip
