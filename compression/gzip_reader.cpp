// gzip: one member after another (gzip, pigz and bgzip write several). A
// member whose Deflate data is damaged ends where the damage is found; the
// reader goes on at the next member header that decodes, so an archive
// compressed in independent members loses only the member hit.
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <optional>

#include "compression/compressed_input.h"

namespace qm::compression {
namespace {

constexpr size_t kOutChunk = size_t{256} << 10;
// A candidate member is taken when this much of it decodes without error
// (or it ends sooner): a false header among compressed bytes fails long before.
constexpr size_t kProbeOutput = size_t{16} << 10;

// The length of the gzip member header at data[0..count), or 0 when these
// bytes are no header (or it does not fit).
size_t HeaderLength(const uint8_t* data, size_t count) {
    if (count < 10 || data[0] != 0x1f || data[1] != 0x8b || data[2] != 8) return 0;
    const uint8_t flags = data[3];
    if ((flags & 0xe0) != 0) return 0;  // reserved bits
    size_t at = 10;
    if (flags & 4) {  // FEXTRA
        if (count < at + 2) return 0;
        at += 2 + (data[at] | (size_t{data[at + 1]} << 8));
    }
    for (const uint8_t field : {uint8_t{8}, uint8_t{16}}) {  // FNAME, FCOMMENT: zero-terminated
        if ((flags & field) == 0) continue;
        const void* end = at < count ? std::memchr(data + at, 0, count - at) : nullptr;
        if (end == nullptr) return 0;
        at = static_cast<size_t>(static_cast<const uint8_t*>(end) - data) + 1;
    }
    if (flags & 2) at += 2;  // FHCRC
    return at <= count ? at : 0;
}

class RawInflater {
public:
    RawInflater() { ok_ = inflateInit2(&z_, -15) == Z_OK; }
    ~RawInflater() {
        if (ok_) inflateEnd(&z_);
    }
    RawInflater(const RawInflater&) = delete;
    RawInflater& operator=(const RawInflater&) = delete;
    bool Ok() const { return ok_; }
    void Reset() { inflateReset(&z_); }
    z_stream& Z() { return z_; }

private:
    z_stream z_{};
    bool ok_ = false;
};

// How a member's Deflate data ended.
enum class MemberEnd { Complete, Damaged, Cut, ReadFailed, WriteFailed, Stopped };

struct Member {
    MemberEnd end = MemberEnd::Cut;
    uint64_t dataEnd = 0;  // the offset after the last compressed byte used
    uint32_t crc = 0;      // of the bytes produced
    uint64_t produced = 0;
};

class GzipReader {
public:
    GzipReader(const ReadRequest& request, OutputSink& sink) : file_(request), window_(file_), sink_(sink) {}

    ReadResult Run();

private:
    // Inflates the member's data from `at`; with limit set, into nothing,
    // up to that much output (a probe).
    Member Inflate(uint64_t at, bool probe);
    std::optional<size_t> HeaderAt(uint64_t at);
    // The next offset past `from` where a member header stands whose data
    // decodes, or nothing.
    std::optional<uint64_t> NextMember(uint64_t from);
    bool OnlyZerosFrom(uint64_t at);

    CompressedFile file_;
    InputWindow window_;
    OutputSink& sink_;
    RawInflater inflater_;
    std::vector<uint8_t> out_ = std::vector<uint8_t>(kOutChunk);
    ReadResult result_;
};

std::optional<size_t> GzipReader::HeaderAt(uint64_t at) {
    uint8_t head[4096];
    const int64_t n = file_.ReadAt(head, sizeof head, at);
    if (n <= 0) return std::nullopt;
    size_t length = HeaderLength(head, static_cast<size_t>(n));
    if (length == 0 && n == static_cast<int64_t>(sizeof head)) {
        // A name or extra field longer than the first read: read it whole.
        std::vector<uint8_t> big(size_t{1} << 20);
        const int64_t m = file_.ReadAt(big.data(), big.size(), at);
        if (m > 0) length = HeaderLength(big.data(), static_cast<size_t>(m));
    }
    if (length == 0) return std::nullopt;
    return length;
}

Member GzipReader::Inflate(uint64_t at, bool probe) {
    Member m;
    z_stream& z = inflater_.Z();
    inflater_.Reset();
    uint64_t pos = at;
    z.avail_in = 0;
    for (;;) {
        if (z.avail_in == 0) {
            if (!probe && file_.StopRequested()) {
                m.end = MemberEnd::Stopped;
                return m;
            }
            if (!window_.LoadAt(pos)) {
                m.end = MemberEnd::ReadFailed;
                result_.error = window_.Error();
                return m;
            }
            if (window_.Count() == 0) {
                m.end = MemberEnd::Cut;
                m.dataEnd = pos;
                return m;
            }
            if (!probe) file_.Progress(pos);
            z.next_in = const_cast<Bytef*>(window_.Data());
            z.avail_in = static_cast<uInt>(window_.Count());
            pos += window_.Count();
        }
        z.next_out = out_.data();
        z.avail_out = static_cast<uInt>(out_.size());
        const int rc = inflate(&z, Z_NO_FLUSH);
        const size_t got = out_.size() - z.avail_out;
        m.crc = static_cast<uint32_t>(crc32(m.crc, out_.data(), static_cast<uInt>(got)));
        m.produced += got;
        if (!probe && got > 0 && !sink_.Put(out_.data(), got)) {
            m.end = MemberEnd::WriteFailed;
            return m;
        }
        m.dataEnd = pos - z.avail_in;
        if (rc == Z_STREAM_END) {
            m.end = MemberEnd::Complete;
            return m;
        }
        if (rc != Z_OK && rc != Z_BUF_ERROR) {
            m.end = MemberEnd::Damaged;
            return m;
        }
        if (probe && m.produced >= kProbeOutput) {
            m.end = MemberEnd::Complete;
            return m;
        }
    }
}

std::optional<uint64_t> GzipReader::NextMember(uint64_t from) {
    InputWindow search(file_);
    uint64_t at = from;
    while (at < file_.Size()) {
        if (file_.StopRequested()) return std::nullopt;
        if (!search.LoadAt(at) || search.Count() < 3) return std::nullopt;
        const uint8_t* data = search.Data();
        const size_t count = search.Count();
        size_t i = 0;
        while (i + 3 <= count) {
            const void* hit = std::memchr(data + i, 0x1f, count - i - 2);
            if (hit == nullptr) break;
            i = static_cast<size_t>(static_cast<const uint8_t*>(hit) - data);
            if (data[i + 1] == 0x8b && data[i + 2] == 8) {
                const uint64_t candidate = search.Base() + i;
                if (auto header = HeaderAt(candidate)) {
                    const Member probe = Inflate(candidate + *header, true);
                    if (probe.end == MemberEnd::Complete || (probe.end == MemberEnd::Cut && probe.produced > 0))
                        return candidate;
                }
            }
            ++i;
        }
        at = search.Base() + (count > 2 ? count - 2 : count);
    }
    return std::nullopt;
}

bool GzipReader::OnlyZerosFrom(uint64_t at) {
    InputWindow check(file_, size_t{64} << 10);
    while (at < file_.Size()) {
        if (!check.LoadAt(at) || check.Count() == 0) return true;
        for (size_t i = 0; i < check.Count(); ++i)
            if (check.Data()[i] != 0) return false;
        at += check.Count();
    }
    return true;
}

ReadResult GzipReader::Run() {
    if (!inflater_.Ok()) {
        result_.status = ReadStatus::ReadFailed;
        result_.error = ENOMEM;
        return result_;
    }
    uint64_t pos = file_.Start();
    // suspect: how much of the output before the span the failed member gave.
    auto skip = [&](uint64_t from, uint64_t to, const char* reason, uint64_t suspect = 0, bool broken = true) {
        result_.Skipped(from, to, result_.produced - suspect, reason, broken);
    };
    while (pos < file_.Size()) {
        const std::optional<size_t> header = HeaderAt(pos);
        if (!header) {
            // Zeros after the last member are padding (tape blocks, a
            // preallocated file), not damage.
            if (OnlyZerosFrom(pos)) break;
            const std::optional<uint64_t> next = NextMember(pos + 1);
            if (file_.StopRequested()) {
                result_.status = ReadStatus::Stopped;
                return result_;
            }
            skip(pos, next.value_or(file_.Size()), "no gzip member starts here");
            if (!next) break;
            pos = *next;
            continue;
        }
        const Member m = Inflate(pos + *header, false);
        result_.produced += m.produced;
        result_.endSeen = false;
        switch (m.end) {
            case MemberEnd::Stopped: result_.status = ReadStatus::Stopped; return result_;
            case MemberEnd::ReadFailed: result_.status = ReadStatus::ReadFailed; return result_;
            case MemberEnd::WriteFailed: result_.status = ReadStatus::WriteFailed; return result_;
            case MemberEnd::Cut: return result_;
            case MemberEnd::Complete: {
                uint8_t trailer[8];
                const int64_t n = file_.ReadAt(trailer, sizeof trailer, m.dataEnd);
                if (n < static_cast<int64_t>(sizeof trailer)) return result_;  // cut in the trailer
                auto word = [&](size_t at) {
                    return uint32_t{trailer[at]} | uint32_t{trailer[at + 1]} << 8 | uint32_t{trailer[at + 2]} << 16 |
                           uint32_t{trailer[at + 3]} << 24;
                };
                if (word(0) != m.crc) {
                    // Bytes are missing or extra when the member's length (kept
                    // modulo 2^32) disagrees too; else the output goes on aligned.
                    const bool broken = word(4) != static_cast<uint32_t>(m.produced);
                    skip(m.dataEnd, m.dataEnd, "the member's CRC does not match its data", m.produced, broken);
                } else {
                    ++result_.streams;
                    result_.endSeen = true;
                    result_.Verified(result_.produced - m.produced, result_.produced);
                }
                pos = m.dataEnd + 8;
                break;
            }
            case MemberEnd::Damaged: {
                // The damage may lie anywhere before the point inflate
                // noticed it: look for the next member just after this header.
                const std::optional<uint64_t> next = NextMember(pos + 1);
                if (file_.StopRequested()) {
                    result_.status = ReadStatus::Stopped;
                    return result_;
                }
                const uint64_t resume = std::max(next.value_or(file_.Size()), m.dataEnd);
                skip(m.dataEnd, resume, "the compressed data is damaged", m.produced);
                if (!next) return result_;
                pos = std::max(*next, pos + 1);
                break;
            }
        }
    }
    return result_;
}

}  // namespace

ReadResult ReadGzip(const ReadRequest& request, OutputSink& sink) { return GzipReader(request, sink).Run(); }

}  // namespace qm::compression
