// Finding the archive in the program's own file: the end record nearest
// the end, at any block edge, and a directory that cannot be read.
#include <gtest/gtest.h>

#include "sfx_test_support.h"
#include "tests/support/test_support.h"

namespace qm::sfx::test {
namespace {

using qm::test::TempDir;
using qm::test::WriteBytes;

// Two end records (a decoy inside stored data, the real one at the end):
// the search finds the last one with every block size, including blocks
// smaller than the record and edges that cut the signature.
TEST(FindEndRecord, NearestTheEndWithAnyBlockSize) {
    TempDir dir;
    std::vector<uint8_t> decoy = qm::test::RandomBytes(3000, 11);
    const uint8_t sig[] = {'P', 'K', 5, 6};
    std::copy(sig, sig + 4, decoy.begin() + 1234);
    auto zip = BuildArchive({{"decoy.bin", decoy}});
    zip.insert(zip.end(), {'t', 'a', 'i', 'l'});  // trailing bytes after the record
    WriteBytes(dir / "a.zip", zip);
    const int64_t real = static_cast<int64_t>(zip.size()) - 22 - 4;
    TSfxArchive archive;
    archive.Open(dir / "a.zip", nullptr);
    for (size_t block : {1u, 3u, 4u, 5u, 7u, 22u, 25u, 26u, 27u, 64u, 4096u, 65536u}) {
        EXPECT_EQ(FindLastEndRecord(archive, zip.size(), block), real) << block;
    }
    // Cut right after the decoy's signature: the decoy is then the last one.
    const int64_t decoyPos = static_cast<int64_t>(qm::test::Find(zip, {'P', 'K', 5, 6}));
    for (size_t block : {1u, 5u, 4096u})
        EXPECT_EQ(FindLastEndRecord(archive, static_cast<uint64_t>(decoyPos + 4), block), decoyPos) << block;
    EXPECT_EQ(FindLastEndRecord(archive, static_cast<uint64_t>(decoyPos + 3), 5), -1);
}

// An end record whose directory offset points at no central record ends
// the extraction with an error naming the record and offset.
TEST(ReadDirectory, MissingCentralRecordIsAnError) {
    TempDir dir;
    auto zip = BuildArchive({{"a.txt", Bytes("a")}});
    const size_t end = zip.size() - 22;
    zip[end + 16] = 1;  // directory offset 1 (plus the high bytes): no record there
    zip[end + 17] = zip[end + 18] = zip[end + 19] = 0;
    WriteBytes(dir / "a.zip", zip);
    ScriptedUi ui;
    ExtractRun run = Extract(ui, dir / "a.zip", dir / "out", true);
    EXPECT_FALSE(run.succeeded);
    EXPECT_EQ(ui.errors,
              std::vector<std::string>{"FVN Self-Extractor: Central directory record 1 not found at offset 1."});
}

}  // namespace
}  // namespace qm::sfx::test
