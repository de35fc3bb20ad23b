// Archives made by Info-ZIP's zip (deflated at several levels, and stored)
// decode to exactly the bytes that went in.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <random>

#include "decoder_test_support.h"
#include "tests/support/test_support.h"

namespace qm::zip::test {
namespace {

// Inputs that reach the decoders' corners: empty, incompressible, a long
// run (long matches, many output blocks), and word-like text.
std::map<std::string, Bytes> MakeInputs() {
    std::map<std::string, Bytes> files;
    files["empty.txt"] = {};
    // The fixed seed gives the same inputs on every run. The text below draws from the same
    // generator, so changing the size of random.bin changes text.txt too.
    std::mt19937 rng(1234);
    Bytes random(70000);
    for (auto& b : random) b = static_cast<uint8_t>(rng());
    files["random.bin"] = random;
    files["zeros.bin"] = Bytes(1 << 20, 0);
    const char* words[] = {"archive ", "repair ", "entry ", "header ", "local ", "central ", "data\n", "size "};
    Bytes text;
    // Whole words are appended, so the text ends between 200000 and 200007 bytes long.
    while (text.size() < 200000) {
        const char* w = words[rng() % 8];
        text.insert(text.end(), w, w + strlen(w));
    }
    files["text.txt"] = text;
    return files;
}

struct ZipRun {
    const char* options;
    uint16_t expectedMethod;  // method of the non-empty, compressible entries
};

class InfoZipRoundTrip : public ::testing::TestWithParam<ZipRun> {};

TEST_P(InfoZipRoundTrip, EveryEntryDecodesToTheOriginalBytes) {
    qm::test::TempDir dir;
    const auto inputs = MakeInputs();
    for (const auto& [name, data] : inputs) qm::test::WriteBytes(dir / name, data);
    // Running inside the temporary folder with bare file names makes the stored entry names equal
    // the keys of inputs.
    const auto run = qm::test::RunCommand(
        {"zip", "-q", "-X", GetParam().options, "out.zip", "empty.txt", "random.bin", "zeros.bin", "text.txt"},
        dir.Path(), 60);
    ASSERT_EQ(run.status, 0) << run.output;

    const auto entries = ReadLocalEntries(qm::test::ReadBytes(dir / "out.zip"));
    // ReadLocalEntries stops quietly at the first foreign signature, so the count is what reveals
    // a walk that ended early.
    ASSERT_EQ(entries.size(), inputs.size());
    for (const auto& e : entries) {
        SCOPED_TRACE(e.name);
        const Bytes& original = inputs.at(e.name);
        // The empty and random files are left out because zip may store them at any level when
        // deflating gains nothing.
        if (e.name == "text.txt" || e.name == "zeros.bin") {
            EXPECT_EQ(e.method, GetParam().expectedMethod);
        }
        DecodeRun decoded = Decode(e);
        EXPECT_EQ(decoded.result.status, DecodeStatus::Done);
        EXPECT_EQ(decoded.result.consumed, e.compressedSize);
        EXPECT_EQ(decoded.result.produced, original.size());
        EXPECT_TRUE(decoded.output == original);
        // The left side is computed from the decoded output, the right side is what zip wrote in
        // the local header.
        EXPECT_EQ(decoded.crc, e.crc);
    }
}

// Level 0 only stores, hence method 0. Adding 1 to the option skips its dash, which test names may
// not contain: "-6" becomes "level6".
INSTANTIATE_TEST_SUITE_P(Levels, InfoZipRoundTrip,
                         ::testing::Values(ZipRun{"-1", 8}, ZipRun{"-6", 8}, ZipRun{"-9", 8}, ZipRun{"-0", 0}),
                         [](const auto& info) { return std::string("level") + (info.param.options + 1); });

}  // namespace
}  // namespace qm::zip::test
