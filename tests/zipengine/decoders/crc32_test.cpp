// Crc32Update against zlib's crc32_z: every length around the folding
// path's thresholds (64 bytes, 16-byte steps), unaligned starts, running
// values carried across calls, and data whose bits exercise the reduction.
#include "zipengine/decoders/crc32.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <vector>

namespace qm::zip {
namespace {

uint32_t Reference(uint32_t crc, const uint8_t* data, size_t count) {
    return static_cast<uint32_t>(crc32_z(crc, data, count));
}

std::vector<uint8_t> RandomBytes(size_t n, uint32_t seed) {
    std::mt19937 gen(seed);
    std::vector<uint8_t> v(n);
    for (auto& b : v) b = static_cast<uint8_t>(gen());
    return v;
}

TEST(Crc32Update, MatchesZlibForEveryLengthOffsetAndStartValue) {
    const std::vector<uint8_t> data = RandomBytes(4096 + 64, 7);
    const size_t lengths[] = {0, 1, 15, 16, 17, 63, 64, 65, 79, 80, 127, 128, 129, 255, 256, 1000, 4096};
    const uint32_t starts[] = {0u, 0xFFFFFFFFu, 0x12345678u};
    for (size_t offset = 0; offset < 16; ++offset) {
        for (size_t length : lengths) {
            for (uint32_t start : starts) {
                SCOPED_TRACE(testing::Message() << "offset " << offset << " length " << length << " start " << start);
                EXPECT_EQ(Crc32Update(start, data.data() + offset, length),
                          Reference(start, data.data() + offset, length));
            }
        }
    }
}

TEST(Crc32Update, PiecewiseEqualsWhole) {
    // The sinks feed blocks of whatever size a decoder produced.
    const std::vector<uint8_t> data = RandomBytes(1 << 20, 11);
    const uint32_t whole = Reference(0, data.data(), data.size());
    std::mt19937 gen(3);
    uint32_t crc = 0;
    size_t at = 0;
    while (at < data.size()) {
        size_t n = std::min<size_t>(data.size() - at, gen() % 70000);
        crc = Crc32Update(crc, data.data() + at, n);
        at += n;
    }
    EXPECT_EQ(crc, whole);
    EXPECT_EQ(Crc32Update(0, data.data(), data.size()), whole);
}

TEST(Crc32Update, UniformBlocksAndKnownValue) {
    // All-zero and all-one blocks fold to values a wrong constant would miss;
    // "123456789" is the polynomial's published check value.
    for (uint8_t fill : {uint8_t{0x00}, uint8_t{0xFF}, uint8_t{0x80}}) {
        std::vector<uint8_t> block(100000, fill);
        EXPECT_EQ(Crc32Update(0, block.data(), block.size()), Reference(0, block.data(), block.size())) << int{fill};
    }
    const uint8_t check[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    EXPECT_EQ(Crc32Update(0, check, sizeof check), 0xCBF43926u);
    EXPECT_EQ(Crc32Update(0xCBF43926u, nullptr, 0), 0xCBF43926u);
}

}  // namespace
}  // namespace qm::zip
