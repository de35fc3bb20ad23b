/*
 * Builds in-memory input for the decoders and captures what they make of it. A raw archive goes
 * through ReadLocalEntries, which cuts it into entries; Decode then feeds an entry's compressed
 * bytes through a MemorySource into a Crc32Sink wrapped around a VectorSink, and gathers result,
 * output and checksum in a DecodeRun. BitWriter is the other way to get input, for streams
 * assembled bit by bit.
 */
#include "decoder_test_support.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "tests/support/test_support.h"

namespace qm::zip::test {

size_t MemorySource::Read(uint8_t* buf, size_t count) {
    // The smallest of request, chunk and remaining bytes wins, so a drained source returns 0.
    size_t n = std::min({count, chunk_, data_.size() - pos_});
    if (n > 0) std::memcpy(buf, data_.data() + pos_, n);
    pos_ += n;
    return n;
}

bool VectorSink::Put(const uint8_t* data, size_t count) {
    ++puts_;
    // A block is taken whole or not at all: with capacity 10000, a first block of 16384 bytes
    // leaves data_ empty.
    if (data_.size() + count > capacity_) return false;
    data_.insert(data_.end(), data, data + count);
    return true;
}

void BitWriter::Put(uint32_t value, unsigned bits) {
    for (unsigned i = 0; i < bits; ++i) {
        acc_ |= ((value >> i) & 1u) << count_;
        if (++count_ == 8) {
            out_.push_back(static_cast<uint8_t>(acc_));
            acc_ = 0;
            count_ = 0;
        }
    }
}

void BitWriter::PutInvertedCode(uint32_t code, unsigned bits) {
    // Code 110 in 3 bits goes out as 0, 0, 1.
    for (unsigned i = bits; i-- > 0;) Put(((code >> i) & 1u) ^ 1u, 1);
}

Bytes BitWriter::Finish() {
    if (count_ > 0) out_.push_back(static_cast<uint8_t>(acc_));
    acc_ = 0;
    count_ = 0;
    // Moving out_ away and clearing the accumulator leaves the writer empty, ready for another
    // stream.
    return std::move(out_);
}

namespace {

uint16_t Le16(const Bytes& b, size_t at) { return static_cast<uint16_t>(b[at] | b[at + 1] << 8); }
uint32_t Le32(const Bytes& b, size_t at) { return Le16(b, at) | static_cast<uint32_t>(Le16(b, at + 2)) << 16; }

}  // namespace

std::vector<LocalEntry> ReadLocalEntries(const Bytes& archive) {
    constexpr size_t kFixedSize = 30;  // local header before name and extra field
    std::vector<LocalEntry> entries;
    size_t at = 0;
    // The size test comes first, so the signature and every fixed field below lie inside the
    // archive.
    while (at + kFixedSize <= archive.size() && Le32(archive, at) == 0x04034b50) {
        LocalEntry e;
        e.flags = Le16(archive, at + 6);
        e.method = Le16(archive, at + 8);
        e.crc = Le32(archive, at + 14);
        e.compressedSize = Le32(archive, at + 18);
        e.uncompressedSize = Le32(archive, at + 22);
        size_t nameLen = Le16(archive, at + 26);
        size_t extraLen = Le16(archive, at + 28);
        size_t data = at + kFixedSize + nameLen + extraLen;
        if ((e.flags & 0x0008) != 0) throw std::runtime_error("data descriptor: sizes not in the local header");
        // data already counts name and extra field, so this one check covers both copies below.
        if (data + e.compressedSize > archive.size()) throw std::runtime_error("entry runs past the archive");
        e.name.assign(archive.begin() + at + kFixedSize, archive.begin() + at + kFixedSize + nameLen);
        e.data.assign(archive.begin() + data, archive.begin() + data + e.compressedSize);
        entries.push_back(std::move(e));
        at = data + entries.back().compressedSize;
    }
    return entries;
}

std::string FixturePath(const std::string& name) { return qm::test::FixturesDir() + "/" + name; }

DecodeRun Decode(const DecodeParams& params, const Bytes& input, size_t chunk) {
    MemorySource src(input, chunk);
    VectorSink out;
    Crc32Sink sink(&out);
    DecodeRun run;
    run.result = DecodeEntryData(params, src, sink);
    run.output = out.Data();
    run.crc = sink.Crc();
    run.delivered = src.Delivered();
    return run;
}

DecodeRun Decode(const LocalEntry& entry, size_t chunk) {
    DecodeParams p;
    p.method = entry.method;
    p.flags = entry.flags;
    p.compressedSize = entry.compressedSize;
    p.uncompressedSize = entry.uncompressedSize;
    return Decode(p, entry.data, chunk);
}

}  // namespace qm::zip::test
