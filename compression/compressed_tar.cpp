#include "compression/compressed_tar.h"

#include <cstring>
#include <vector>

namespace qm::compression {
namespace {

constexpr uint64_t kJunkSearch = uint64_t{64} << 20;
constexpr size_t kProbeBytes = 10240;

// Keeps the first bytes decoded, then refuses more: the reader stops there.
class ProbeSink : public OutputSink {
public:
    bool Put(const uint8_t* data, size_t count) override {
        const size_t take = std::min(count, kProbeBytes - bytes.size());
        bytes.insert(bytes.end(), data, data + take);
        return bytes.size() < kProbeBytes;
    }
    std::vector<uint8_t> bytes;
};

bool Magic(Kind kind, const uint8_t* d, size_t n) {
    switch (kind) {
        case Kind::Gzip: return n >= 4 && d[0] == 0x1f && d[1] == 0x8b && d[2] == 8 && (d[3] & 0xe0) == 0;
        case Kind::Bzip2:
            return n >= 10 && d[0] == 'B' && d[1] == 'Z' && d[2] == 'h' && d[3] >= '1' && d[3] <= '9' &&
                   ((std::memcmp(d + 4, "\x31\x41\x59\x26\x53\x59", 6) == 0) ||
                    std::memcmp(d + 4, "\x17\x72\x45\x38\x50\x90", 6) == 0);
        case Kind::Xz:
            return n >= 6 && std::memcmp(d,
                                         "\xfd"
                                         "7zXZ\0",
                                         6) == 0;
        case Kind::Zstd: return n >= 4 && std::memcmp(d, "\x28\xb5\x2f\xfd", 4) == 0;
    }
    return false;
}

bool ProbeHoldsTar(Kind kind, platform::FileSystem& files, int handle, uint64_t offset, uint64_t size) {
    ReadRequest request;
    request.files = &files;
    request.handle = handle;
    request.start = offset;
    request.size = size;
    ProbeSink sink;
    ReadCompressed(kind, request, sink);
    return sink.bytes.size() >= 512 && LooksLikeTarHeader(sink.bytes.data());
}

// A "ustar" header whose checksum holds, starting in data[0..count).
bool UstarHeaderIn(const uint8_t* data, size_t count) {
    for (size_t i = 257; i + 6 <= count; ++i) {
        const void* hit = std::memchr(data + i, 'u', count - i - 5);
        if (hit == nullptr) return false;
        i = static_cast<size_t>(static_cast<const uint8_t*>(hit) - data);
        if (std::memcmp(data + i, "ustar", 5) == 0 && i - 257 + 512 <= count && LooksLikeTarHeader(data + i - 257))
            return true;
    }
    return false;
}

}  // namespace

bool LooksLikeTarHeader(const uint8_t* block) {
    uint32_t sum = 0;
    for (size_t i = 0; i < 512; ++i) sum += (i >= 148 && i < 156) ? uint32_t{' '} : block[i];
    if (sum == 8 * ' ') return false;  // an all-zero block is the end, not a header
    uint32_t stored = 0;
    size_t i = 148;
    while (i < 156 && block[i] == ' ') ++i;
    bool digits = false;
    for (; i < 156 && block[i] >= '0' && block[i] <= '7'; ++i) {
        stored = stored * 8 + static_cast<uint32_t>(block[i] - '0');
        digits = true;
    }
    return digits && stored == sum;
}

std::optional<Detection> DetectCompression(platform::FileSystem& files, int handle, uint64_t size) {
    std::vector<uint8_t> head(static_cast<size_t>(std::min<uint64_t>(size, size_t{1} << 20)));
    const int64_t n = files.ReadAt(handle, head.data(), head.size(), 0);
    if (n <= 0) return std::nullopt;
    head.resize(static_cast<size_t>(n));
    if (head.size() >= 512 && LooksLikeTarHeader(head.data())) return std::nullopt;
    for (const Kind kind : {Kind::Gzip, Kind::Bzip2, Kind::Xz, Kind::Zstd})
        if (Magic(kind, head.data(), head.size()))
            return Detection{kind, 0, ProbeHoldsTar(kind, files, handle, 0, size)};
    // Behind junk: the first candidate whose data starts a TAR archive.
    std::vector<uint8_t> window(size_t{1} << 20);
    for (uint64_t base = 0; base < std::min(size, kJunkSearch);) {
        const int64_t got = files.ReadAt(handle, window.data(), window.size(), static_cast<int64_t>(base));
        if (got < 16) break;
        const size_t count = static_cast<size_t>(got);
        for (size_t i = 1; i + 16 <= count; ++i) {
            const uint8_t b = window[i];
            if (b != 0x1f && b != 'B' && b != 0xfd && b != 0x28) continue;
            for (const Kind kind : {Kind::Gzip, Kind::Bzip2, Kind::Xz, Kind::Zstd}) {
                if (!Magic(kind, window.data() + i, count - i)) continue;
                // A TAR archive standing before the stream owns it.
                if (UstarHeaderIn(window.data(), i)) return std::nullopt;
                if (ProbeHoldsTar(kind, files, handle, base + i, size)) return Detection{kind, base + i, true};
            }
        }
        if (UstarHeaderIn(window.data(), count)) return std::nullopt;
        base += count - 15;
    }
    return std::nullopt;
}

}  // namespace qm::compression
