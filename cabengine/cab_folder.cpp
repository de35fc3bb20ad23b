// The walk of a folder's data blocks. A damaged cabinet's blocks are
// trusted one by one: each is read at the place the one before it ends,
// checked (sizes, checksum, the method's form) and, for stored and MSZIP
// data, decoded, and the good ones gather into segments, runs of blocks
// whose data stands one after the other. A block whose checksum fails is
// still decoded where it stands when its sizes hold and the next block's
// header follows it (or the folder ends there): only what does not decode
// is lost, so neighbouring damaged blocks each cost only their own files
// (a failed MSZIP block still gives what inflates before the damage).
// A failed block ends a segment; the walk then skips it when its sizes
// still lead to a block header, or searches the bytes after it for the
// next good block, because a cabinet damaged in one block still holds the
// files of the blocks after it. A block the source ends inside gives what
// stands of it, not verified: stored bytes as they are, MSZIP data
// inflated up to the cut. The segments tell the planner which stretches of each file can be
// written, and the writer decodes them again (DecodeSegments) rather than
// keeping the data.
#include "cabengine/cab_folder.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "cabengine/cab_mspack.h"
#include "cabengine/cab_records.h"
#include "cabengine/messages.h"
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
    bool cut = false;             // sizes within the limits, but the source ends inside the data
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
    const bool withinLimits = block.compressedSize > 0 && block.compressedSize <= kMaxCompressedBlock &&
                              block.uncompressedSize > 0 && block.uncompressedSize <= kMaxUncompressedBlock;
    block.sizesPlausible = withinLimits && block.next <= regionEnd;
    const uint64_t dataAt = position + kDataHeaderSize + reserve;
    const uint64_t length = source.Length();
    if (!block.sizesPlausible) {
        // Only the source's own end may cut a block: a region that ends
        // earlier is where the next folder's blocks start.
        block.cut = withinLimits && regionEnd >= length && block.next > length && dataAt < length;
        if (block.cut) {
            data.resize(static_cast<size_t>(length - dataAt));
            data.resize(source.ReadAt(dataAt, data.data(), data.size()));
        }
        return false;
    }
    data.resize(block.compressedSize);
    source.ReadAt(dataAt, data.data(), block.compressedSize);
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

// Whether a block header starts at position: sizes within the limits and,
// where the data is there to see, the method's form. Its checksum is not
// looked at, so that a run of damaged blocks is walked block by block.
bool HeaderAt(CSource& source, uint64_t position, uint8_t reserve, uint16_t method) {
    using namespace layout;
    uint8_t header[kDataHeaderSize];
    if (source.ReadAt(position, header, sizeof header) != sizeof header) return false;
    const uint16_t compressed = Get16(header + kDataCompressedSize);
    const uint16_t uncompressed = Get16(header + kDataUncompressedSize);
    if (compressed == 0 || compressed > kMaxCompressedBlock || uncompressed == 0 ||
        uncompressed > kMaxUncompressedBlock)
        return false;
    const uint64_t dataAt = position + kDataHeaderSize + reserve;
    if (method == kCompressionNone) return compressed == uncompressed;
    if (method == kCompressionMszip)
        return dataAt + 2 > source.Length() || (source.ByteAt(dataAt) == 'C' && source.ByteAt(dataAt + 1) == 'K');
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
        if (!Begin(in, size, out, expected)) return false;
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

    // Decodes what stands of a block the source ends inside, or that goes
    // wrong part way, into out (capacity bytes at most): what inflates
    // before the cut or the error is good data as far as the inflater can
    // tell. The bytes produced; the dictionary is left as it was.
    size_t DecodePart(const uint8_t* in, size_t size, uint8_t* out, size_t capacity) {
        if (!Begin(in, size, out, capacity)) return 0;
        inflate(&stream_, Z_SYNC_FLUSH);
        return capacity - stream_.avail_out;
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
    // Sets the inflater on a block's data after its "CK", with the
    // dictionary; false when the block has no "CK".
    bool Begin(const uint8_t* in, size_t size, uint8_t* out, size_t capacity) {
        if (size < 2 || std::memcmp(in, layout::kMszipSignature, 2) != 0) return false;
        inflateReset(&stream_);
        if (!window_.empty() &&
            inflateSetDictionary(&stream_, window_.data(), static_cast<uInt>(window_.size())) != Z_OK)
            return false;
        stream_.next_in = const_cast<Bytef*>(in + 2);
        stream_.avail_in = static_cast<uInt>(size - 2);
        stream_.next_out = out;
        stream_.avail_out = static_cast<uInt>(capacity);
        return true;
    }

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

namespace {

// One walk of a folder's blocks (see the top of the file). The steps share
// the walk's state: where it stands in the source and in the folder's data,
// the segment being gathered, and what the MSZIP dictionary holds.
class CFolderWalk {
public:
    CFolderWalk(CSource& source, Folder& folder, const WalkLimits& limits, const LogFunction& log,
                const StopFunction& stop)
        : source_(source),
          folder_(folder),
          limits_(limits),
          log_(log),
          stop_(stop),
          method_(folder.Method()),
          number_(limits.number),
          mspack_(method_ == layout::kCompressionQuantum || method_ == layout::kCompressionLzx),
          reserve_(folder.dataReserve),
          limit_(limits.blockCountKnown ? folder.declaredBlocks : 65535u) {}

    // Only for a method the engine reads and a folder whose first block is
    // known.
    void Run() {
        log_(Format(text::kFolderMethod, number_, MethodName(method_), static_cast<unsigned>(folder_.declaredBlocks),
                    static_cast<unsigned long long>(folder_.dataStart)));
        position_ = folder_.dataStart;
        out_.resize(layout::kMaxUncompressedBlock);
        WalkBlocks();
        PlaceSegments();
        if (mspack_) DecodeMspackSegment();
        Conclude();
    }

private:
    // The block loop: each block is taken into the open segment or, when
    // it fails, ends the segment and the walk goes on after the damage.
    void WalkBlocks() {
        while (count_ < limit_ && position_ < limits_.regionEnd) {
            if (stop_ && stop_(position_)) break;
            RawBlock block;
            bool verified = false;
            const char* reason = JudgeBlock(block, verified);
            if (reason == nullptr) {
                TakeBlock(block, verified);
                continue;
            }
            if (block.cut && TakeCutBlock(block)) break;
            if (!PassDamage(block, reason)) break;
        }
        CloseSegment();
    }

    // Reads the block at the walk's position and decides whether it is
    // used: null when it is (verified tells whether a checksum vouches for
    // its data), else why not.
    const char* JudgeBlock(RawBlock& block, bool& verified) {
        const bool read = ReadRawBlock(source_, position_, reserve_, limits_.regionEnd, data_, block);
        bool good = read && (block.checksumGood || !mspack_) && MethodForm(method_, block, data_.data());
        const char* reason = !read                 ? "its sizes are impossible"
                             : !block.checksumGood ? "checksum mismatch"
                                                   : "bad data";
        // A block whose checksum does not match is still used when its
        // sizes hold (the next block's header follows where they say, or
        // the folder ends there) and it decodes to its size: stored data
        // always, MSZIP data when it inflates to exactly its size without
        // error. Its files are written as they stand and reported not
        // verified, the stored ones partly recoverable (some of their bytes
        // did change; which cannot be told).
        verified = good && block.checksumGood;
        if (good && !block.checksumGood) {
            good = count_ + 1 == limit_ || block.next == limits_.regionEnd ||
                   HeaderAt(source_, block.next, reserve_, method_);
        }
        if (good && !mspack_) {
            good = DecodeBlock(block, verified);
            if (!good) reason = "the data does not decode";
        }
        return good ? nullptr : reason;
    }

    // Stored and MSZIP blocks are decoded as they are walked; LZX and
    // Quantum data only once the blocks are known (DecodeMspackSegment).
    bool DecodeBlock(const RawBlock& block, bool& verified) {
        if (method_ == layout::kCompressionNone) {
            std::memcpy(out_.data(), data_.data(), data_.size());
            return true;
        }
        // A verified block that needs none of the tainted dictionary
        // starts a trusted one again once it fills the whole window.
        if (tainted_ && verified &&
            mszip_.DecodeAlone(data_.data(), data_.size(), out_.data(), block.uncompressedSize)) {
            if (block.uncompressedSize == layout::kMaxUncompressedBlock) tainted_ = false;
            return true;
        }
        verified = verified && !tainted_;
        return mszip_.Decode(data_.data(), data_.size(), out_.data(), block.uncompressedSize);
    }

    // The block the source ends inside: what stands of its data, decoded,
    // ends the walk. False when none of it decodes.
    bool TakeCutBlock(const RawBlock& block) {
        if (mspack_ || data_.empty()) return false;
        size_t produced = 0;
        if (method_ == layout::kCompressionNone) {
            if (block.compressedSize != block.uncompressedSize) return false;
            produced = data_.size();
            std::memcpy(out_.data(), data_.data(), produced);
        } else {
            produced = mszip_.DecodePart(data_.data(), data_.size(), out_.data(), block.uncompressedSize);
        }
        if (produced == 0) return false;
        damaged_ = true;
        log_(Format(text::kBlockCut, number_, count_ + 1, static_cast<unsigned long long>(position_),
                    static_cast<unsigned long long>(produced)));
        // No checksum covers part of a block, and a source that ends early
        // may as well have lost bytes inside it (the rest then stands
        // shifted and still decodes): what stands is not verified.
        AddBlock(Block{position_, static_cast<uint16_t>(data_.size()), static_cast<uint16_t>(produced), true}, false);
        position_ += layout::kDataHeaderSize + reserve_ + data_.size();
        folder_.dataEnd = position_;
        return true;
    }

    // Adds a good block to the open segment (opening one if need be).
    void TakeBlock(const RawBlock& block, bool verified) {
        if (!block.checksumGood)
            log_(Format(text::kBlockUnverified, number_, count_ + 1, static_cast<unsigned long long>(position_)));
        AddBlock(Block{position_, block.compressedSize, block.uncompressedSize}, verified);
        position_ = block.next;
        folder_.dataEnd = position_;
    }

    // MSZIP: the data a damaged block inflates to before it goes wrong
    // (or all of it, when the stream fails only after the block's size)
    // is kept, not verified when the block's checksum fails: a changed
    // bit may have changed a few bytes before the inflater could tell.
    // The rest of the block is lost. The bytes kept.
    uint16_t TakeInflatedPart(const RawBlock& block) {
        if (method_ != layout::kCompressionMszip || !block.sizesPlausible) return 0;
        const size_t produced = mszip_.DecodePart(data_.data(), data_.size(), out_.data(), block.uncompressedSize);
        if (produced == 0) return 0;
        log_(Format(text::kBlockPartKept, number_, static_cast<unsigned long long>(produced), count_ + 1));
        AddBlock(Block{position_, block.compressedSize, static_cast<uint16_t>(produced), true},
                 block.checksumGood && !tainted_);
        return static_cast<uint16_t>(produced);
    }

    void AddBlock(const Block& block, bool verified) {
        if (!open_) {
            segment_.start = offset_;
            segment_.fromFolderStart = count_ == 0;
            open_ = true;
        }
        if (!verified) {
            damaged_ = true;
            tainted_ = true;
            const uint64_t from = segment_.end;
            if (!segment_.unverified.empty() && segment_.unverified.back().second == from)
                segment_.unverified.back().second = from + block.uncompressedSize;
            else
                segment_.unverified.emplace_back(from, from + block.uncompressedSize);
        }
        segment_.blocks.push_back(block);
        segment_.end += block.uncompressedSize;  // length for now; made an offset when placed
        if (offset_ != kUnknownOffset) offset_ += block.uncompressedSize;
        ++count_;
    }

    // The damage search: closes the segment a failed block ends and finds
    // where the blocks resume. False when the walk ends here.
    bool PassDamage(const RawBlock& block, const char* reason) {
        damaged_ = true;
        log_(Format(text::kBlockBad, number_, count_ + 1, static_cast<unsigned long long>(position_), reason));
        const uint16_t kept = TakeInflatedPart(block);
        const uint64_t lost = block.uncompressedSize - kept;  // when the block's sizes hold
        tainted_ = false;
        CloseSegment();
        // Later LZX and Quantum data depends on all that came before.
        if (mspack_ || !limits_.searchAfterDamage) return false;
        mszip_.Forget();
        // A block whose sizes still make sense and after which the next
        // block's header follows is skipped with its size known.
        if (block.sizesPlausible && HeaderAt(source_, block.next, reserve_, method_)) {
            if (offset_ != kUnknownOffset) offset_ += lost;
            position_ = block.next;
            if (kept == 0) ++count_;
            log_(Format(text::kBlockResync, number_, static_cast<unsigned long long>(position_)));
            return true;
        }
        const uint64_t found = SearchBlock(source_, position_ + 1, reserve_, limits_.regionEnd, method_, stop_);
        if (found == kNotFound) return false;
        log_(Format(text::kBlockResync, number_, static_cast<unsigned long long>(found)));
        // Bytes lost inside this block: the next one comes early, and this
        // block's recorded size still tells how much data is missing.
        if (block.sizesPlausible && found <= block.next && offset_ != kUnknownOffset) {
            offset_ += lost;
            if (kept == 0) ++count_;
        } else {
            offset_ = kUnknownOffset;
        }
        position_ = found;
        return true;
    }

    void CloseSegment() {
        if (!open_) return;
        folder_.segments.push_back(std::move(segment_));
        segment_ = Segment{};
        open_ = false;
    }

    // Segments: lengths into offsets. One of unknown place is placed at the
    // end of the folder's data when it runs to the end; otherwise dropped.
    void PlaceSegments() {
        uint64_t knownEnd = 0;
        std::vector<Segment> placed;
        for (size_t i = 0; i < folder_.segments.size(); ++i) {
            Segment& s = folder_.segments[i];
            const uint64_t length = s.end;
            if (s.start == kUnknownOffset) {
                const bool last = i + 1 == folder_.segments.size();
                const bool runsToEnd = s.blocks.back().uncompressedSize < layout::kMaxUncompressedBlock ||
                                       folder_.dataEnd >= limits_.regionEnd;
                if (!last || !runsToEnd || limits_.expectedSize < length || limits_.expectedSize - length < knownEnd)
                    continue;
                s.start = limits_.expectedSize - length;
            }
            s.end = s.start + length;
            for (auto& [from, to] : s.unverified) {
                from += s.start;
                to += s.start;
            }
            knownEnd = s.end;
            placed.push_back(std::move(s));
        }
        folder_.segments = std::move(placed);
    }

    // LZX and Quantum: the first segment (the only one the walk keeps of
    // such a folder) is cut where its data stops decoding.
    void DecodeMspackSegment() {
        if (folder_.segments.empty()) return;
        Segment& first = folder_.segments.front();
        bool stopped = false;
        const uint64_t decoded = DecodeWithMspack(source_, folder_, first, first.end, nullptr, [this, &stopped] {
            stopped = stopped || (stop_ && stop_(position_));
            return stopped;
        });
        if (decoded < first.end && !stopped) {
            damaged_ = true;
            log_(Format(text::kBlockBad, number_, static_cast<unsigned>(first.blocks.size()),
                        static_cast<unsigned long long>(first.blocks.back().position), "the data does not decode"));
            first.end = decoded;
        }
        if (first.end == 0) folder_.segments.clear();
    }

    // The folder's decoded size and whether it is intact, and the log line
    // that says which.
    void Conclude() {
        for (const Segment& s : folder_.segments) folder_.decodedSize += s.end - s.start;
        // A folder of no blocks (one that holds only empty files) is intact
        // as it stands.
        const std::vector<Segment>& segments = folder_.segments;
        folder_.intact = !damaged_ && limits_.blockCountKnown && count_ == folder_.declaredBlocks &&
                         (folder_.declaredBlocks == 0 || (segments.size() == 1 && segments[0].fromFolderStart &&
                                                          segments[0].blocks.size() == folder_.declaredBlocks));
        if (folder_.intact)
            log_(Format(text::kFolderIntact, number_, static_cast<unsigned long long>(folder_.decodedSize)));
        else
            log_(Format(text::kFolderCut, number_, static_cast<unsigned long long>(folder_.decodedSize)));
    }

    CSource& source_;
    Folder& folder_;
    const WalkLimits& limits_;
    const LogFunction& log_;
    const StopFunction& stop_;
    const uint16_t method_;
    const unsigned number_;  // the folder's number in log lines
    const bool mspack_;      // LZX or Quantum: decoded by libmspack after the walk
    const uint8_t reserve_;  // bytes reserved in each block
    const unsigned limit_;   // blocks the walk may pass

    CMszipDecoder mszip_;
    std::vector<uint8_t> data_;  // the block's compressed bytes
    std::vector<uint8_t> out_;   // its decoded bytes
    uint64_t position_ = 0;      // of the next block in the source
    uint64_t offset_ = 0;        // in the folder's data, or kUnknownOffset after a gap of unknown size
    unsigned count_ = 0;         // blocks passed, good or skipped
    bool damaged_ = false;       // some block failed or is unverified
    bool tainted_ = false;       // the dictionary holds data no checksum vouches for
    Segment segment_;            // the run of good blocks being gathered
    bool open_ = false;          // segment_ has a block
};

}  // namespace

void WalkFolder(CSource& source, Folder& folder, const WalkLimits& limits, const LogFunction& log,
                const StopFunction& stop) {
    folder.segments.clear();
    folder.intact = false;
    folder.decodedSize = 0;
    folder.dataEnd = folder.dataStart;
    const uint16_t method = folder.Method();
    if (method > layout::kCompressionLzx) {
        log(Format(text::kMethodNotSupported, limits.number, static_cast<unsigned>(method)));
        return;
    }
    if (folder.dataStart == 0) {
        // A folder of no blocks (one that holds only empty files) is intact
        // as it stands, wherever its record says its data starts.
        folder.intact = limits.blockCountKnown && folder.declaredBlocks == 0;
        if (folder.intact) log(Format(text::kFolderIntact, limits.number, 0ull));
        return;
    }
    CFolderWalk(source, folder, limits, log, stop).Run();
}

bool MszipDecodesAlone(const uint8_t* data, size_t size, size_t expected) {
    CMszipDecoder mszip;
    std::vector<uint8_t> out(expected);
    return mszip.Decode(data, size, out.data(), expected);
}

bool DecodeSegments(CSource& source, const Folder& folder, const DataSink& sink, const PollFunction& stop) {
    using namespace layout;
    const uint16_t method = folder.Method();
    if (method == kCompressionQuantum || method == kCompressionLzx) {
        bool stopped = false;
        if (!folder.segments.empty())
            DecodeWithMspack(source, folder, folder.segments.front(), folder.segments.front().end, sink,
                             [&stop, &stopped] {
                                 stopped = stopped || (stop && stop());
                                 return stopped;
                             });
        return !stopped;
    }
    std::vector<uint8_t> data, out(kMaxUncompressedBlock);
    for (const Segment& segment : folder.segments) {
        CMszipDecoder mszip;
        uint64_t offset = segment.start;
        for (const Block& b : segment.blocks) {
            if (stop && stop()) return false;
            bool good = false;
            if (b.partial) {
                data.resize(b.compressedSize);
                good = source.ReadAt(b.position + kDataHeaderSize + folder.dataReserve, data.data(), data.size()) ==
                       data.size();
                if (good && method == kCompressionNone)
                    std::memcpy(out.data(), data.data(), b.uncompressedSize);
                else if (good)
                    good = mszip.DecodePart(data.data(), data.size(), out.data(), b.uncompressedSize) ==
                           b.uncompressedSize;
            } else {
                RawBlock block;
                good = ReadRawBlock(source, b.position, folder.dataReserve, UINT64_MAX, data, block) &&
                       block.uncompressedSize == b.uncompressedSize;
                if (good && method == kCompressionNone)
                    std::memcpy(out.data(), data.data(), block.uncompressedSize);
                else if (good)
                    good = mszip.Decode(data.data(), data.size(), out.data(), block.uncompressedSize);
            }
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
    return true;
}

}  // namespace qm::cab
