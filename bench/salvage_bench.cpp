// How much of a damaged Deflate member comes back: the salvage decoder
// against zlib's own prefix (what an extractor that stops at the first error
// keeps) and gzrecover (gzrt) on the same stream in a gzip wrapper.
//
//   build/bin/salvage_bench [--quick]     (--quick: smaller members, fewer trials, no 100 MB run)
//
// Members of text, source code (this project's own) and binary (one of its
// programs), compressed by zlib at level 6 (the bytes Info-ZIP's deflate
// writes), are damaged by one zeroed 512-byte run, or by 16 bytes set to
// random values at scattered places. Recovered: bytes that come out at
// their right offset and equal the original, against the bytes of the
// original outside the damaged span (the output that the damaged input
// bytes encoded, found by feeding the intact stream to zlib). For ours, the
// bytes counted are those the map calls known or suspect; "known" alone is
// shown beside it. Speed: salvaging a damaged 100 MB member against zlib
// decoding it whole, best of three.
//
// gzrecover runs with a timeout, its output bounded by ulimit -f, and its
// messages cut at 64 KiB (qm::test::RunCommand).
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "salvage/salvage_inflate.h"
#include "tests/support/test_support.h"

namespace {

using qm::salvage::ByteRange;
using qm::salvage::RangeKind;
using Bytes = std::vector<uint8_t>;

Bytes Deflate(const Bytes& data) {
    z_stream zs{};
    deflateInit2(&zs, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    Bytes out(deflateBound(&zs, data.size()));
    zs.next_in = const_cast<Bytef*>(data.data());
    zs.avail_in = static_cast<uInt>(data.size());
    zs.next_out = out.data();
    zs.avail_out = static_cast<uInt>(out.size());
    deflate(&zs, Z_FINISH);
    out.resize(zs.total_out);
    deflateEnd(&zs);
    return out;
}

// zlib's inflate of a raw stream, as far as it gets; with outAt, the output
// size when the input up to each of the given offsets had been consumed.
Bytes Inflate(const Bytes& stream, const std::vector<size_t>& offsets = {}, std::vector<uint64_t>* outAt = nullptr) {
    z_stream zs{};
    inflateInit2(&zs, -15);
    Bytes result;
    Bytes out(1 << 16);
    size_t fed = 0;
    size_t next = 0;  // index into offsets
    for (;;) {
        size_t until = next < offsets.size() ? offsets[next] : stream.size();
        if (fed == until && next < offsets.size()) {
            if (outAt) outAt->push_back(result.size());
            ++next;
            continue;
        }
        zs.next_in = const_cast<Bytef*>(stream.data() + fed);
        zs.avail_in = static_cast<uInt>(until - fed);
        zs.next_out = out.data();
        zs.avail_out = static_cast<uInt>(out.size());
        const int ret = inflate(&zs, Z_NO_FLUSH);
        fed = until - zs.avail_in;
        result.insert(result.end(), out.data(), out.data() + (out.size() - zs.avail_out));
        if (ret == Z_STREAM_END || (ret != Z_OK && ret != Z_BUF_ERROR)) break;
        if (ret == Z_BUF_ERROR && zs.avail_in == 0 && fed == stream.size()) break;
    }
    while (outAt && outAt->size() < offsets.size()) outAt->push_back(result.size());
    inflateEnd(&zs);
    return result;
}

// zlib decoding a whole stream, its output counted and dropped.
uint64_t InflateCount(const Bytes& stream) {
    z_stream zs{};
    inflateInit2(&zs, -15);
    Bytes out(256 << 10);
    zs.next_in = const_cast<Bytef*>(stream.data());
    zs.avail_in = static_cast<uInt>(stream.size());
    int ret = Z_OK;
    while (ret == Z_OK) {
        zs.next_out = out.data();
        zs.avail_out = static_cast<uInt>(out.size());
        ret = inflate(&zs, Z_NO_FLUSH);
    }
    const uint64_t n = zs.total_out;
    inflateEnd(&zs);
    return n;
}

class VectorSink : public qm::salvage::OutputSink {
public:
    explicit VectorSink(Bytes& v) : v_(v) {}
    bool Put(const uint8_t* data, size_t size) override {
        v_.insert(v_.end(), data, data + size);
        return true;
    }

private:
    Bytes& v_;
};

class CountingSink : public qm::salvage::OutputSink {
public:
    bool Put(const uint8_t*, size_t size) override {
        n += size;
        return true;
    }
    uint64_t n = 0;
};

uint64_t Equal(const Bytes& got, const Bytes& original) {
    uint64_t n = 0;
    for (size_t i = 0; i < std::min(got.size(), original.size()); ++i) n += got[i] == original[i];
    return n;
}

struct Damage {
    Bytes stream;
    std::vector<std::pair<size_t, size_t>> spans;  // damaged input bytes [first, last)
};

Damage ZeroRun(const Bytes& stream, std::mt19937& rng) {
    Damage d{stream, {}};
    const size_t at = 64 + rng() % (stream.size() - 1024);
    std::fill(d.stream.begin() + static_cast<long>(at), d.stream.begin() + static_cast<long>(at + 512), 0);
    d.spans.push_back({at, at + 512});
    return d;
}

Damage Scattered(const Bytes& stream, std::mt19937& rng) {
    Damage d{stream, {}};
    for (int i = 0; i < 16; ++i) {
        const size_t at = 64 + rng() % (stream.size() - 128);
        d.stream[at] = static_cast<uint8_t>(rng());
        d.spans.push_back({at, at + 1});
    }
    std::sort(d.spans.begin(), d.spans.end());
    return d;
}

// Output bytes of the original that the damaged input bytes encoded.
uint64_t DamagedOutput(const Bytes& stream, const Damage& d) {
    std::vector<size_t> offsets;
    for (auto [from, to] : d.spans) {
        offsets.push_back(from);
        offsets.push_back(to);
    }
    std::sort(offsets.begin(), offsets.end());
    std::vector<uint64_t> at;
    Inflate(stream, offsets, &at);
    // A damaged byte spans the output from where zlib stood before it to
    // where it stood after it; overlapping spans count once.
    uint64_t sum = 0, reached = 0;
    for (size_t i = 0; i + 1 < at.size(); i += 2) {
        const uint64_t from = std::max(at[i], reached);
        const uint64_t to = std::max(at[i + 1] + 258, from);  // the symbol in flight
        sum += to - from;
        reached = to;
    }
    return sum;
}

std::string g_work;  // scratch folder for gzrecover

uint64_t GzrecoverEqual(const Bytes& stream, const Bytes& original) {
    // A gzip wrapper: fixed header, the raw stream, CRC-32 and size.
    Bytes gz = {0x1f, 0x8b, 8, 0, 0, 0, 0, 0, 0, 3};
    gz.insert(gz.end(), stream.begin(), stream.end());
    const uint32_t crc = static_cast<uint32_t>(crc32(0, original.data(), static_cast<uInt>(original.size())));
    const uint32_t size = static_cast<uint32_t>(original.size());
    for (int i = 0; i < 4; ++i) gz.push_back(static_cast<uint8_t>(crc >> (8 * i)));
    for (int i = 0; i < 4; ++i) gz.push_back(static_cast<uint8_t>(size >> (8 * i)));
    const std::string in = g_work + "/member.gz", out = g_work + "/member.out";
    qm::test::WriteBytes(in, gz);
    std::filesystem::remove(out);
    // ulimit -f counts blocks of 512 bytes in sh (1024 in bash): two to
    // four times the member at most.
    const std::string limit = std::to_string(original.size() / 256 + 1024);
    const auto r = qm::test::RunCommand(
        {"sh", "-c", "ulimit -f " + limit + " && exec gzrecover -o \"$1\" \"$2\"", "sh", out, in}, g_work, 120);
    if (r.status != 0 || !std::filesystem::exists(out)) return 0;
    return Equal(qm::test::ReadBytes(out), original);
}

struct Tally {
    double ours = 0, oursKnown = 0, zlib = 0, gzrt = 0;
};

Tally Measure(const Bytes& original, const Bytes& stream, bool scattered, int trials, uint32_t seed) {
    Tally t;
    std::mt19937 rng(seed);
    for (int i = 0; i < trials; ++i) {
        const Damage d = scattered ? Scattered(stream, rng) : ZeroRun(stream, rng);
        const double outside =
            static_cast<double>(original.size() - std::min<uint64_t>(original.size(), DamagedOutput(stream, d)));
        Bytes got;
        VectorSink sink(got);
        qm::salvage::SalvageOptions options;
        options.declaredSize = original.size();
        options.declaredCrc = static_cast<uint32_t>(crc32(0, original.data(), static_cast<uInt>(original.size())));
        const auto result = qm::salvage::SalvageInflate(d.stream, sink, options);
        uint64_t ours = 0, known = 0;
        for (const ByteRange& r : result.ranges) {
            if (r.kind != RangeKind::Known && r.kind != RangeKind::Suspect) continue;
            for (uint64_t k = r.offset; k < r.offset + r.length && k < original.size(); ++k) {
                const bool right = got[k] == original[k];
                ours += right;
                if (r.kind == RangeKind::Known) known += right;
            }
        }
        t.ours += static_cast<double>(ours) / outside;
        t.oursKnown += static_cast<double>(known) / outside;
        t.zlib += static_cast<double>(Equal(Inflate(d.stream), original)) / outside;
        t.gzrt += static_cast<double>(GzrecoverEqual(d.stream, original)) / outside;
    }
    t.ours /= trials;
    t.oursKnown /= trials;
    t.zlib /= trials;
    t.gzrt /= trials;
    return t;
}

Bytes SourceMember(size_t size) {
    std::vector<std::filesystem::path> files;
    for (const auto& e : std::filesystem::recursive_directory_iterator(qm::test::SourceDir())) {
        const auto rel = std::filesystem::relative(e.path(), qm::test::SourceDir()).string();
        if (rel.rfind("build", 0) == 0 || rel.rfind(".git", 0) == 0) continue;
        if (e.path().extension() == ".cpp" || e.path().extension() == ".h") files.push_back(e.path());
    }
    std::sort(files.begin(), files.end());
    Bytes out;
    for (const auto& f : files) {
        const Bytes b = qm::test::ReadBytes(f.string());
        out.insert(out.end(), b.begin(), b.end());
        if (out.size() >= size) break;
    }
    out.resize(std::min(out.size(), size));
    return out;
}

Bytes BinaryMember(size_t size) {
    Bytes b = qm::test::ReadBytes(qm::test::BinDir() + "/fvn");
    b.resize(std::min(b.size(), size));
    return b;
}

Bytes TextMember(size_t size) {
    std::string t = qm::test::TextLines(size / 20 + 16, 3);
    t.resize(std::min(t.size(), size));
    return Bytes(t.begin(), t.end());
}

double Seconds(const std::chrono::steady_clock::time_point& from) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
}

}  // namespace

int main(int argc, char** argv) {
    const bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
    if (!qm::test::HaveProgram("gzrecover")) {
        std::fprintf(stderr, "missing gzrecover: run scripts/install-deps.sh\n");
        return 1;
    }
    qm::test::TempDir work;
    g_work = work.Path();
    const size_t size = quick ? (512u << 10) : (2u << 20);
    const int trials = quick ? 3 : 8;
    struct Member {
        const char* name;
        Bytes bytes;
    };
    const Member members[] = {
        {"text", TextMember(size)}, {"source", SourceMember(size)}, {"binary", BinaryMember(size)}};

    std::printf("%-7s %-22s %8s %8s %8s %8s\n", "member", "damage", "ours", "known", "gzrt", "zlib");
    for (const Member& m : members) {
        const Bytes stream = Deflate(m.bytes);
        for (bool scattered : {false, true}) {
            const Tally t = Measure(m.bytes, stream, scattered, trials, 1234);
            std::printf("%-7s %-22s %7.1f%% %7.1f%% %7.1f%% %7.1f%%\n", m.name,
                        scattered ? "16 scattered bytes" : "one zeroed 512 bytes", 100 * t.ours, 100 * t.oursKnown,
                        100 * t.gzrt, 100 * t.zlib);
        }
    }
    if (quick) return 0;

    // Speed: 100 MB of text, source and binary in turn, one zeroed run.
    Bytes big;
    for (size_t i = 0; big.size() < (100u << 20); ++i) {
        const Bytes& part = members[i % 3].bytes;
        big.insert(big.end(), part.begin(), part.end());
        big.push_back(static_cast<uint8_t>(i));  // no two rounds alike at the same distance
    }
    big.resize(100u << 20);
    const Bytes stream = Deflate(big);
    std::mt19937 rng(99);
    const Damage d = ZeroRun(stream, rng);
    double zlibBest = 1e9, oursBest = 1e9;
    for (int i = 0; i < 3; ++i) {
        auto t0 = std::chrono::steady_clock::now();
        const uint64_t whole = InflateCount(stream);
        zlibBest = std::min(zlibBest, Seconds(t0));
        if (whole != big.size())
            std::fprintf(stderr, "zlib decoded %llu bytes\n", static_cast<unsigned long long>(whole));
        CountingSink sink;
        qm::salvage::SalvageOptions options;
        options.declaredSize = big.size();
        t0 = std::chrono::steady_clock::now();
        qm::salvage::SalvageInflate(d.stream, sink, options);
        oursBest = std::min(oursBest, Seconds(t0));
    }
    std::printf("100 MB: zlib whole %.2f s, salvage of the damaged member %.2f s, ratio %.2f\n", zlibBest, oursBest,
                oursBest / zlibBest);
    return 0;
}
