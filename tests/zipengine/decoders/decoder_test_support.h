// Helpers for the decoder tests: in-memory source and sinks, a bit writer
// for hand-made streams, and the fixture archives' local entries. Folders,
// files and peers come from the shared tests/support helpers.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/test_support.h"
#include "zipengine/decoder.h"

namespace qm::zip::test {

using Bytes = std::vector<uint8_t>;

// Serves bytes from memory, at most `chunk` per Read, and records how many
// were asked for and handed out so tests can check the decoder's reads.
class MemorySource final : public ByteSource {
public:
    explicit MemorySource(Bytes data, size_t chunk = SIZE_MAX) : data_(std::move(data)), chunk_(chunk) {}
    size_t Read(uint8_t* buf, size_t count) override;
    uint64_t Delivered() const { return pos_; }

private:
    Bytes data_;
    size_t chunk_;    // most bytes handed out per Read
    size_t pos_ = 0;  // next byte to hand out
};

// Keeps every byte; refuses everything once `capacity` bytes are stored.
class VectorSink final : public ByteSink {
public:
    explicit VectorSink(size_t capacity = SIZE_MAX) : capacity_(capacity) {}
    bool Put(const uint8_t* data, size_t count) override;
    const Bytes& Data() const { return data_; }
    size_t Puts() const { return puts_; }

private:
    Bytes data_;
    size_t capacity_;
    size_t puts_ = 0;  // Put calls, accepted or not
};

// LSB-first bit writer, the packing of the legacy methods.
class BitWriter {
public:
    void Put(uint32_t value, unsigned bits);             // value's low bits, lowest first
    void PutInvertedCode(uint32_t code, unsigned bits);  // Implode: code MSB first, each bit inverted
    Bytes Finish();                                      // pads the last byte with zeros

private:
    Bytes out_;
    uint32_t acc_ = 0;
    unsigned count_ = 0;
};

// One entry of an archive found by walking its local headers.
struct LocalEntry {
    std::string name;
    uint16_t method = 0;
    uint16_t flags = 0;
    uint32_t crc = 0;
    uint32_t compressedSize = 0;
    uint32_t uncompressedSize = 0;
    Bytes data;  // the compressed data
};

// Walks the local headers from offset 0. Sizes must be in the local headers
// (no data descriptors); stops at the first non-local-header signature.
std::vector<LocalEntry> ReadLocalEntries(const Bytes& archive);

// Path of a file in the shared fixtures folder.
std::string FixturePath(const std::string& name);

using qm::test::Crc32Of;

struct DecodeRun {
    DecodeResult result;
    Bytes output;
    uint32_t crc = 0;        // of the output
    uint64_t delivered = 0;  // bytes the source handed out
};

// Decodes `input` with the given parameters; chunk limits each source Read.
DecodeRun Decode(const DecodeParams& params, const Bytes& input, size_t chunk = SIZE_MAX);
DecodeRun Decode(const LocalEntry& entry, size_t chunk = SIZE_MAX);

}  // namespace qm::zip::test
