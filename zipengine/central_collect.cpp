#include "zipengine/central_collect.h"

#include <algorithm>
#include <cstring>

#include "platform/errors.h"
#include "platform/os_file.h"
#include "zipengine/scan_pacer.h"

namespace qm::zip {

namespace {

const uint32_t kCollectedSignatures[] = {kDataDescriptorSig, kLocalHeaderSig, kCentralHeaderSig, kEndOfCentralSig};

// Reads a u32 at pos when the source holds all four bytes; 0 otherwise.
uint32_t ReadU32At(TFileBufferedStream64& source, int64_t pos) {
    uint8_t b[4];
    SetPosition(source, pos);
    return source.Read(b, 4) == 4 ? GetU32(b) : 0;
}

// Reads by position through the file handle: the stream's position and
// buffers stay as the scan left them.
TSourceReader PositionalReader(const TFileBufferedStream64& source) {
    const int handle = source.Handle();
    return [handle](uint8_t* destination, size_t count, int64_t position) {
        return platform::ReadFileAt(handle, destination, count, position);
    };
}

// Reads a central directory header whose signature lies at sigPos. Returns
// false when the fixed part came short (the pass ends there).
bool ReadCentralRecord(TFileBufferedStream64& source, int64_t sigPos, TCentralEntryList& centrals) {
    const int64_t afterSig = sigPos + 4;
    int64_t remembered = afterSig;
    try {
        uint8_t fixed[central::kFixedSize];
        if (source.Read(fixed, central::kFixedSize) < static_cast<int32_t>(central::kFixedSize)) return false;
        auto rec = std::make_unique<TCentralEntry>();
        rec->ReadFixed(fixed);
        rec->Name.resize(rec->NameLength);
        if (source.Read(rec->Name.data(), rec->NameLength) < rec->NameLength) {
            // The search resumes right after this signature.
            SetPosition(source, afterSig);
            return true;
        }
        TCentralEntry& kept = *rec;
        centrals.push_back(std::move(rec));
        remembered = GetPosition(source);
        kept.Extra.resize(kept.ExtraLength);
        if (source.Read(kept.Extra.data(), kept.ExtraLength) < kept.ExtraLength) {
            // The record stays with its stored lengths but no extra field
            // and no comment.
            kept.Extra.clear();
            SetPosition(source, remembered);
            return true;
        }
        kept.HasExtra = true;
        kept.ApplyZip64Extra();
        remembered = GetPosition(source);
        kept.Comment.resize(kept.CommentLength);
        if (source.Read(kept.Comment.data(), kept.CommentLength) < kept.CommentLength) {
            kept.Comment.clear();
            SetPosition(source, remembered);
            return true;
        }
        kept.HasComment = true;
    } catch (const EAppError&) {
        SetPosition(source, remembered);
    } catch (const std::bad_alloc&) {
        SetPosition(source, remembered);
    }
    return true;
}

}  // namespace

void CollectCentralHeaders(TFileBufferedStream64& source, TSignatureMarkList& marks, TCentralEntryList& centrals,
                           const ProgressReceiver& progress, TRepairHost& host) {
    marks = TSignatureMarkList(PositionalReader(source));
    const int64_t size = GetSize(source);
    SetPosition(source, 0);
    // Progress is reported only after at least a percent of the source more
    // has been searched.
    const int64_t step = size / 100;
    int64_t lastReported = 0;
    TScanPacer pacer(host, size);
    for (;;) {
        // A Stop request ends the pass as if the source ended here.
        if (host.AbortRequested()) break;
        ScanResult r = source.FindSignature(kCollectedSignatures, 4, kScanChunk);
        if (r == ScanResult::EndOfData) break;
        if (r == ScanResult::Found) {
            // The values next to the signature are read when the mark is
            // looked at.
            const int64_t p = GetPosition(source);
            const uint32_t signature = ReadU32At(source, p);
            SetPosition(source, p + 4);
            marks.Append(signature, p);
            // A central header is read whole at once; one cut short ends
            // the pass.
            if (signature == kCentralHeaderSig && !ReadCentralRecord(source, p, centrals)) break;
        }
        if (pacer.Pump()) {
            const int64_t pos = GetPosition(source);
            if (pos - lastReported > step) {
                lastReported = pos;
                if (size > 0) SendProgress(progress, pacer.Percent(pos), ProgressCode::Step);
            }
        }
    }
    // The search only moves forward, so the marks arrived sorted (the list
    // refuses any other order).
    marks.AppendSentinel(size);
    SendProgress(progress, 100, ProgressCode::EndPhase);
}

int FindCentralEntryByName(const std::vector<uint8_t>& name, const TCentralEntryList& centrals) {
    for (size_t i = 0; i < centrals.size(); ++i) {
        const auto& c = *centrals[i];
        if (c.NameLength == name.size() && c.Name == name) return static_cast<int>(i);
    }
    return -1;
}

int64_t FindSignatureAtOrAfter(const TSignatureMarkList& marks, int64_t position) {
    return marks.FindAtOrAfter(position);
}

int CompareSignatureMarks(const TSignatureMark& a, const TSignatureMark& b) {
    return a.Position < b.Position ? -1 : a.Position > b.Position ? 1 : 0;
}

namespace {
template <typename R>
void FillZeros(TLocalEntry& e, const R& from) {
    if (e.CompressedSize == 0 && from.CompressedSize != 0) e.CompressedSize = from.CompressedSize;
    if (e.UncompressedSize == 0 && from.UncompressedSize != 0) e.UncompressedSize = from.UncompressedSize;
    if (e.Crc32 == 0 && from.Crc32 != 0) e.Crc32 = from.Crc32;
}
}  // namespace

void CrossCheckLocalEntry(TLocalEntry& entry, const TCentralEntryList* centrals, const TSignatureMarkList* marks,
                          int64_t dataStart) {
    // The central record of the same name comes first: its values are the
    // ones the archive's writer stored once the data was known. What it
    // says of the entry's origin (system, attributes, comment) is kept.
    if (centrals) {
        int i = FindCentralEntryByName(entry.Name, *centrals);
        if (i >= 0) {
            const TCentralEntry& central = *(*centrals)[static_cast<size_t>(i)];
            FillZeros(entry, central);
            entry.TakeCentralAttributes(central);
        }
    }
    // Then the first signature after the data start: what it is tells where
    // the data ends and whether a descriptor stands in front of it. A ZIP64
    // entry's descriptor has 8-byte sizes.
    if (!marks) return;
    const int64_t m = FindSignatureAtOrAfter(*marks, dataStart);
    if (m < 0) return;
    const TSignatureMark mark = marks->At(static_cast<size_t>(m), entry.Zip64);
    const int64_t d = mark.Position - dataStart;
    if (d <= 0) return;
    const bool streamed = (entry.Flags & kFlagDataDescriptor) != 0;
    const int64_t descriptorSize = static_cast<int64_t>(entry.Zip64 ? kDataDescriptor64Size : kDataDescriptorSize);
    if (mark.Signature == kDataDescriptorSig) {
        // A data descriptor after the data: a streamed entry takes its
        // values, and a compressed size still unknown is the distance to it.
        if (streamed) FillZeros(entry, mark);
        if (entry.CompressedSize == 0) entry.CompressedSize = static_cast<uint64_t>(d);
    } else if ((mark.Signature == kLocalHeaderSig || mark.Signature == kCentralHeaderSig) && streamed) {
        // The data ends where the descriptor without signature in front of
        // the next header begins.
        FillZeros(entry, mark);
        if (entry.CompressedSize == 0)
            entry.CompressedSize = static_cast<uint64_t>(d <= descriptorSize ? d : d - descriptorSize);
    } else if (entry.CompressedSize == 0) {
        // Any other signature (or a header after an entry that is not
        // streamed): a compressed size still unknown is the distance to it.
        entry.CompressedSize = static_cast<uint64_t>(d);
    }
}

}  // namespace qm::zip
