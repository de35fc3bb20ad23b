// The cross-reference pass: before the entry scan, note where every ZIP
// signature lies (with the twelve bytes that may form a data descriptor next
// to it) and read every central directory header in full, so that local
// headers written with zero sizes or CRC can be completed.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "zipengine/fbstream64.h"
#include "zipengine/repair_contract.h"
#include "zipengine/repair_zip.h"
#include "zipengine/zip_records.h"

namespace qm::zip {

// One signature found in the source. The position comes first so that a
// mark takes 24 bytes, not 32: an archive of small entries holds millions.
struct TSignatureMark {
    TSignatureMark() = default;
    TSignatureMark(uint32_t signature, int64_t position, uint32_t crc, uint32_t compressed, uint32_t uncompressed)
        : Position(position), Signature(signature), Crc32(crc), CompressedSize(compressed),
          UncompressedSize(uncompressed) {}

    int64_t Position = 0;           // position of its first byte (sentinel: the source size)
    uint32_t Signature = 0;         // one of the four ZIP signatures; 0 for the end-of-file sentinel
    uint32_t Crc32 = 0;             // descriptor values next to it; 0 when not read
    uint32_t CompressedSize = 0;
    uint32_t UncompressedSize = 0;
};
static_assert(sizeof(TSignatureMark) == 24);

using TSignatureMarkList = std::vector<TSignatureMark>;
using TCentralEntryList = std::vector<std::unique_ptr<TCentralEntry>>;

// Fills both lists from the source; marks end sorted by position with the
// sentinel. Progress goes to progress (when given) as (percent, 2) and a
// final (100, 3).
void CollectCentralHeaders(TFileBufferedStream64& source, TSignatureMarkList& marks, TCentralEntryList& centrals,
                           const ProgressReceiver& progress, TRepairHost& host);

// The first record whose name equals name byte for byte (case respected),
// or -1.
int FindCentralEntryByName(const std::vector<uint8_t>& name, const TCentralEntryList& centrals);

// The first mark with Position >= position, or -1.
int FindSignatureAtOrAfter(const TSignatureMarkList& marks, int64_t position);

// -1, 0 or 1 by Position: the sort order of the marks.
int CompareSignatureMarks(const TSignatureMark& a, const TSignatureMark& b);

// Fills a CRC-32, compressed size or uncompressed size of 0 from the central
// record of the same name, then from the signature that follows the data.
// Either list may be absent (nullptr).
void CrossCheckLocalEntry(TLocalEntry& entry, const TCentralEntryList* centrals, const TSignatureMarkList* marks,
                          int64_t dataStart);

}  // namespace qm::zip
