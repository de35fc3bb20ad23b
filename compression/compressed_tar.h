// Which compression, if any, a file to be repaired as a TAR archive holds.
#pragma once

#include <cstdint>
#include <optional>

#include "compression/compressed_input.h"

namespace qm::compression {

struct Detection {
    Kind kind = Kind::Gzip;
    uint64_t offset = 0;    // where the compressed stream starts (junk before it)
    bool holdsTar = false;  // its first decompressed bytes hold a TAR header
};

// Known by the magic bytes, not the name: a compressed stream at the start
// of the file, or behind junk within the first 64 MiB (a stream there is
// taken only when its first decompressed bytes are a TAR header, and only
// when no TAR header of its own comes before it: a plain archive that
// carries a compressed file is read as the plain archive it is). Nothing
// for a plain TAR archive or a file in none of the four formats.
std::optional<Detection> DetectCompression(platform::FileSystem& files, int handle, uint64_t size);

// The block is a TAR header: its checksum field matches its bytes.
bool LooksLikeTarHeader(const uint8_t* block512);

}  // namespace qm::compression
