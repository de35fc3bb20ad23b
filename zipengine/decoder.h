// One streaming interface for every ZIP compression method we decode.
//
// The verifier (checking an entry while repairing) and the self-extractor
// (writing an entry to disk) both drive the same decoders through this
// header. Input is pulled from a ByteSource, output is pushed into a
// ByteSink; the decoder reports how much input it actually used (not what
// it merely read ahead) and how much output it produced, also when it stops
// on damaged data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

struct z_stream_s;

namespace qm::zip {

// Where compressed bytes come from. Read returns the number of bytes placed
// in buf (0 .. count); 0 means the input is exhausted.
class ByteSource {
public:
    virtual ~ByteSource() = default;
    virtual size_t Read(uint8_t* buf, size_t count) = 0;
};

// Where decoded bytes go. Put returns false when the bytes could not be
// stored (a full disk); the decoder then stops with WriteFailed.
class ByteSink {
public:
    virtual ~ByteSink() = default;
    virtual bool Put(const uint8_t* data, size_t count) = 0;
};

// Keeps the CRC-32 (ZIP polynomial) and count of everything passed through,
// forwarding to another sink when one is given (none: size-only mode).
class Crc32Sink final : public ByteSink {
public:
    explicit Crc32Sink(ByteSink* next = nullptr) : next_(next) {}
    bool Put(const uint8_t* data, size_t count) override;
    uint32_t Crc() const { return crc_; }
    uint64_t Count() const { return count_; }

private:
    ByteSink* next_;    // forwarded to; nullptr to only count and checksum
    uint32_t crc_ = 0;  // running CRC-32 of all bytes put so far
    uint64_t count_ = 0;
};

enum class DecodeStatus {
    Done,           // reached the method's end of data without error
    NeedMoreInput,  // input ran out before the end of data
    BadData,        // the compressed data is invalid
    WriteFailed,    // the sink refused bytes
    NotSupported,   // a method we do not decode (7, 10)
    InvalidMethod,  // the other numbers not decoded: "Invalid compress method"
};

struct DecodeParams {
    uint16_t method = 0;            // ZIP compression method field
    uint16_t flags = 0;             // general purpose bit flag (implode uses bits 1 and 2)
    uint64_t compressedSize = 0;    // bytes of compressed data available to the decoder
    uint64_t uncompressedSize = 0;  // declared size; ends Reduce and Implode output
};

struct DecodeResult {
    DecodeStatus status = DecodeStatus::NotSupported;
    uint64_t consumed = 0;  // compressed bytes the decoder used when it stopped
    uint64_t produced = 0;  // bytes pushed into the sink when it stopped
};

// What the decoders reuse from one entry to the next: large blocks
// allocated afresh for every entry cost page faults that an archive of
// thousands of small entries pays each time, and setting up zlib's state
// costs such an archive more than decoding it. Owned by the decoder's
// caller (the run, or each worker of one) and never used by two decodes at
// once; the blocks and the state are made on first use.
class DecodeScratch {
public:
    enum class Block { StoredCopy, StreamInput, StreamOutput };

    DecodeScratch();
    ~DecodeScratch();
    DecodeScratch(const DecodeScratch&) = delete;
    DecodeScratch& operator=(const DecodeScratch&) = delete;

    // The block `which` of size bytes; one block is always asked for with
    // the same size.
    uint8_t* BlockOf(Block which, size_t size);
    // The inflate state ready for a new raw deflate stream (no zlib header
    // or trailer, 32 KiB window), or nullptr when zlib could not get memory.
    z_stream_s* FreshInflater();

private:
    std::unique_ptr<uint8_t[]> blocks_[3];  // by Block
    std::unique_ptr<z_stream_s> inflater_;
    bool inflaterReady_ = false;  // inflater_ initialised, to be reset for the next stream
};

// Decodes one entry's data. Never throws on bad input; reads at most
// params.compressedSize bytes from src.
DecodeResult DecodeEntryData(const DecodeParams& params, ByteSource& src, ByteSink& sink, DecodeScratch& scratch);
// The same with a scratch for this one call (tests, fuzzing, single entries).
DecodeResult DecodeEntryData(const DecodeParams& params, ByteSource& src, ByteSink& sink);

// Whether DecodeEntryData can decode this method at all.
bool IsDecodableMethod(uint16_t method);

// The oldest "version needed to extract" (10 × major + minor) that knows
// the method: 10 for stored data and the legacy methods, 20 Deflate, 21
// Deflate64, 25 PKWARE DCL Implode, 46 BZip2, 51 AES, 63 LZMA and the
// methods numbered from 93 (Zstandard, XZ, JPEG, WavPack, PPMd).
unsigned MethodVersionNeeded(uint16_t method);

// What an extractor built on these decoders (the self-extractor) reads:
// the newest "version needed to extract" it accepts for an entry of the
// method (4.5, ZIP64, or what the method itself needs, whichever is newer),
// and whether it takes the sizes (beyond 4 GiB only stored data, and
// Deflate's output). Together with IsDecodableMethod, the rules that
// decide before any data is read whether an entry can be extracted.
unsigned ExtractableVersion(uint16_t method);
bool ExtractableSizes(uint16_t method, uint64_t compressedSize, uint64_t uncompressedSize);

// The method's name for messages: "PPMd, method 98", "method 200".
std::string MethodText(uint16_t method);

}  // namespace qm::zip
