// An intact archive comes out with every field of its central records: the
// text flag, the central extra field (NTFS times, the short timestamp
// form, owner ids), version needed, attributes and comments. Only offsets,
// and ZIP64 values that hold them, are the output's own.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "tests/zipengine/zip64_support.h"
#include "tests/zipengine/zip_test_support.h"
#include "zipengine/extra_field.h"
#include "zipengine/zip_layout.h"

using namespace qm::test;
using qm::zip::GetU16;
using qm::zip::GetU32;
using qm::zip::GetU64;
namespace fs = std::filesystem;

namespace {

bool HasBlock(const std::vector<uint8_t>& extra, uint16_t id) {
    bool found = false;
    qm::zip::WalkExtraBlocks(extra.data(), extra.size(), qm::zip::Overrun::Stop,
                             [&](const qm::zip::TExtraBlock& b) { found = found || b.id == id; });
    return found;
}

// Every field of two central records but the local header offset.
void ExpectSameFields(const CentralRecord& a, const CentralRecord& b) {
    SCOPED_TRACE(a.name);
    EXPECT_EQ(a.name, b.name);
    EXPECT_EQ(a.versionMadeBy, b.versionMadeBy);
    EXPECT_EQ(a.versionNeeded, b.versionNeeded);
    EXPECT_EQ(a.flags, b.flags);
    EXPECT_EQ(a.method, b.method);
    EXPECT_EQ(a.modTime, b.modTime);
    EXPECT_EQ(a.modDate, b.modDate);
    EXPECT_EQ(a.crc, b.crc);
    EXPECT_EQ(a.compressedSize, b.compressedSize);
    EXPECT_EQ(a.uncompressedSize, b.uncompressedSize);
    EXPECT_EQ(a.internalAttributes, b.internalAttributes);
    EXPECT_EQ(a.externalAttributes, b.externalAttributes);
    EXPECT_EQ(a.extra, b.extra);
    EXPECT_EQ(a.comment, b.comment);
}

struct WriterCase {
    const char* name;
    const char* command;  // run in the tree's folder; writes ../src.zip
    const char* program;  // the writer, which must be installed
    // What a source record shows that the old output lost: asserted on
    // the source, so that the case tests what it says.
    std::function<bool(const CentralRecord&)> feature;
};

const WriterCase kWriters[] = {
    {"InfoZipTextFlag", "zip -q -r ../src.zip readme.txt data.bin", "zip",
     [](const CentralRecord& r) { return (r.internalAttributes & 1) != 0; }},
    {"InfoZipLineEnds", "zip -q -r -l ../src.zip readme.txt data.bin", "zip",
     [](const CentralRecord& r) { return (r.internalAttributes & 1) != 0 && HasBlock(r.extra, 0x7875); }},
    {"InfoZipZip64", "zip -q -r -fz ../src.zip readme.txt data.bin", "zip",
     [](const CentralRecord& r) {
         return HasBlock(r.extra, qm::zip::kZip64ExtraId) && (r.versionNeeded & 0xFF) == 45;
     }},
    {"InfoZipLinks", "zip -q -r -y ../src.zip readme.txt link", "zip",
     [](const CentralRecord& r) { return (r.externalAttributes >> 28) == 0xA && HasBlock(r.extra, 0x5455); }},
    {"InfoZipComments", "printf 'one\\ntwo\\n' | zip -q -c ../src.zip readme.txt data.bin", "zip",
     [](const CentralRecord& r) { return !r.comment.empty(); }},
    {"SevenZipNtfsTimes", "7zz a -tzip -bso0 -bsp0 ../src.zip readme.txt data.bin", "7zz",
     [](const CentralRecord& r) { return HasBlock(r.extra, 0x000a); }},
};

void PrintTo(const WriterCase& c, std::ostream* os) { *os << c.name; }

class KeptFields : public ::testing::TestWithParam<WriterCase> {};

// The writer's archive, repaired with the default options, keeps every
// central record field; the peers read the output cleanly.
TEST_P(KeptFields, IntactArchiveKeepsEveryCentralField) {
    const WriterCase& c = GetParam();
    if (!HaveProgram(c.program) || !HaveProgram("unzip")) GTEST_SKIP() << c.program << " missing";
    TempDir dir;
    const std::string tree = dir / "tree";
    fs::create_directories(tree);
    WriteText(tree + "/readme.txt", TextLines(300, 3));
    WriteBytes(tree + "/data.bin", RandomBytes(5000, 4));
    fs::create_symlink("readme.txt", tree + "/link");
    ASSERT_TRUE(RunShell(tree, c.command));
    const auto source = ParseEndAndCentral(ReadBytes(dir / "src.zip"));
    ASSERT_TRUE(source.ok);
    ASSERT_GE(source.records.size(), 2u);
    bool shown = false;
    for (const auto& r : source.records) shown = shown || c.feature(r);
    EXPECT_TRUE(shown) << "the writer no longer makes what this case tests";

    RecordingHost host;
    ASSERT_TRUE(Repair(dir / "src.zip", dir / "out.zip", host, qm::zip::RepairOptions{}));
    const auto output = ParseEndAndCentral(ReadBytes(dir / "out.zip"));
    ASSERT_TRUE(output.ok);
    ASSERT_EQ(output.records.size(), source.records.size());
    for (size_t i = 0; i < source.records.size(); ++i) ExpectSameFields(source.records[i], output.records[i]);
    std::string peer;
    EXPECT_TRUE(UnzipTestPasses(dir / "out.zip", &peer)) << peer;
}

INSTANTIATE_TEST_SUITE_P(Writers, KeptFields, ::testing::ValuesIn(kWriters),
                         [](const auto& info) { return std::string(info.param.name); });

// A stored entry whose central record keeps sizes and offset in its ZIP64
// block, behind 7 bytes of junk: the output's record marks the same three
// fields and its block holds this archive's values (the offset 7 less),
// not the source's stale ones; the other blocks stay in their places.
TEST(KeptFieldsZip64, CentralBlockIsRewrittenWithTheOutputsOffset) {
    const std::vector<uint8_t> data = {'p', 'a', 'y', 'l', 'o', 'a', 'd'};
    const std::string name = "a.bin";
    const uint32_t crc = Crc32Of(data);
    std::vector<uint8_t> zip(7, 'J');  // junk in front: the output's offsets are 7 less
    auto put16 = [&zip](uint32_t v) {
        zip.push_back(static_cast<uint8_t>(v));
        zip.push_back(static_cast<uint8_t>(v >> 8));
    };
    auto put32 = [&](uint32_t v) {
        put16(v & 0xFFFF);
        put16(v >> 16);
    };
    auto put64 = [&](uint64_t v) {
        put32(static_cast<uint32_t>(v));
        put32(static_cast<uint32_t>(v >> 32));
    };
    const uint32_t localAt = static_cast<uint32_t>(zip.size());
    put32(qm::zip::kLocalHeaderSig);
    for (uint32_t v : {20u, 0u, 0u, 0u, 0u}) put16(v);
    put32(crc);
    put32(static_cast<uint32_t>(data.size()));
    put32(static_cast<uint32_t>(data.size()));
    put16(static_cast<uint32_t>(name.size()));
    put16(0);
    zip.insert(zip.end(), name.begin(), name.end());
    zip.insert(zip.end(), data.begin(), data.end());
    const uint32_t centralAt = static_cast<uint32_t>(zip.size());
    put32(qm::zip::kCentralHeaderSig);
    for (uint32_t v : {0x0314u, 45u, 0u, 0u, 0u, 0u}) put16(v);
    put32(crc);
    put32(0xFFFFFFFF);
    put32(0xFFFFFFFF);
    put16(static_cast<uint32_t>(name.size()));
    put16(4 + 24 + 4 + 2);  // ZIP64 block, then a block of another id
    for (uint32_t v : {0u, 0u, 0u}) put16(v);
    put32(0x81A40000);
    put32(0xFFFFFFFF);
    zip.insert(zip.end(), name.begin(), name.end());
    put16(qm::zip::kZip64ExtraId);
    put16(24);
    put64(data.size());
    put64(data.size());
    put64(localAt);
    put16(0xCAFE);
    put16(2);
    put16(0x0102);
    const uint32_t centralSize = static_cast<uint32_t>(zip.size()) - centralAt;
    put32(qm::zip::kEndOfCentralSig);
    for (uint32_t v : {0u, 0u, 1u, 1u}) put16(v);
    put32(centralSize);
    put32(centralAt);
    put16(0);
    TempDir dir;
    WriteBytes(dir / "src.zip", zip);

    RecordingHost host;
    ASSERT_TRUE(Repair(dir / "src.zip", dir / "out.zip", host, qm::zip::RepairOptions{}));
    const auto out = ParseEndAndCentral(ReadBytes(dir / "out.zip"));
    ASSERT_TRUE(out.ok);
    ASSERT_EQ(out.records.size(), 1u);
    const CentralRecord& r = out.records[0];
    EXPECT_EQ(r.compressedSize, 0xFFFFFFFFu);
    EXPECT_EQ(r.uncompressedSize, 0xFFFFFFFFu);
    EXPECT_EQ(r.localOffset, 0xFFFFFFFFu);
    EXPECT_EQ(r.versionNeeded, 45);
    EXPECT_EQ(r.externalAttributes, 0x81A40000u);
    ASSERT_EQ(r.extra.size(), 34u);
    EXPECT_EQ(GetU16(&r.extra[0]), qm::zip::kZip64ExtraId);
    EXPECT_EQ(GetU64(&r.extra[4]), data.size());
    EXPECT_EQ(GetU64(&r.extra[12]), data.size());
    EXPECT_EQ(GetU64(&r.extra[20]), 0u) << "the source's offset, 7, is not this archive's";
    EXPECT_EQ(GetU16(&r.extra[28]), 0xCAFE);
    if (HaveProgram("unzip")) {
        std::string peer;
        EXPECT_TRUE(UnzipTestPasses(dir / "out.zip", &peer)) << peer;
    }
}

}  // namespace
