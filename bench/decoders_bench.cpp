// Throughput of each ZIP decoder in size-only mode (CRC-32 and count, no
// output kept), over the fixture archives' entries and over an 8 MiB
// generated Deflate stream. Build with QM_FIXTURES_DIR set to the shared
// fixtures folder, as the decoder tests do.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "tests/support/test_support.h"
#include "zipengine/decoder.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Hands out a borrowed buffer in pieces: a read near the end returns fewer bytes than asked, and 0
// once the data is used up. The buffer must outlive the source.
class MemorySource final : public qm::zip::ByteSource {
public:
    explicit MemorySource(const Bytes& data) : data_(data) {}
    size_t Read(uint8_t* buf, size_t count) override {
        size_t n = std::min(count, data_.size() - pos_);
        std::memcpy(buf, data_.data() + pos_, n);
        pos_ += n;
        return n;
    }

private:
    const Bytes& data_;
    size_t pos_ = 0;
};

struct Entry {
    qm::zip::DecodeParams params;
    Bytes data;
};

// The index-th local entry of a fixture archive (sizes are in its local headers).
Entry FixtureEntry(const char* file, size_t index) {
    std::ifstream f(std::string(QM_FIXTURES_DIR) + "/zip-methods/" + file, std::ios::binary);
    Bytes a{std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
    auto le16 = [&](size_t at) { return static_cast<uint32_t>(a[at] | a[at + 1] << 8); };
    size_t at = 0;
    // The loop ends only at the requested entry, so index must name one that exists. Each pass
    // steps from one local header to the next.
    for (;;) {
        Entry e;
        e.params.flags = static_cast<uint16_t>(le16(at + 6));
        e.params.method = static_cast<uint16_t>(le16(at + 8));
        // The 32-bit sizes are joined from two 16-bit halves, low half first: 0x5678 and 0x1234
        // give 0x12345678.
        e.params.compressedSize = le16(at + 18) | le16(at + 20) << 16;
        e.params.uncompressedSize = le16(at + 22) | le16(at + 24) << 16;
        // The data follows the 30 fixed header bytes, the name and the extra field: at 0, with a
        // 9-byte name and no extra field, it starts at 39.
        size_t data = at + 30 + le16(at + 26) + le16(at + 28);
        // The test sees index before it is lowered: for 1, the first pass compares 1 and moves on,
        // the second compares 0 and returns.
        if (index-- == 0) {
            e.data.assign(a.begin() + data, a.begin() + data + e.params.compressedSize);
            return e;
        }
        at = data + e.params.compressedSize;
    }
}

// Word-like text, deflated raw at level 6.
Entry GeneratedDeflate() {
    // The fixed seed yields the same text on each run, so timings stay comparable.
    std::mt19937 rng(5);
    const char* words[] = {"archive ", "repair ", "entry ", "header ", "local ", "central ", "data\n", "size "};
    Bytes text;
    while (text.size() < (8u << 20)) {
        const char* w = words[rng() % 8];
        text.insert(text.end(), w, w + std::strlen(w));
    }
    const Bytes out = qm::test::DeflateRaw(text, 6);
    // The inner braces fill the parameters by position, so they depend on the field order of
    // DecodeParams.
    return Entry{{8, 0, static_cast<uint32_t>(out.size()), static_cast<uint32_t>(text.size())}, out};
}

void Run(benchmark::State& state, const Entry& e) {
    qm::zip::DecodeScratch scratch;  // kept from entry to entry, as a run keeps it
    for (auto _ : state) {
        // Source and sink are made anew for each iteration, since a used source stands at its end
        // and would deliver nothing.
        MemorySource src(e.data);
        qm::zip::Crc32Sink sink;
        auto r = qm::zip::DecodeEntryData(e.params, src, sink, scratch);
        benchmark::DoNotOptimize(r);
        if (r.status != qm::zip::DecodeStatus::Done) state.SkipWithError("decoding failed");
    }
    // Throughput counts decoded bytes, not compressed input.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * e.params.uncompressedSize);
}

void BM_Shrink(benchmark::State& s) {
    // Static, so the archive is read once, outside the timed loop, however often the function is
    // called.
    static Entry e = FixtureEntry("Zip.shrink.zip", 1);
    Run(s, e);
}
void BM_Reduce1(benchmark::State& s) {
    static Entry e = FixtureEntry("Zip.reduce1.zip", 1);
    Run(s, e);
}
void BM_Reduce4(benchmark::State& s) {
    static Entry e = FixtureEntry("Zip.reduce4.zip", 1);
    Run(s, e);
}
void BM_Implode4KTwoTrees(benchmark::State& s) {
    static Entry e = FixtureEntry("Zip.implode.zip", 0);
    Run(s, e);
}
void BM_Implode8KThreeTrees(benchmark::State& s) {
    static Entry e = FixtureEntry("Zip.implode.zip", 2);
    Run(s, e);
}
void BM_InflateFixture(benchmark::State& s) {
    static Entry e = FixtureEntry("Zip.deflate.zip", 2);
    Run(s, e);
}
void BM_Inflate8MiBText(benchmark::State& s) {
    static Entry e = GeneratedDeflate();
    Run(s, e);
}
void BM_Stored(benchmark::State& s) {
    // The method comes from the entry's header, so one archive can serve several decoders.
    static Entry e = FixtureEntry("Zip.implode.zip", 1);
    Run(s, e);
}

BENCHMARK(BM_Shrink);
BENCHMARK(BM_Reduce1);
BENCHMARK(BM_Reduce4);
BENCHMARK(BM_Implode4KTwoTrees);
BENCHMARK(BM_Implode8KThreeTrees);
BENCHMARK(BM_InflateFixture);
BENCHMARK(BM_Inflate8MiBText);
BENCHMARK(BM_Stored);

}  // namespace

// Stands outside the unnamed namespace because it defines main.
BENCHMARK_MAIN();
