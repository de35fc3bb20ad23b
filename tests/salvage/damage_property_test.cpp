// Over many seeded damages of real zlib streams, at every block boundary
// and inside blocks: a byte the decoder calls known is always the
// original's byte at that offset. The share recovered is printed per
// sample and stream kind; a failure names the seed that reproduces it.
//
// QM_SALVAGE_DAMAGE_ROUNDS=N runs N rounds (default 1), each with new seeds
// and new places inside blocks, to look for rare faults by hand; a failure
// in round r > 0 names its round, to be set again with the same N.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <random>

#include "tests/salvage/deflate_streams.h"

namespace qm::salvage::test {
namespace {

enum class Damage { ZeroRun, FlipBits, DeleteBytes, InsertBytes };
const char* NameOf(Damage d) {
    switch (d) {
        case Damage::ZeroRun: return "zeroed run";
        case Damage::FlipBits: return "flipped bits";
        case Damage::DeleteBytes: return "deleted bytes";
        case Damage::InsertBytes: return "inserted bytes";
    }
    return "";
}

// Damages stream at byte offset at; the extent comes from rng.
std::vector<uint8_t> Damaged(const std::vector<uint8_t>& stream, size_t at, Damage kind, std::mt19937& rng) {
    std::vector<uint8_t> d = stream;
    at = std::min(at, d.size() - 1);
    switch (kind) {
        case Damage::ZeroRun: {
            const size_t n = std::min<size_t>(1 + rng() % 600, d.size() - at);
            std::fill(d.begin() + static_cast<long>(at), d.begin() + static_cast<long>(at + n), 0);
            break;
        }
        case Damage::FlipBits:
            for (unsigned i = 0, n = 1 + rng() % 3; i < n; ++i)
                d[std::min(d.size() - 1, at + rng() % 4)] ^= static_cast<uint8_t>(1U << (rng() % 8));
            break;
        case Damage::DeleteBytes: {
            const size_t n = std::min<size_t>(1 + rng() % 64, d.size() - at);
            d.erase(d.begin() + static_cast<long>(at), d.begin() + static_cast<long>(at + n));
            break;
        }
        case Damage::InsertBytes: {
            std::vector<uint8_t> junk(1 + rng() % 64);
            for (uint8_t& b : junk) b = static_cast<uint8_t>(rng());
            d.insert(d.begin() + static_cast<long>(at), junk.begin(), junk.end());
            break;
        }
    }
    return d;
}

unsigned Rounds() {
    const char* v = std::getenv("QM_SALVAGE_DAMAGE_ROUNDS");
    if (v == nullptr || *v == '\0') return 1;
    const unsigned long n = std::strtoul(v, nullptr, 10);
    return n == 0 ? 1 : static_cast<unsigned>(n);
}

TEST(SalvageDamage, KnownBytesNeverDifferFromTheOriginal) {
    const std::vector<Sample> samples = Samples(200000);
    const Damage kinds[] = {Damage::ZeroRun, Damage::FlipBits, Damage::DeleteBytes, Damage::InsertBytes};
    constexpr unsigned kInsidePerStream = 12;  // damages inside blocks, per stream and kind

    const unsigned rounds = Rounds();
    uint32_t seed = 20270102;
    for (unsigned round = 0; round < rounds; ++round)
        for (const Sample& sample : samples) {
            for (const StreamRecipe& recipe : Recipes()) {
                const std::vector<uint8_t> stream = Compress(sample.bytes, recipe);
                const uint32_t crc = static_cast<uint32_t>(
                    crc32(crc32(0L, Z_NULL, 0), sample.bytes.data(), static_cast<uInt>(sample.bytes.size())));
                std::vector<size_t> sites;
                for (uint64_t bit : BlockStarts(stream)) sites.push_back(static_cast<size_t>(bit / 8));
                std::mt19937 placer(seed);
                for (unsigned i = 0; i < kInsidePerStream; ++i) sites.push_back(placer() % stream.size());

                uint64_t known = 0, suspectRight = 0, total = 0;
                for (size_t site : sites) {
                    for (Damage kind : kinds) {
                        ++seed;
                        std::mt19937 rng(seed);
                        const std::vector<uint8_t> damaged = Damaged(stream, site, kind, rng);
                        SalvageOptions options;
                        options.declaredSize = sample.bytes.size();
                        options.declaredCrc = crc;
                        const Salvaged s = RunSalvage(damaged, options);
                        const int64_t wrong = FirstWrongKnownByte(s, sample.bytes);
                        ASSERT_EQ(wrong, -1) << sample.name << ", " << recipe.name << ": " << NameOf(kind)
                                             << " at byte " << site << " (seed " << seed << ", round " << round << ")";
                        ASSERT_EQ(s.result.produced, sample.bytes.size());
                        ASSERT_EQ(MapEnd(s.result.ranges), s.result.produced);
                        known += BytesOf(s.result.ranges, RangeKind::Known);
                        suspectRight += MatchingBytes(s, sample.bytes, RangeKind::Suspect);
                        total += sample.bytes.size();
                    }
                }
                std::printf("recovered %-7s %-20s known %5.1f %%, with right suspect bytes %5.1f %%\n", sample.name,
                            recipe.name.c_str(), 100.0 * static_cast<double>(known) / static_cast<double>(total),
                            100.0 * static_cast<double>(known + suspectRight) / static_cast<double>(total));
            }
        }
}

}  // namespace
}  // namespace qm::salvage::test
