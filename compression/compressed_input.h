// Reading a compressed TAR archive: what the four readers share.
//
// A reader takes the compressed bytes of a file (through the file-system
// seam, from a start offset to the file's size taken at the start) and
// pushes the decompressed bytes into a sink. Where the compression is
// damaged it reads on at the next point the format lets a decoder start
// again (a gzip member, a bzip2 block, an xz stream, a zstd frame) and notes
// the compressed span it passed over; the bytes lost with it are simply
// missing from the output, which the TAR scan bridges as it bridges junk.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/file_system.h"

namespace qm::compression {

enum class Kind { Gzip, Bzip2, Xz, Zstd };

// "gzip", "bzip2", "xz", "zstd": the names the log and the report use.
const char* KindName(Kind kind);

// Compressed bytes passed over: where they lie in the compressed file, and
// how much output had been produced when they were met. A decoder notices
// damage only some way after it: the output from suspectFrom (where the
// failed member, stream or frame began) to outputOffset came from it and
// holds no check; a bzip2 block is dropped whole, so there it is empty.
struct SkippedSpan {
    uint64_t offset = 0;
    uint64_t length = 0;
    uint64_t outputOffset = 0;
    uint64_t suspectFrom = 0;
    std::string reason;  // what the decoder found there, in a few words
    // Output is missing at outputOffset (false: the output goes on whole,
    // as after a gzip member whose CRC alone failed).
    bool broken = true;
};

// Where decompressed bytes go. Put returns false when they could not be
// stored (a full disk): the reader stops with WriteFailed.
class OutputSink {
public:
    virtual ~OutputSink() = default;
    virtual bool Put(const uint8_t* data, size_t count) = 0;
};

enum class ReadStatus {
    Done,         // read to the end of the file; spans may have been skipped
    Stopped,      // the stop query said so
    ReadFailed,   // the file could not be read (errno kept in `error`)
    WriteFailed,  // the sink refused bytes
};

// Output bytes [from, to) that a checksum of the compression vouched for.
struct VerifiedSpan {
    uint64_t from = 0;
    uint64_t to = 0;
};

struct ReadResult {
    ReadStatus status = ReadStatus::Done;
    uint64_t produced = 0;  // decompressed bytes put into the sink
    uint64_t streams = 0;   // members, streams, frames or blocks decoded whole
    bool endSeen = false;   // the last decoded stream ended as its format ends one
    std::vector<SkippedSpan> skipped;
    // In increasing order, touching spans joined: a gzip member whose CRC
    // held, a bzip2 block, an xz stream with a check, a zstd frame with a
    // checksum.
    std::vector<VerifiedSpan> verified;
    int error = 0;  // errno of a failed read

    // The compressed bytes [from, to) passed over (none when to <= from),
    // met with the output as far as it now goes.
    void Skipped(uint64_t from, uint64_t to, uint64_t suspectFrom, std::string reason, bool broken = true) {
        skipped.push_back(
            SkippedSpan{from, to > from ? to - from : 0, produced, suspectFrom, std::move(reason), broken});
    }

    void Verified(uint64_t from, uint64_t to) {
        if (to <= from) return;
        if (!verified.empty() && verified.back().to == from)
            verified.back().to = to;
        else
            verified.push_back({from, to});
    }
};

struct ReadRequest {
    platform::FileSystem* files = &platform::SystemFiles();
    int handle = -1;
    uint64_t start = 0;  // the first byte of the compressed stream (junk before it is not read)
    uint64_t size = 0;   // the file's size at the start of the run
    // Asked between chunks of input; true ends the read with Stopped.
    std::function<bool()> stopRequested;
    // Told the compressed offset reached, between chunks.
    std::function<void(uint64_t)> progress;
};

// Reads the compressed file through the request, in chunks; the position
// is the reader's own.
class CompressedFile {
public:
    explicit CompressedFile(const ReadRequest& request) : request_(request) {}

    // Up to count bytes at offset (never past the size taken at the start);
    // -1 with errno on failure.
    int64_t ReadAt(uint8_t* buffer, size_t count, uint64_t offset) const;
    uint64_t Size() const { return request_.size; }
    uint64_t Start() const { return request_.start; }
    bool StopRequested() const { return request_.stopRequested && request_.stopRequested(); }
    void Progress(uint64_t offset) const {
        if (request_.progress) request_.progress(offset);
    }

private:
    const ReadRequest& request_;
};

// A window of the compressed file, loaded at any offset: the readers'
// input buffer.
class InputWindow {
public:
    explicit InputWindow(const CompressedFile& file, size_t capacity = size_t{1} << 20)
        : file_(file), bytes_(capacity) {}

    // Loads the window to start at offset; false when the read failed
    // (errno then in Error()). At the end of the file Count() is 0.
    bool LoadAt(uint64_t offset);
    const uint8_t* Data() const { return bytes_.data(); }
    size_t Count() const { return count_; }
    uint64_t Base() const { return base_; }
    int Error() const { return error_; }
    const CompressedFile& File() const { return file_; }

private:
    const CompressedFile& file_;
    std::vector<uint8_t> bytes_;
    size_t count_ = 0;
    uint64_t base_ = 0;
    int error_ = 0;
};

// The first offset at or after `from` where the bytes magic[0..length)
// stand, or nothing (also when the file cannot be read).
std::optional<uint64_t> FindMagic(const CompressedFile& file, uint64_t from, const uint8_t* magic, size_t length);

// The readers, one per format.
ReadResult ReadGzip(const ReadRequest& request, OutputSink& sink);
ReadResult ReadBzip2(const ReadRequest& request, OutputSink& sink);
ReadResult ReadXz(const ReadRequest& request, OutputSink& sink);
ReadResult ReadZstd(const ReadRequest& request, OutputSink& sink);
ReadResult ReadCompressed(Kind kind, const ReadRequest& request, OutputSink& sink);

}  // namespace qm::compression
