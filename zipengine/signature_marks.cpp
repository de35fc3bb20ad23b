#include "zipengine/signature_marks.h"

#include <algorithm>
#include <stdexcept>

#include "zipengine/messages.h"
#include "zipengine/zip_layout.h"

namespace qm::zip {

namespace {

// The kind of signature travels in two bits; the order is the code.
constexpr uint32_t kCodedSignatures[] = {kDataDescriptorSig, kLocalHeaderSig, kCentralHeaderSig, kEndOfCentralSig};

unsigned CodeOf(uint32_t signature) {
    for (unsigned c = 0; c < 4; ++c)
        if (kCodedSignatures[c] == signature) return c;
    throw std::logic_error(text::kNotCollectedSignature);
}

// Encoding of one mark: the first byte holds the code in bits 0-1, the low
// five bits of the distance in bits 2-6 and a continuation flag in bit 7;
// further bytes hold seven bits each, low first. Distances below 32 (the
// dense case that matters) take one byte; any 63-bit distance fits in ten.
constexpr size_t kMaxRecordBytes = 10;

size_t EncodeRecord(uint64_t delta, unsigned code, uint8_t (&out)[kMaxRecordBytes]) {
    size_t n = 0;
    uint8_t first = static_cast<uint8_t>(code | ((delta & 0x1F) << 2));
    delta >>= 5;
    out[n++] = static_cast<uint8_t>(first | (delta ? 0x80 : 0));
    while (delta) {
        uint8_t b = static_cast<uint8_t>(delta & 0x7F);
        delta >>= 7;
        out[n++] = static_cast<uint8_t>(b | (delta ? 0x80 : 0));
    }
    return n;
}

}  // namespace

void TSignatureMarkList::Append(uint32_t signature, int64_t position) {
    if (hasSentinel_) throw std::logic_error(text::kMarkAfterSentinel);
    if (position < (count_ ? last_ : 0)) throw std::logic_error(text::kMarkOutOfOrder);
    uint8_t record[kMaxRecordBytes];
    const size_t n = EncodeRecord(static_cast<uint64_t>(position - last_), CodeOf(signature), record);
    if (count_ % kIndexStep == 0) index_.PushBack({position, bytes_.Size()});
    for (size_t i = 0; i < n; ++i) bytes_.PushBack(record[i]);
    last_ = position;
    ++count_;
}

void TSignatureMarkList::AppendSentinel(int64_t sourceSize) {
    if (hasSentinel_) throw std::logic_error(text::kSecondSentinel);
    // After every stored mark at or before it, as the stable sort of a list
    // that ends with it would place it.
    sentinelIndex_ = sourceSize == INT64_MAX ? count_ : LowerBound(sourceSize + 1);
    sentinelPosition_ = sourceSize;
    hasSentinel_ = true;
}

TSignatureMarkList::TCursor TSignatureMarkList::GroupStart(size_t group) const {
    const TIndexEntry& head = index_[group];
    TCursor c{head.offset, 0, 0};
    Next(c);  // its distance is already in the index
    c.position = head.position;
    return c;
}

void TSignatureMarkList::Next(TCursor& c) const {
    uint8_t b = bytes_[c.offset++];
    c.code = b & 3;
    uint64_t delta = (b >> 2) & 0x1F;
    for (unsigned shift = 5; b & 0x80; shift += 7) {
        b = bytes_[c.offset++];
        delta |= static_cast<uint64_t>(b & 0x7F) << shift;
    }
    c.position += static_cast<int64_t>(delta);
}

size_t TSignatureMarkList::LowerBound(int64_t position) const {
    // Onwards from the hint when the answer lies a few marks after it.
    if (hintIndex_ < count_ && hint_.position < position) {
        TCursor c = hint_;
        const size_t stop = std::min(hintIndex_ + kIndexStep, count_);
        size_t j = hintIndex_ + 1;
        for (; j < stop; ++j) {
            Next(c);
            if (c.position >= position) {
                Remember(j, c);
                return j;
            }
        }
        if (j == count_) return count_;
    }
    // The first index entry at or after position; the answer lies in the
    // group before it, or is that entry's mark.
    size_t lo = 0, hi = index_.Size();
    while (lo < hi) {
        size_t mid = lo + (hi - lo) / 2;
        if (index_[mid].position < position)
            lo = mid + 1;
        else
            hi = mid;
    }
    if (lo == 0) return 0;
    const size_t end = std::min(lo * kIndexStep, count_);
    TCursor c = GroupStart(lo - 1);
    for (size_t j = (lo - 1) * kIndexStep + 1; j < end; ++j) {
        Next(c);
        if (c.position >= position) {
            Remember(j, c);
            return j;
        }
    }
    return end;
}

TSignatureMarkList::TCursor TSignatureMarkList::CursorAt(size_t j) const {
    if (j == hintIndex_) return hint_;
    TCursor c = GroupStart(j / kIndexStep);
    for (size_t k = j % kIndexStep; k > 0; --k) Next(c);
    Remember(j, c);
    return c;
}

int64_t TSignatureMarkList::FindAtOrAfter(int64_t position) const {
    const size_t j = LowerBound(position);
    if (!hasSentinel_) return j < count_ ? static_cast<int64_t>(j) : -1;
    // Stored marks from sentinelIndex_ on come after the sentinel.
    if (position <= sentinelPosition_) return static_cast<int64_t>(j);
    return j < count_ ? static_cast<int64_t>(j + 1) : -1;
}

TSignatureMark TSignatureMarkList::At(size_t i, bool wide) const {
    if (i >= Size()) throw std::out_of_range(text::kMarkIndexOutOfRange);
    TSignatureMark mark;
    if (hasSentinel_ && i == sentinelIndex_) {
        mark.Position = sentinelPosition_;
        return mark;
    }
    const size_t j = hasSentinel_ && i > sentinelIndex_ ? i - 1 : i;
    const TCursor c = CursorAt(j);
    mark.Position = c.position;
    mark.Signature = kCodedSignatures[c.code];
    ReadValues(mark, wide);
    return mark;
}

void TSignatureMarkList::ReadValues(TSignatureMark& mark, bool wide) const {
    if (!reader_) return;
    // A descriptor signature is followed by its values; any other signature
    // may have a descriptor without signature in front of it. The classic
    // descriptor holds three 4-byte values, a ZIP64 one a 4-byte CRC-32 and
    // two 8-byte sizes.
    const int64_t span = static_cast<int64_t>(wide ? kDataDescriptor64Size : kDataDescriptorSize);
    const int64_t p = mark.Position;
    const int64_t first = mark.Signature == kDataDescriptorSig ? p + 4 : p - span;  // of the values
    const int64_t from = std::max<int64_t>(0, first);
    uint8_t bytes[kDataDescriptor64Size];
    const int64_t got = reader_(bytes, static_cast<size_t>(first + span - from), from);
    // Each value only when all its bytes were there.
    auto has = [&](int64_t at, int64_t width) { return at >= from && at + width <= from + got; };
    const int64_t sizeWidth = wide ? 8 : 4;
    const int64_t compressedAt = first + 4;
    const int64_t uncompressedAt = compressedAt + sizeWidth;
    auto size = [&](int64_t at) { return wide ? GetU64(bytes + (at - from)) : GetU32(bytes + (at - from)); };
    if (has(first, 4)) mark.Crc32 = GetU32(bytes + (first - from));
    if (has(compressedAt, sizeWidth)) mark.CompressedSize = size(compressedAt);
    if (has(uncompressedAt, sizeWidth)) mark.UncompressedSize = size(uncompressedAt);
}

}  // namespace qm::zip
