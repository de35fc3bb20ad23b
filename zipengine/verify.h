// Checks an entry's data by decoding it exactly as an extractor would, and
// words how much of it can be recovered.
#pragma once

#include <cstdint>
#include <string>

#include "zipengine/fbstream64.h"
#include "zipengine/repair_contract.h"
#include "zipengine/zip_records.h"

namespace qm::zip {

struct TVerifyResult {
    bool Succeeded = false;     // decoding reached the method's end of data without error
    uint32_t Crc32 = 0;         // CRC-32 of everything produced; meaningful when Succeeded
    int64_t ConsumedBytes = 0;  // compressed bytes the decoder used when it stopped
    int64_t ProducedBytes = 0;  // bytes the decoder produced when it stopped
};

// Decodes the entry's data from the view (positioned at 0 by the caller)
// into its CRC-32 and byte count alone: nothing is written anywhere, so the
// temporary folder plays no part. Encrypted entries are not decoded. With a
// host, a long entry lets it handle pending input and stops, unfinished,
// once a stop is requested. Never raises; the view's position is put back.
TVerifyResult VerifyEntryData(const TLocalEntry& entry, TStreamView& view, TRepairHost* host = nullptr);

// "%f%% recoverable", "%u bytes recoverable" or "Undetermined".
std::string RecoverableStatusText(int64_t consumed, int64_t produced, uint32_t compressedSize,
                                  uint32_t uncompressedSize);

// Verifies an entry and, when FixCRC is on and the decoded CRC-32 differs
// from the stored one, logs "Fix incorrect CRC: %.8x->%.8x" and stores the
// computed value. Then adds the entry's four report cells when the run has a
// report list. Returns the verification result.
TVerifyResult VerifyAndReport(TLocalEntry& entry, TStreamView& view, const TSetting& setting, TRepairHost& host,
                              bool withReport);

}  // namespace qm::zip
