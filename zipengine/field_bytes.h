// The variable fields of records (names, extra fields, comments) that the
// run's long lists keep: in memory up to a budget, beyond it only their
// place in the source, read again when the fields are wanted. A source of
// many records with 64 KiB fields thus costs the run their fixed parts, not
// their fields.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "zipengine/fbstream64.h"

namespace qm::zip {

// Field bytes each list keeps in memory before it keeps places instead:
// a fixed amount and a share per record, so that an archive of ordinary
// names never pays for reading them again.
inline constexpr size_t kFieldBytesInMemory = size_t{4} << 20;
inline constexpr size_t kFieldBytesPerRecord = 64;

// Whether a record of fields bytes, after records of which kept bytes in
// memory, keeps its place in the source instead.
inline bool KeepsFieldsInSource(size_t kept, size_t records, size_t fields) {
    return kept + fields > kFieldBytesInMemory + records * kFieldBytesPerRecord;
}

// size bytes of the source from position into out; zeros where the source
// gives none (it shrank: the run notices that by itself).
inline void ReadFieldBytes(TFileBufferedStream64& source, int64_t position, size_t size, uint8_t* out) {
    if (size == 0) return;
    const int64_t got = std::max<int64_t>(0, source.ReadAt(out, size, position));
    if (static_cast<size_t>(got) < size) std::memset(out + got, 0, size - static_cast<size_t>(got));
}

}  // namespace qm::zip
