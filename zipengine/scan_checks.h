// The checks that decide what the entry scan trusts of a local header and
// of the sizes and CRC-32 its records give, so that no repair passes damage
// off as intact data or takes one entry's bytes into another.
#pragma once

#include <cstdint>
#include <string>

#include "zipengine/central_collect.h"
#include "zipengine/fbstream64.h"
#include "zipengine/repair_host.h"
#include "zipengine/verify.h"
#include "zipengine/zip_records.h"
#include "zipengine/zip_scratch.h"

namespace qm::zip {

enum class HeaderStatus {
    Read,  // fixed part, name and extra field read; the source is at the data start
    // Read as well, but the extra field's last block ran past the field's
    // end and was dropped from the entry's extra field.
    ReadExtraDamaged,
    CutShort,    // the fixed part runs past the end of the source
    Impossible,  // fields that cannot be true; reason says which
};

// Reads the local header whose signature is at headerStart into entry and
// checks it: its name and extra field must lie within the source, the name
// must hold no NUL byte, and no other ZIP signature may start inside the
// header. An extra field whose blocks run past its end does not make the
// header impossible: the blocks that fit are kept, and the data still
// starts after the declared field.
// The source's position is undefined unless the header was read.
HeaderStatus ReadLocalHeader(TFileBufferedStream64& source, int64_t headerStart, TLocalEntry& entry,
                             const char** reason, TZipScratch& scratch);

// Position of the first local header in [from, to) that ReadLocalHeader
// reads, or -1. The source's position is kept.
int64_t NextPlausibleHeader(TFileBufferedStream64& source, int64_t from, int64_t to, TZipScratch& scratch);

// Without the cross-reference: completes a streamed entry (flag bit 3)
// whose local header gives no compressed size, from the source itself. Its
// data ends where the data descriptor in front of the first plausible local
// header, central directory header or end record after dataStart begins
// (with or without the descriptor's signature), or at the source's end when
// none follows. A descriptor whose compressed size agrees with that extent
// also fills a zero CRC-32 or uncompressed size; a descriptor right at the
// data start leaves the entry empty. The source's position is kept.
void CompleteStreamedEntry(TLocalEntry& entry, TFileBufferedStream64& source, int64_t dataStart, TZipScratch& scratch);

// What the entry's central record and data descriptor (at dataStart + the
// compressed size when its flags announce one) say of its CRC-32, and
// whether a streamed entry has neither.
CrcWitness WitnessOf(const TLocalEntry& entry, const TCentralEntry* central, TFileBufferedStream64& source,
                     int64_t dataStart);

// With AdjustSize on: when the entry's records disagree on its compressed
// size (a stored entry whose two sizes differ, or a central record that
// contradicts the local size, also one of an empty entry), takes the size
// under which the data decodes
// to a CRC-32 of its records, preferring one at which the data ends
// exactly; logs "Adjust compressed size" when it changes. The source's
// position is kept.
void SettleCompressedSize(TLocalEntry& entry, const TCentralEntry* central, TFileBufferedStream64& source,
                          int64_t dataStart, const RepairOptions& setting, RepairHost& host, TZipScratch& scratch);

}  // namespace qm::zip
