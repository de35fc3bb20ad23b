#include "cab_folder.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "cab_mspack.h"
#include "cab_records.h"
#include "messages.h"
#include "platform/text_format.h"

namespace qm::cab {

namespace {

constexpr uint64_t kUnknownOffset = UINT64_MAX;

const char* MethodName(uint16_t method) {
    switch (method) {
        case layout::kCompressionNone: return "stored";
        case layout::kCompressionMszip: return "MSZIP";
        case layout::kCompressionQuantum: return "Quantum";
        case layout::kCompressionLzx: return "LZX";
        default: return "unknown";
    }
}

// One block's header and data as read from the source.
struct RawBlock {
    uint64_t position = 0;
    uint32_t checksum = 0;
    uint16_t compressedSize = 0;
    uint16_t uncompressedSize = 0;
    bool sizesPlausible = false;  // the sizes are within the limits and the data within the region
    bool checksumGood = false;    // matches, or the block carries none
    uint64_t next = 0;            // position after the block
};

bool ReadRawBlock(CSource& source, uint64_t position, uint8_t reserve, uint64_t regionEnd, std::vector<uint8_t>& data,
                  RawBlock& block) {
    using namespace layout;
    uint8_t header[kDataHeaderSize];
    block = RawBlock{};
    block.position = position;
    if (position + kDataHeaderSize + reserve > regionEnd) return false;
    if (source.ReadAt(position, header, sizeof header) != sizeof header) return false;
    block.checksum = Get32(header + kDataChecksum);
    block.compressedSize = Get16(header + kDataCompressedSize);
    block.uncompressedSize = Get16(header + kDataUncompressedSize);
    block.next = position + kDataHeaderSize + reserve + block.compressedSize;
    block.sizesPlausible = block.compressedSize > 0 && block.compressedSize <= kMaxCompressedBlock &&
                           block.uncompressedSize > 0 && block.uncompressedSize <= kMaxUncompressedBlock &&
                           block.next <= regionEnd;
    if (!block.sizesPlausible) return false;
    data.resize(block.compressedSize);
    source.ReadAt(position + kDataHeaderSize + reserve, data.data(), block.compressedSize);
    block.checksumGood = block.checksum == 0 || BlockChecksum(header, data.data(), data.size()) == block.checksum;
    return true;
}

// The form every block of a method has, before any decoding.
bool MethodForm(uint16_t method, const RawBlock& block, const uint8_t* data) {
    if (method == layout::kCompressionNone) return block.compressedSize == block.uncompressedSize;
    if (method == layout::kCompressionMszip)
        return block.compressedSize > 2 && std::memcmp(data, layout::kMszipSignature, 2) == 0;
    return true;
}

// MSZIP: each block is "CK" and a raw Deflate stream that may refer to
// the 32 KiB of data before it.
class CMszipDecoder {
public:
    CMszipDecoder() {
        std::memset(&stream_, 0, sizeof stream_);
        if (inflateInit2(&stream_, -MAX_WBITS) != Z_OK) throw std::bad_alloc();
        window_.reserve(layout::kMaxUncompressedBlock);
    }
    ~CMszipDecoder() { inflateEnd(&stream_); }
    CMszipDecoder(const CMszipDecoder&) = delete;
    CMszipDecoder& operator=(const CMszipDecoder&) = delete;

    void Forget() { window_.clear(); }

    // Decodes into out (expected bytes); false, with the dictionary
    // unchanged, when the data does not give exactly that.
    bool Decode(const uint8_t* in, size_t size, uint8_t* out, size_t expected) {
        if (size < 2 || std::memcmp(in, layout::kMszipSignature, 2) != 0) return false;
        inflateReset(&stream_);
        if (!window_.empty() &&
            inflateSetDictionary(&stream_, window_.data(), static_cast<uInt>(window_.size())) != Z_OK)
            return false;
        stream_.next_in = const_cast<Bytef*>(in + 2);
        stream_.avail_in = static_cast<uInt>(size - 2);
        stream_.next_out = out;
        stream_.avail_out = static_cast<uInt>(expected);
        const int result = inflate(&stream_, Z_FINISH);
        const size_t produced = expected - stream_.avail_out;
        // A block may also end without the last-block mark, its data used
        // up exactly when the expected size is reached.
        const bool ended = result == Z_STREAM_END || (result == Z_BUF_ERROR && stream_.avail_in == 0);
        if (!ended || produced != expected) return false;
        // The dictionary for the next block: the last 32 KiB of data.
        const size_t keep = std::min(window_.size(), layout::kMaxUncompressedBlock - expected);
        window_.erase(window_.begin(), window_.end() - static_cast<std::ptrdiff_t>(keep));
        window_.insert(window_.end(), out, out + expected);
        return true;
    }

    // Decodes a block without the data before it: true when the block
    // does not refer to it. The dictionary goes on as a decoder that
    // carried it would have it.
    bool DecodeAlone(const uint8_t* in, size_t size, uint8_t* out, size_t expected) {
        std::vector<uint8_t> saved;
        saved.swap(window_);
        const bool alone = Decode(in, size, out, expected);
        if (alone) {
            const size_t keep = std::min(saved.size(), layout::kMaxUncompressedBlock - expected);
            window_.insert(window_.begin(), saved.end() - static_cast<std::ptrdiff_t>(keep), saved.end());
        } else {
            window_.swap(saved);
        }
        return alone;
    }

private:
    z_stream stream_;
    std::vector<uint8_t> window_;
};

}  // namespace

bool ProbeBlock(CSource& source, uint64_t position, uint8_t reserve, uint64_t regionEnd, int method,
                uint16_t* guessed) {
    using namespace layout;
    uint8_t header[kDataHeaderSize];
    if (position + kDataHeaderSize + reserve > regionEnd) return false;
    if (source.ReadAt(position, header, sizeof header) != sizeof header) return false;
    const uint32_t checksum = Get32(header + kDataChecksum);
    const uint16_t compressed = Get16(header + kDataCompressedSize);
    const uint16_t uncompressed = Get16(header + kDataUncompressedSize);
    if (checksum == 0 || compressed == 0 || compressed > kMaxCompressedBlock || uncompressed == 0 ||
        uncompressed > kMaxUncompressedBlock || position + kDataHeaderSize + reserve + compressed > regionEnd)
        return false;
    // The method's form first: cheap, and it turns away nearly every
    // position before the checksum is computed.
    const uint64_t dataAt = position + kDataHeaderSize + reserve;
    const bool looksMszip = source.ByteAt(dataAt) == 'C' && source.ByteAt(dataAt + 1) == 'K';
    uint16_t kind = 0;
    if (method < 0) {
        if (looksMszip)
            kind = kCompressionMszip;
        else if (compressed == uncompressed)
            kind = kCompressionNone;
        else
            return false;
    } else {
        kind = static_cast<uint16_t>(method);
        if (kind == kCompressionNone && compressed != uncompressed) return false;
        if (kind == kCompressionMszip && !looksMszip) return false;
    }
    std::vector<uint8_t> data(compressed);
    source.ReadAt(dataAt, data.data(), compressed);
    if (BlockChecksum(header, data.data(), data.size()) != checksum) return false;
    if (guessed != nullptr) *guessed = kind;
    return true;
}

uint64_t SearchBlock(CSource& source, uint64_t from, uint8_t reserve, uint64_t regionEnd, int method,
                     const StopFunction& stop, uint16_t* guessed) {
    uint64_t nextStop = from;
    for (uint64_t at = from; at + layout::kDataHeaderSize <= regionEnd; ++at) {
        if (at >= nextStop) {
            if (stop && stop(at)) return kNotFound;
            nextStop = at + 65536;
        }
        if (ProbeBlock(source, at, reserve, regionEnd, method, guessed)) return at;
    }
    return kNotFound;
}

void WalkFolder(CSource& source, Folder& folder, const WalkLimits& limits, const LogFunction& log,
                const StopFunction& stop) {
    using namespace layout;
    folder.segments.clear();
    folder.intact = false;
    folder.decodedSize = 0;
    folder.dataEnd = folder.dataStart;
    const uint16_t method = folder.Method();
    const unsigned number = limits.number;
    if (method > kCompressionLzx) {
        log(Format(text::kMethodNotSupported, number, static_cast<unsigned>(method)));
        return;
    }
    if (folder.dataStart == 0) return;
    log(Format(text::kFolderMethod, number, MethodName(method), static_cast<unsigned>(folder.declaredBlocks),
               static_cast<unsigned long long>(folder.dataStart)));
    const bool mspack = method == kCompressionQuantum || method == kCompressionLzx;
    const uint8_t reserve = folder.dataReserve;
    const unsigned limit = limits.blockCountKnown ? folder.declaredBlocks : 65535u;

    CMszipDecoder mszip;
    std::vector<uint8_t> data, out(kMaxUncompressedBlock);
    uint64_t position = folder.dataStart;
    uint64_t offset = 0;  // in the folder's data, or kUnknownOffset after a gap of unknown size
    unsigned count = 0;   // blocks passed, good or skipped
    bool damaged = false;
    bool tainted = false;  // the dictionary holds data no checksum vouches for
    Segment segment;
    bool open = false;
    auto close = [&] {
        if (!open) return;
        folder.segments.push_back(std::move(segment));
        segment = Segment{};
        open = false;
    };

    while (count < limit && position < limits.regionEnd) {
        if (stop && stop(position)) break;
        RawBlock block;
        const bool read = ReadRawBlock(source, position, reserve, limits.regionEnd, data, block);
        bool good = read && (block.checksumGood || !mspack) && MethodForm(method, block, data.data());
        const char* reason = !read                 ? "its sizes are impossible"
                             : !block.checksumGood ? "checksum mismatch"
                                                   : "bad data";
        // A block whose checksum does not match is still used when it is
        // where the next block expects it and decodes to its size: its
        // files are written as they stand and reported unverified (the
        // bytes that changed cannot be told from the others).
        bool verified = good && block.checksumGood;
        if (good && !block.checksumGood) {
            good = count + 1 == limit || block.next == limits.regionEnd ||
                   ProbeBlock(source, block.next, reserve, limits.regionEnd, method);
        }
        if (good && !mspack) {
            if (method == kCompressionNone) {
                std::memcpy(out.data(), data.data(), data.size());
            } else if (tainted && verified &&
                       mszip.DecodeAlone(data.data(), data.size(), out.data(), block.uncompressedSize)) {
                if (block.uncompressedSize == kMaxUncompressedBlock) tainted = false;
            } else {
                good = mszip.Decode(data.data(), data.size(), out.data(), block.uncompressedSize);
                verified = verified && !tainted;
            }
            if (!good) reason = "the data does not decode";
        }
        if (good) {
            if (!open) {
                segment.start = offset;
                segment.fromFolderStart = count == 0;
                open = true;
            }
            if (!block.checksumGood)
                log(Format(text::kBlockUnverified, number, count + 1, static_cast<unsigned long long>(position)));
            if (!verified) {
                damaged = true;
                tainted = true;
                const uint64_t from = segment.end;
                if (!segment.unverified.empty() && segment.unverified.back().second == from)
                    segment.unverified.back().second = from + block.uncompressedSize;
                else
                    segment.unverified.emplace_back(from, from + block.uncompressedSize);
            }
            segment.blocks.push_back(Block{position, block.compressedSize, block.uncompressedSize});
            segment.end += block.uncompressedSize;  // length for now; made an offset when closed
            if (offset != kUnknownOffset) offset += block.uncompressedSize;
            position = block.next;
            folder.dataEnd = position;
            ++count;
            continue;
        }
        damaged = true;
        tainted = false;
        close();
        log(Format(text::kBlockBad, number, count + 1, static_cast<unsigned long long>(position), reason));
        // Later LZX and Quantum data depends on all that came before.
        if (mspack || !limits.searchAfterDamage) break;
        mszip.Forget();
        // A block whose sizes still make sense and after which the next
        // block follows is skipped with its size known.
        if (block.sizesPlausible && ProbeBlock(source, block.next, reserve, limits.regionEnd, method)) {
            if (offset != kUnknownOffset) offset += block.uncompressedSize;
            position = block.next;
            ++count;
            log(Format(text::kBlockResync, number, static_cast<unsigned long long>(position)));
            continue;
        }
        const uint64_t found = SearchBlock(source, position + 1, reserve, limits.regionEnd, method, stop);
        if (found == kNotFound) break;
        log(Format(text::kBlockResync, number, static_cast<unsigned long long>(found)));
        // Bytes lost inside this block: the next one comes early, and this
        // block's recorded size still tells how much data is missing.
        if (block.sizesPlausible && found <= block.next && offset != kUnknownOffset) {
            offset += block.uncompressedSize;
            ++count;
        } else {
            offset = kUnknownOffset;
        }
        position = found;
    }
    close();

    // Segments: lengths into offsets. One of unknown place is placed at the
    // end of the folder's data when it runs to the end.
    uint64_t knownEnd = 0;
    std::vector<Segment> placed;
    for (size_t i = 0; i < folder.segments.size(); ++i) {
        Segment& s = folder.segments[i];
        const uint64_t length = s.end;
        if (s.start == kUnknownOffset) {
            const bool last = i + 1 == folder.segments.size();
            const bool runsToEnd =
                s.blocks.back().uncompressedSize < kMaxUncompressedBlock || folder.dataEnd >= limits.regionEnd;
            if (!last || !runsToEnd || limits.expectedSize < length || limits.expectedSize - length < knownEnd)
                continue;
            s.start = limits.expectedSize - length;
        }
        s.end = s.start + length;
        for (auto& [from, to] : s.unverified) {
            from += s.start;
            to += s.start;
        }
        knownEnd = s.end;
        placed.push_back(std::move(s));
    }
    folder.segments = std::move(placed);

    if (mspack && !folder.segments.empty()) {
        Segment& first = folder.segments.front();
        const uint64_t decoded = DecodeWithMspack(source, folder, first, first.end, nullptr);
        if (decoded < first.end) {
            damaged = true;
            log(Format(text::kBlockBad, number, static_cast<unsigned>(first.blocks.size()),
                       static_cast<unsigned long long>(first.blocks.back().position), "the data does not decode"));
            first.end = decoded;
        }
        if (first.end == 0) folder.segments.clear();
    }
    for (const Segment& s : folder.segments) folder.decodedSize += s.end - s.start;
    // A folder of no blocks (one that holds only empty files) is intact
    // as it stands.
    folder.intact = !damaged && limits.blockCountKnown && count == folder.declaredBlocks &&
                    (folder.declaredBlocks == 0 || (folder.segments.size() == 1 && folder.segments[0].fromFolderStart &&
                                                    folder.segments[0].blocks.size() == folder.declaredBlocks));
    if (folder.intact)
        log(Format(text::kFolderIntact, number, static_cast<unsigned long long>(folder.decodedSize)));
    else
        log(Format(text::kFolderCut, number, static_cast<unsigned long long>(folder.decodedSize)));
}

void DecodeSegments(CSource& source, const Folder& folder, const DataSink& sink) {
    using namespace layout;
    const uint16_t method = folder.Method();
    if (method == kCompressionQuantum || method == kCompressionLzx) {
        if (!folder.segments.empty())
            DecodeWithMspack(source, folder, folder.segments.front(), folder.segments.front().end, sink);
        return;
    }
    std::vector<uint8_t> data, out(kMaxUncompressedBlock);
    for (const Segment& segment : folder.segments) {
        CMszipDecoder mszip;
        uint64_t offset = segment.start;
        for (const Block& b : segment.blocks) {
            RawBlock block;
            bool good = ReadRawBlock(source, b.position, folder.dataReserve, UINT64_MAX, data, block) &&
                        block.uncompressedSize == b.uncompressedSize;
            if (good && method == kCompressionNone)
                std::memcpy(out.data(), data.data(), block.uncompressedSize);
            else if (good)
                good = mszip.Decode(data.data(), data.size(), out.data(), block.uncompressedSize);
            // The source changed since it was walked: what no longer
            // decodes is handed on as zeros, so that the sizes the records
            // already give stay true.
            if (!good) std::memset(out.data(), 0, b.uncompressedSize);
            const uint64_t room = segment.end - offset;
            sink(offset, out.data(), static_cast<size_t>(std::min<uint64_t>(room, b.uncompressedSize)));
            offset += b.uncompressedSize;
            if (offset >= segment.end) break;
        }
    }
}

}  // namespace qm::cab
