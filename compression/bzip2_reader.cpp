// bzip2: every block is decoded on its own. Blocks start at a 48-bit magic
// on any bit boundary and need nothing of the blocks before them, so a
// damaged block costs its own bytes only: the reader finds each block by its
// magic (as a recovery tool splits a file into blocks), wraps the block's
// bits in a stream of its own and decodes that; a stream's own end and the
// next stream's header are passed over the same way.
#include <bzlib.h>

#include <array>
#include <cerrno>
#include <optional>

#include "compression/compressed_input.h"

namespace qm::compression {
namespace {

constexpr uint64_t kBlockMagic = 0x314159265359;
constexpr uint64_t kEndMagic = 0x177245385090;
constexpr uint64_t kMask48 = (uint64_t{1} << 48) - 1;
// A block of the largest size, incompressible, takes a little over 900 kB;
// what runs longer than this between two magics is no block.
constexpr uint64_t kMaxBlockBits = uint64_t{2} << 20 << 3;
// Bytes between a stream's end marker and the next block: the CRC, the
// padding and the next header ("BZh9").
constexpr uint64_t kStreamJoinBits = (4 + 1 + 4) * 8 + 48;

struct Mark {
    uint64_t bit = 0;  // where the magic starts, in bits from the file's start
    bool end = false;  // a stream's end marker rather than a block
};

// For each value of a byte, the shifts (bit 0..7) at which one of the two
// magics may start in the byte before it: the magic's bits that fall wholly
// in this byte must match it.
class MagicFilter {
public:
    MagicFilter() {
        for (const uint64_t magic : {kBlockMagic, kEndMagic})
            for (int s = 0; s < 8; ++s) {
                // The magic starting s bits into byte i covers byte i+1 wholly
                // with its bits [8 - s, 16 - s).
                const auto b = static_cast<uint8_t>((magic >> (48 - (16 - s))) & 0xff);
                shifts_[b] = static_cast<uint8_t>(shifts_[b] | (1u << s));
            }
    }
    uint8_t Shifts(uint8_t nextByte) const { return shifts_[nextByte]; }

private:
    std::array<uint8_t, 256> shifts_{};
};

class Bzip2Reader {
public:
    Bzip2Reader(const ReadRequest& request, OutputSink& sink) : file_(request), window_(file_), sink_(sink) {}
    ReadResult Run();

private:
    // The first magic starting at or after bit `from`, or nothing.
    std::optional<Mark> NextMark(uint64_t from);
    // Decodes the block whose bits are [begin, end): true when it decoded whole.
    bool DecodeBlock(uint64_t begin, uint64_t end, bool& failed);

    CompressedFile file_;
    InputWindow window_;
    OutputSink& sink_;
    MagicFilter filter_;
    ReadResult result_;
    std::vector<uint8_t> block_;
    std::vector<char> pending_;  // a block's output, kept until its CRC held
    std::vector<char> out_ = std::vector<char>(size_t{1} << 20);
};

std::optional<Mark> Bzip2Reader::NextMark(uint64_t from) {
    uint64_t byte = from / 8;
    while (byte < file_.Size()) {
        if (!window_.LoadAt(byte) || window_.Count() < 7) return std::nullopt;
        const uint8_t* d = window_.Data();
        const size_t n = window_.Count();
        for (size_t i = 0; i + 7 <= n; ++i) {
            const uint8_t shifts = filter_.Shifts(d[i + 1]);
            if (shifts == 0) continue;
            uint64_t w = 0;  // bytes i .. i+6, the first in the highest bits
            for (size_t k = 0; k < 7; ++k) w = (w << 8) | d[i + k];
            for (int s = 0; s < 8; ++s) {
                if ((shifts & (1u << s)) == 0) continue;
                const uint64_t v = (w >> (56 - 48 - s)) & kMask48;
                const uint64_t bit = (window_.Base() + i) * 8 + static_cast<uint64_t>(s);
                if (bit < from) continue;
                if (v == kBlockMagic) return Mark{bit, false};
                if (v == kEndMagic) return Mark{bit, true};
            }
        }
        byte = window_.Base() + n - 6;
        if (n < window_.Count()) break;
    }
    return std::nullopt;
}

bool Bzip2Reader::DecodeBlock(uint64_t begin, uint64_t end, bool& failed) {
    failed = false;
    const uint64_t bits = end - begin;
    if (bits < 128) return false;  // too short for the magic, the CRC and any data
    const uint64_t firstByte = begin / 8;
    const size_t shift = static_cast<size_t>(begin % 8);
    const size_t bytes = static_cast<size_t>((bits + shift + 7) / 8);
    std::vector<uint8_t> raw(bytes + 1, 0);
    const int64_t n = file_.ReadAt(raw.data(), bytes, firstByte);
    if (n < 0) {
        failed = true;
        result_.error = errno;
        return false;
    }
    // The stream: header, the block's bits moved to a byte boundary, an end
    // marker carrying the block's CRC as the stream's (one block: they are equal).
    block_.assign({'B', 'Z', 'h', '9'});
    const size_t fullBytes = static_cast<size_t>(bits / 8);
    const int rest = static_cast<int>(bits % 8);
    for (size_t j = 0; j <= fullBytes; ++j) {
        const auto b = static_cast<uint8_t>(shift == 0 ? raw[j] : (raw[j] << shift) | (raw[j + 1] >> (8 - shift)));
        block_.push_back(b);
    }
    // The last byte holds `rest` bits of the block; the end marker follows them.
    uint32_t acc = static_cast<uint32_t>(block_.back() >> (8 - rest));
    int accBits = rest;
    block_.pop_back();
    auto putBits = [&](uint64_t value, int count) {
        for (int k = count - 1; k >= 0; --k) {
            acc = (acc << 1) | static_cast<uint32_t>((value >> k) & 1);
            if (++accBits == 8) {
                block_.push_back(static_cast<uint8_t>(acc));
                acc = 0;
                accBits = 0;
            }
        }
    };
    const uint32_t crc = static_cast<uint32_t>(block_[10]) << 24 | static_cast<uint32_t>(block_[11]) << 16 |
                         static_cast<uint32_t>(block_[12]) << 8 | block_[13];
    putBits(kEndMagic, 48);
    putBits(crc, 32);
    if (accBits > 0) putBits(0, 8 - accBits);

    pending_.clear();
    bz_stream z{};
    if (BZ2_bzDecompressInit(&z, 0, 0) != BZ_OK) return false;
    z.next_in = reinterpret_cast<char*>(block_.data());
    z.avail_in = static_cast<unsigned>(block_.size());
    bool whole = false;
    for (;;) {
        z.next_out = out_.data();
        z.avail_out = static_cast<unsigned>(out_.size());
        const int rc = BZ2_bzDecompress(&z);
        const size_t got = out_.size() - z.avail_out;
        if (rc != BZ_OK && rc != BZ_STREAM_END) break;  // nothing of a damaged block is kept
        if (got > 0) pending_.insert(pending_.end(), out_.data(), out_.data() + got);
        if (rc == BZ_STREAM_END) {
            whole = true;
            break;
        }
        if (got == 0 && z.avail_in == 0) break;
    }
    BZ2_bzDecompressEnd(&z);
    return whole;
}

ReadResult Bzip2Reader::Run() {
    auto skip = [&](uint64_t fromByte, uint64_t toByte, const char* reason) {
        if (toByte > fromByte) result_.Skipped(fromByte, toByte, result_.produced, reason);
    };
    std::optional<Mark> mark = NextMark(file_.Start() * 8);
    if (!mark) {
        skip(file_.Start(), file_.Size(), "no bzip2 block found");
        return result_;
    }
    // "BZh" and the level come before the first block.
    if (mark->bit > (file_.Start() + 4) * 8) skip(file_.Start() + 4, mark->bit / 8, "no bzip2 block starts here");
    while (mark) {
        if (file_.StopRequested()) {
            result_.status = ReadStatus::Stopped;
            return result_;
        }
        file_.Progress(mark->bit / 8);
        const Mark current = *mark;
        mark = NextMark(current.bit + 48);
        if (current.end) {
            result_.endSeen = true;
            if (mark && mark->bit - current.bit > kStreamJoinBits + 48 + 7)
                skip((current.bit + 80 + 7) / 8 + 4, mark->bit / 8, "no bzip2 block starts here");
            continue;
        }
        result_.endSeen = false;
        if (!mark) {
            skip(current.bit / 8, file_.Size(), "the last block is cut short");
            break;
        }
        if (mark->bit - current.bit > kMaxBlockBits) {
            skip(current.bit / 8, mark->bit / 8, "no bzip2 block starts here");
            continue;
        }
        bool failed = false;
        if (DecodeBlock(current.bit, mark->bit, failed)) {
            if (!pending_.empty() && !sink_.Put(reinterpret_cast<const uint8_t*>(pending_.data()), pending_.size())) {
                result_.status = ReadStatus::WriteFailed;
                return result_;
            }
            result_.Verified(result_.produced, result_.produced + pending_.size());
            result_.produced += pending_.size();
            ++result_.streams;
        } else if (failed) {
            result_.status = ReadStatus::ReadFailed;
            return result_;
        } else {
            skip(current.bit / 8, mark->bit / 8, "the block is damaged");
        }
    }
    return result_;
}

}  // namespace

ReadResult ReadBzip2(const ReadRequest& request, OutputSink& sink) { return Bzip2Reader(request, sink).Run(); }

}  // namespace qm::compression
