#include "zipengine/central_collect.h"

#include <algorithm>
#include <cstring>

#include "platform/clock.h"
#include "platform/errors.h"
#include "platform/os_file.h"

namespace qm::zip {

namespace {

constexpr uint64_t kPumpIntervalMs = 200;
constexpr int64_t kScanChunk = 64 * 1024;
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
    // 1.
    marks = TSignatureMarkList(PositionalReader(source));
    const int64_t size = GetSize(source);
    SetPosition(source, 0);
    const int64_t step = size / 100;
    int64_t lastReported = 0;
    uint64_t tick = platform::TickCountMs();
    for (;;) {
        // 2.
        if (host.AbortRequested()) break;
        ScanResult r = source.FindSignature(kCollectedSignatures, 4, kScanChunk);
        if (r == ScanResult::EndOfData) break;
        if (r == ScanResult::Found) {
            // 4. The values next to the signature are read when the mark
            // is looked at.
            const int64_t p = GetPosition(source);
            const uint32_t signature = ReadU32At(source, p);
            SetPosition(source, p + 4);
            marks.Append(signature, p);
            // 5.
            if (signature == kCentralHeaderSig && !ReadCentralRecord(source, p, centrals)) break;
        }
        // 7.
        uint64_t now = platform::TickCountMs();
        if (now - tick > kPumpIntervalMs) {
            tick = now;
            host.ProcessMessages();
            int64_t pos = GetPosition(source);
            if (pos - lastReported > step) {
                lastReported = pos;
                if (progress && size > 0)
                    progress(static_cast<uint8_t>(std::min<int64_t>(100, (pos * 200 / size + 1) / 2)), 2);
            }
        }
    }
    // 8. The search only moves forward, so the marks arrived sorted (the
    // list refuses any other order).
    marks.AppendSentinel(size);
    if (progress) progress(100, 3);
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
    // 1.
    if (centrals) {
        int i = FindCentralEntryByName(entry.Name, *centrals);
        if (i >= 0) FillZeros(entry, *(*centrals)[static_cast<size_t>(i)]);
    }
    // 2.
    if (!marks) return;
    const int64_t m = FindSignatureAtOrAfter(*marks, dataStart);
    if (m < 0) return;
    const TSignatureMark mark = marks->At(static_cast<size_t>(m));
    const int64_t d = mark.Position - dataStart;
    if (d <= 0) return;
    const bool streamed = (entry.Flags & kFlagDataDescriptor) != 0;
    if (mark.Signature == kDataDescriptorSig) {
        // 3.
        if (streamed) FillZeros(entry, mark);
        if (entry.CompressedSize == 0) entry.CompressedSize = static_cast<uint32_t>(d);
    } else if ((mark.Signature == kLocalHeaderSig || mark.Signature == kCentralHeaderSig) && streamed) {
        // 4. The data ends where the 12-byte descriptor without signature in
        // front of the next header begins.
        FillZeros(entry, mark);
        if (entry.CompressedSize == 0) entry.CompressedSize = static_cast<uint32_t>(d <= 12 ? d : d - 12);
    } else if (entry.CompressedSize == 0) {
        // 5.
        entry.CompressedSize = static_cast<uint32_t>(d);
    }
}

}  // namespace qm::zip
