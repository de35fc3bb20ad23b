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
// into a scratch file "FVN<hex>.tmp" in tempFolder (or the system's
// temporary folder), deleted before returning. Encrypted entries are not
// decoded and get no scratch file. Never raises; the view's position is
// put back.
TVerifyResult VerifyEntryData(const TLocalEntry& entry, TStreamView& view, const std::string& tempFolder);

// "%f%% recoverable", "%u bytes recoverable" or "Undetermined".
std::string RecoverableStatusText(int64_t consumed, int64_t produced, uint64_t compressedSize,
                                  uint64_t uncompressedSize);

// Verifies an entry and, when FixCRC is on and the decoded CRC-32 differs
// from the stored one, logs "Fix incorrect CRC: %.8x->%.8x" and stores the
// computed value. Then adds the entry's four report cells when the run has a
// report list. Returns the verification result.
TVerifyResult VerifyAndReport(TLocalEntry& entry, TStreamView& view, const TSetting& setting, TRepairHost& host,
                              bool withReport);

}  // namespace qm::zip
