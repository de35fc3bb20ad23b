// The archive comment of a source's end of central directory record, which
// the rebuilt archive keeps.
#pragma once

#include <cstdint>
#include <vector>

#include "zipengine/fbstream64.h"

namespace qm::zip {

// The comment of the last end record in the source's final 64 KiB whose
// comment ends within the source; empty when there is none. A comment cut
// off by the end of the source is not taken. The stream's position is not
// disturbed.
std::vector<uint8_t> ReadArchiveComment(const TFileBufferedStream64& source, int64_t sourceSize);

// The source position of that same end record, or -1.
int64_t FindLastEndRecord(const TFileBufferedStream64& source, int64_t sourceSize);

}  // namespace qm::zip
