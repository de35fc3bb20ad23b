// Checks an entry's data by decoding it exactly as an extractor would, and
// words how much of it can be recovered.
#pragma once

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

#include "zipengine/decoder.h"
#include "zipengine/fbstream64.h"
#include "zipengine/repair_host.h"
#include "zipengine/zip_records.h"
#include "zipengine/zip_scratch.h"

namespace qm::zip {

struct TVerifyResult {
    bool Succeeded = false;                            // decoding reached the method's end of data without error
    uint32_t Crc32 = 0;                                // CRC-32 of everything produced; meaningful when Succeeded
    int64_t ConsumedBytes = 0;                         // compressed bytes the decoder used when it stopped
    int64_t ProducedBytes = 0;                         // bytes the decoder produced when it stopped
    DecodeStatus Status = DecodeStatus::NotSupported;  // how decoding ended (not decoded: NotSupported)
};

// Decodes the entry's data from the view (positioned at 0 by the caller)
// into its CRC-32 and byte count alone: nothing is written anywhere, so the
// temporary folder plays no part. Encrypted entries are not decoded. With a
// host, a long entry lets it handle pending input and stops, unfinished,
// once a stop is requested. Never raises; the view's position is put back.
TVerifyResult VerifyEntryData(const TLocalEntry& entry, TStreamView& view, DecodeScratch& scratch,
                              RepairHost* host = nullptr);

// Whether the data is all there: it decoded to its method's end (for
// Deflate the end of the final block), to exactly the uncompressed size the
// entry states, and to the CRC-32 it states.
bool FullyRecoverable(const TLocalEntry& entry, const TVerifyResult& r);

// "%f%% recoverable", "%u bytes recoverable" or "Undetermined". Unless the
// entry is fully recoverable the percentage stays below 100.00, whatever
// the counts come to.
std::string RecoverableStatusText(int64_t consumed, int64_t produced, uint64_t compressedSize,
                                  uint64_t uncompressedSize, bool fullyRecoverable);

// What the entry's other records (its central record, its data descriptor)
// say of its CRC-32. The CRC-32 is the only witness of damage in the data,
// so a decoded value replaces it only when another record confirms it.
struct CrcWitness {
    bool otherRecords = false;  // a central record or data descriptor of the entry exists
    uint32_t crcs[2] = {};      // the CRC-32 values those records hold: one each at most
    size_t count = 0;           // of crcs
    // The local header itself was damaged (a block of its extra field ran
    // past its end, or its name was lost): its sizes cannot vouch for data
    // that decodes to them, since the header may have been shifted over its
    // own data.
    bool headerDamaged = false;
    // A streamed entry (flag bit 3) whose sizes and CRC-32 no record holds:
    // its descriptor was lost with the rest of the source, so the local
    // header's zeros and the size the search found are placeholders.
    bool streamedWithoutRecords = false;
    // The central record's "version needed to extract", when there is one.
    bool hasCentralVersion = false;
    uint16_t centralVersion = 0;
    void Add(uint32_t crc) {
        if (count < std::size(crcs)) crcs[count++] = crc;
    }
    bool Holds(uint32_t crc) const { return std::find(crcs, crcs + count, crc) != crcs + count; }
};

// Whether a stored CRC-32 that differs from the decoded one is wrong rather
// than the data: another record holds the decoded value, or no other record
// exists (or none holds the entry's values), the local header is not
// damaged, and the data decoded to exactly the stored uncompressed size.
bool MayReplaceCrc(const TLocalEntry& entry, const TVerifyResult& r, const CrcWitness& witness);

// Whether the replaced CRC-32 was wrong rather than the data, by the
// evidence of the records (the rule is at its definition); entry holds the
// stored value.
bool CrcFieldWasWrong(const TLocalEntry& entry, const TVerifyResult& r, const CrcWitness& witness);

// Whether the method field holds a number the application note gives.
bool KnownMethod(uint16_t method);

// Verifies an entry, after clearing an encryption bit its size
// contradicts. A streamed entry without records whose data decodes
// to its end takes its sizes from the decoding (FixCRC on), logging
// "Adjust compressed size" when that shortens the data. When the decoded
// CRC-32 differs from the stored one and MayReplaceCrc allows it (FixCRC
// on), logs "Fix incorrect CRC: %.8x->%.8x" and stores the computed value;
// otherwise the data is damaged: that is logged, the CRC kept and the entry
// reported as damaged. A replaced CRC-32 is a repair only with evidence
// (CrcFieldWasWrong); else the entry is damaged, and a stored streamed entry
// without records partial. A method number no writer uses becomes storing
// when the data verifies so, else the entry is damaged. The version needed
// (MendVersionNeeded) and file-type bits the data contradicts
// (MendFileType) are mended. Then adds the entry's four report cells when
// the run has a report list, and always for a row that marks damage (the
// front end counts those). Returns the verification result.
// mendedBefore: something of the entry was mended before (its name).
TVerifyResult VerifyAndReport(TLocalEntry& entry, TStreamView& view, const CrcWitness& witness,
                              const RepairOptions& setting, RepairHost& host, bool withReport, DecodeScratch& scratch,
                              bool mendedBefore = false);

// Checks an entry with no data (compressed size 0), which nothing decodes:
// its CRC-32 and uncompressed size must be 0, its flags must not mark it
// encrypted, and it can only be stored. Clears an encryption bit and makes
// another method storing; a CRC-32 that one of the other values
// contradicts becomes 0 (FixCRC on), an uncompressed size likewise
// (AdjustSize on). An entry whose CRC-32 and size both speak of data, or a
// streamed entry without any record of its values, is missing its data and
// kept as it stands. Logs each finding; adds a report row (when the run has
// a report list) only for an entry that was mended (mendedBefore: its
// stated compressed size was cut to 0, or its name taken from its central
// record) or is damaged or lost, so that an intact
// empty entry stays as it was. A row that marks damage is sent also without
// a report list.
void CheckEmptyEntry(TLocalEntry& entry, const CrcWitness& witness, bool mendedBefore, const RepairOptions& setting,
                     RepairHost& host, bool withReport);

// Mends a "version needed to extract" that what the entry uses does not
// explain (above 6.3, below what its method and flags need, or above 4.6
// without a feature that needs it) and that its central record does not
// share: it becomes what the entry needs, or the central record's value
// when that is larger and at most 6.3. Logs "Fix incorrect version needed
// to extract"; true when changed.
bool MendVersionNeeded(TLocalEntry& entry, const CrcWitness& witness, RepairHost& host);

// Clears the encryption bit of an entry whose data is shorter than the
// encryption header every encrypted entry opens with: readers would take
// the bytes after it for that header. Logs "Fix incorrect flags"; true when
// cleared.
bool ClearImpossibleEncryption(TLocalEntry& entry, RepairHost& host);

// Makes an entry whose Unix attributes (from its central record) give a
// file type its data contradicts a regular file, keeping the permission
// bits: a symbolic link whose data is no link target (at most 4095 bytes,
// no NUL, no newline), or a type that is none of the known ones. Logs "Fix
// incorrect file type"; true when changed. The view is put back.
bool MendFileType(TLocalEntry& entry, const TVerifyResult& r, TStreamView& view, DecodeScratch& scratch,
                  RepairHost& host);

// What the verification made of the entry: damaged when its data does not
// match a CRC-32 that stays, repaired when a wrong value was replaced,
// intact when it decoded to its own, partial or damaged when decoding
// broke off or produced another size than the entry states, with or
// without output, not verified when it could not be decoded at all
// (encrypted, a method not decoded).
Verdict EntryVerdict(const TLocalEntry& entry, const TVerifyResult& r, bool damaged, bool mended);

// Whether the data decoded without error to the entry's CRC-32.
inline bool DataMatchesCrc(const TLocalEntry& entry, const TVerifyResult& r) {
    return r.Succeeded && r.Crc32 == entry.Crc32;
}

}  // namespace qm::zip
