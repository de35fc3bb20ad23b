/*
 * Makes the test inputs for the salvage tests and checks what salvage returns. A sample goes
 * through Compress with a recipe to become a raw deflate stream; BlockStarts then finds where its
 * blocks begin, so that a test can aim at the boundaries. BlockStarts and ZlibInflate share one
 * zlib inflate loop and differ in the flush mode and in what they do after each call. RunSalvage
 * keeps the salvaged bytes beside the range map, and the last two functions compare that pair with
 * the original sample.
 */
#include "tests/salvage/deflate_streams.h"

#include <zlib.h>

#include <algorithm>
#include <filesystem>
#include <stdexcept>

#include "tests/support/test_support.h"

namespace qm::salvage::test {

// Each row gives name, level, strategy, flush mode and flush interval in input bytes; an interval
// of 0 feeds the input in one piece. The table is static, so the references that Recipe hands out
// stay valid.
const std::vector<StreamRecipe>& Recipes() {
    static const std::vector<StreamRecipe> recipes = {
        {"level 1", 1, Z_DEFAULT_STRATEGY, Z_NO_FLUSH, 0},
        {"level 6", 6, Z_DEFAULT_STRATEGY, Z_NO_FLUSH, 0},
        {"level 9", 9, Z_DEFAULT_STRATEGY, Z_NO_FLUSH, 0},
        {"level 6 sync flush", 6, Z_DEFAULT_STRATEGY, Z_SYNC_FLUSH, 20000},
        {"level 9 full flush", 9, Z_DEFAULT_STRATEGY, Z_FULL_FLUSH, 30000},
        {"fixed codes", 6, Z_FIXED, Z_NO_FLUSH, 0},
        {"stored blocks", 0, Z_DEFAULT_STRATEGY, Z_NO_FLUSH, 0},
        {"huffman only", 6, Z_HUFFMAN_ONLY, Z_NO_FLUSH, 0},
    };
    return recipes;
}

const StreamRecipe& Recipe(const std::string& name) {
    for (const StreamRecipe& r : Recipes())
        if (r.name == name) return r;
    throw std::runtime_error("no stream recipe " + name);
}

std::vector<Sample> Samples(size_t size) {
    return {{"text", TextSample(size)}, {"source", SourceSample(size)}, {"binary", BinarySample(size)}};
}

// Window bits of -15 make zlib write raw deflate with no header or checksum trailer, so block data
// starts at bit 0; InflateWith must pass the same value.
std::vector<uint8_t> Compress(const std::vector<uint8_t>& data, const StreamRecipe& recipe) {
    z_stream zs{};
    if (deflateInit2(&zs, recipe.level, Z_DEFLATED, -15, 8, recipe.strategy) != Z_OK)
        throw std::runtime_error("deflateInit2 failed");
    // Flushes in mid-stream add bytes that deflateBound does not count, hence the extra room. For
    // 200000 input bytes it is 64 + 12500.
    std::vector<uint8_t> out(deflateBound(&zs, data.size()) + 64 + data.size() / 16);
    zs.next_out = out.data();
    zs.avail_out = static_cast<uInt>(out.size());
    size_t at = 0;
    // With 200000 bytes and an interval of 20000 the loop makes ten calls, nine that flush and a
    // last one with Z_FINISH. Empty data still gets one Z_FINISH call, because the loop tests its
    // condition at the end.
    const size_t step = recipe.flush == Z_NO_FLUSH || recipe.flushEvery == 0 ? data.size() : recipe.flushEvery;
    do {
        const size_t n = std::min(step, data.size() - at);
        zs.next_in = const_cast<Bytef*>(data.data() + at);
        zs.avail_in = static_cast<uInt>(n);
        at += n;
        const int mode = at == data.size() ? Z_FINISH : recipe.flush;
        const int ret = deflate(&zs, mode);
        // Input left over means the output buffer filled up, as deflate otherwise takes all it is
        // given.
        if (ret == Z_STREAM_ERROR || zs.avail_in != 0) throw std::runtime_error("deflate failed");
    } while (at < data.size());
    out.resize(zs.total_out);
    deflateEnd(&zs);
    return out;
}

namespace {

// Runs zlib's raw inflater over stream with flush mode flush, calling
// step(zs, output) after each call, until the stream ends, an error comes
// or no progress is possible; step returning false stops it too.
template <class Step>
void InflateWith(const std::vector<uint8_t>& stream, int flush, Step step) {
    z_stream zs{};
    if (inflateInit2(&zs, -15) != Z_OK) throw std::runtime_error("inflateInit2 failed");
    std::vector<uint8_t> out(1 << 16);
    zs.next_in = const_cast<Bytef*>(stream.data());
    zs.avail_in = static_cast<uInt>(stream.size());
    for (;;) {
        zs.next_out = out.data();
        zs.avail_out = static_cast<uInt>(out.size());
        const int ret = inflate(&zs, flush);
        // Runs before ret is looked at, so output from the call that ends the stream or fails is
        // still delivered.
        step(zs, out.data(), out.size() - zs.avail_out);
        if (ret != Z_OK && !(ret == Z_BUF_ERROR && zs.avail_in != 0)) break;
    }
    inflateEnd(&zs);
}

}  // namespace

// Returns bit offsets, since deflate blocks need not start on a byte. The end of each block that
// is not final is the start of the next.
std::vector<uint64_t> BlockStarts(const std::vector<uint8_t>& stream) {
    std::vector<uint64_t> starts{0};
    InflateWith(stream, Z_BLOCK, [&](const z_stream& zs, const uint8_t*, size_t) {
        // At a block's end zlib stops with bit 7 of data_type set and the
        // count of its unused bits in the last byte read in bits 0..2; bit 6
        // marks the final block.
        if ((zs.data_type & 128) != 0 && (zs.data_type & 64) == 0) {
            // With 100 bytes read and 3 bits of the last one unused, the next block starts at bit
            // 800 - 3 = 797.
            const uint64_t bit = uint64_t{zs.total_in} * 8 - static_cast<uint64_t>(zs.data_type & 7);
            if (bit != starts.back()) starts.push_back(bit);
        }
    });
    return starts;
}

// On a broken stream this returns the output made before the error and does not throw.
std::vector<uint8_t> ZlibInflate(const std::vector<uint8_t>& stream) {
    std::vector<uint8_t> result;
    InflateWith(stream, Z_NO_FLUSH,
                [&](const z_stream&, const uint8_t* out, size_t n) { result.insert(result.end(), out, out + n); });
    return result;
}

std::vector<uint8_t> TextSample(size_t size) {
    std::string text = qm::test::TextLines(size / 20 + 16, 7);
    // The min lets resize only cut, never pad with zero bytes, so the sample can be shorter than
    // size.
    text.resize(std::min(text.size(), size));
    return std::vector<uint8_t>(text.begin(), text.end());
}

std::vector<uint8_t> SourceSample(size_t size) {
    // A fixed copy of some of our own sources: the repository's files change,
    // and a sample that changes with them makes a failure unrepeatable.
    std::vector<uint8_t> out;
    std::vector<std::filesystem::path> files;
    for (const auto& e : std::filesystem::directory_iterator(qm::test::FixturesDir() + "/salvage"))
        if (e.path().extension() == ".txt") files.push_back(e.path());
    if (files.empty()) throw std::runtime_error("no source sample in the fixtures");
    std::sort(files.begin(), files.end());  // the same sample on every machine
    for (const auto& f : files) {
        if (out.size() >= size) break;
        const std::vector<uint8_t> bytes = qm::test::ReadBytes(f.string());
        out.insert(out.end(), bytes.begin(), bytes.end());
    }
    out.resize(std::min(out.size(), size));
    return out;
}

std::vector<uint8_t> BinarySample(size_t size) {
    // Random bytes with structure: records of a counter, a few random bytes
    // and runs, as binary files are, so that matches exist.
    std::vector<uint8_t> noise = qm::test::RandomBytes(size, 11);
    std::vector<uint8_t> out;
    out.reserve(size);
    // The loop condition also keeps noise[out.size()] in range and, for size 0, avoids the modulo
    // by zero.
    for (uint32_t i = 0; out.size() < size; ++i) {
        const uint8_t rec[8] = {static_cast<uint8_t>(i), static_cast<uint8_t>(i >> 8),   0,    0,
                                noise[out.size()],       noise[(out.size() * 7) % size], 0x7f, 0x45};
        out.insert(out.end(), rec, rec + 8);
        const size_t raw = noise[i % size] % 24;
        // Each run has 0 to 23 bytes. Once i * 31 passes size the reads wrap to the front of
        // noise: with size 200000, record 6452 starts at index 12, so earlier bytes can come up
        // again as matches.
        for (size_t k = 0; k < raw && out.size() < size; ++k) out.push_back(noise[(i * 31 + k) % size]);
    }
    // Cuts off the last record, which can overshoot size by up to 7 bytes.
    out.resize(size);
    return out;
}

namespace {
class VectorSink : public OutputSink {
public:
    // Keeps a reference, so the vector must outlive the sink.
    explicit VectorSink(std::vector<uint8_t>& v) : v_(v) {}
    bool Put(const uint8_t* data, size_t size) override {
        v_.insert(v_.end(), data, data + size);
        return true;
    }

private:
    std::vector<uint8_t>& v_;
};
}  // namespace

Salvaged RunSalvage(const std::vector<uint8_t>& stream, const SalvageOptions& options) {
    Salvaged s;
    VectorSink sink(s.bytes);
    s.result = SalvageInflate(stream, sink, options);
    return s;
}

uint64_t MatchingBytes(const Salvaged& s, const std::vector<uint8_t>& original, RangeKind kind) {
    uint64_t n = 0;
    for (const ByteRange& r : s.result.ranges) {
        if (r.kind != kind) continue;
        // Offsets past the original's end are not counted as matches.
        for (uint64_t i = r.offset; i < r.offset + r.length && i < original.size(); ++i)
            if (s.bytes[i] == original[i]) ++n;
    }
    return n;
}

// Returns the offset of the first mismatch in map order, or -1. A known byte beyond the end of
// either buffer counts as wrong: a Known range at 95 of length 10 against a 100-byte original
// gives 100 if the earlier bytes match.
int64_t FirstWrongKnownByte(const Salvaged& s, const std::vector<uint8_t>& original) {
    for (const ByteRange& r : s.result.ranges) {
        if (r.kind != RangeKind::Known) continue;
        for (uint64_t i = r.offset; i < r.offset + r.length; ++i)
            if (i >= original.size() || i >= s.bytes.size() || s.bytes[i] != original[i])
                return static_cast<int64_t>(i);
    }
    return -1;
}

}  // namespace qm::salvage::test
