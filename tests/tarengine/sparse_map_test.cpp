// Old GNU sparse members whose map cannot be true: GNU tar refuses them (or
// reads the next header as data), so the repair keeps the parts that hold
// and drops the rest, or writes a regular file of the stored data when no
// part holds, and logs what it did. The output is listed and extracted by
// GNU tar, and what it extracts is the original file with the dropped
// parts left as holes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "mwn/repair_archive.h"
#include "tarengine/messages.h"
#include "tarengine/tar_layout.h"
#include "tests/tarengine/test_support.h"

namespace qm::tar::test {
namespace {

using namespace layout;

// Where part `index` of the map lies, in an archive whose only member's
// header is its first block and whose extension blocks follow it.
size_t PartAt(size_t index) {
    if (index < kSparsePartsInHeader) return kSparseMapOffset + index * kSparsePartWidth;
    const size_t inExtensions = index - kSparsePartsInHeader;
    return kBlockSize * (1 + inExtensions / kSparsePartsInExtension) +
           inExtensions % kSparsePartsInExtension * kSparsePartWidth;
}

void PutField(std::string& archive, size_t at, const std::string& text) { archive.replace(at, text.size(), text); }

void RewriteHeaderChecksum(std::string& archive) {
    PutField(archive, kChecksum.offset, std::string(8, ' '));
    unsigned sum = 0;
    for (size_t i = 0; i < kBlockSize; ++i) sum += static_cast<uint8_t>(archive[i]);
    char digits[16];
    std::snprintf(digits, sizeof digits, "%06o", sum);
    PutField(archive, kChecksum.offset, std::string(digits, 6) + '\0' + ' ');
}

uint64_t NumberAt(const std::string& archive, size_t at) {
    return static_cast<uint64_t>(ReadNumber(reinterpret_cast<const uint8_t*>(archive.data()), Field{at, 12}).value());
}

std::string Octal(uint64_t value) {
    char digits[16];
    std::snprintf(digits, sizeof digits, "%011llo", static_cast<unsigned long long>(value));
    return std::string(digits, 11) + '\0';
}

// Shell lines that make f.bin in the work folder.
constexpr const char* kFewParts =
    "truncate -s 1M f.bin && printf hello | dd of=f.bin bs=1 seek=100000 conv=notrunc status=none && "
    "printf world | dd of=f.bin bs=1 seek=700000 conv=notrunc status=none";
// Thirteen parts and the final one: ten of them in an extension block.
constexpr const char* kManyParts =
    "truncate -s 2M f.bin && for i in $(seq 0 12); do printf chunk$i | dd of=f.bin bs=65536 "
    "seek=$((i * 2)) conv=notrunc status=none; done";
// Forty parts and the final one: two extension blocks.
constexpr const char* kMoreParts =
    "truncate -s 6M f.bin && for i in $(seq 0 39); do printf part$i | dd of=f.bin bs=65536 "
    "seek=$((i * 2)) conv=notrunc status=none; done";

TEST(SparseMapDamageTest, MapThatCannotBeTrueIsMendedOrDropped) {
    struct Row {
        const char* what;
        const char* make;
        size_t part;  // the part damaged, from 0
        // What is written into it, from the archive made (offset, size).
        std::function<void(std::string& archive, size_t at)> damage;
        size_t kept;      // parts kept; 0: written as a regular file
        const char* why;  // the reason logged
    };
    auto offsetPastRealSize = [](std::string& a, size_t at) { PutField(a, at, Octal(NumberAt(a, 483) + 512)); };
    const Row rows[] = {
        {"offset past the real size", kFewParts, 1, offsetPastRealSize, 1, "part 2: ends past the real size"},
        {"offset not octal", kFewParts, 1, [](std::string& a, size_t at) { PutField(a, at, "0000abc0000"); }, 1,
         "part 2: offset or size not a number"},
        {"offset before the part before ends", kFewParts, 1,
         [](std::string& a, size_t at) { PutField(a, at, Octal(NumberAt(a, PartAt(0)) + 1)); }, 1,
         "part 2: starts before the part before it ends"},
        {"sizes past the stored data", kFewParts, 0,
         [](std::string& a, size_t at) { PutField(a, at + 12, Octal(NumberAt(a, kSize.offset) + 512)); }, 0,
         "part 1: ends past the data in the archive"},
        {"real size below the first part", kFewParts, 0,
         [](std::string& a, size_t) { PutField(a, kSparseRealSize.offset, Octal(4096)); }, 0,
         "part 1: ends past the real size"},
        {"part in an extension block past the real size", kManyParts, 6, offsetPastRealSize, 6,
         "part 7: ends past the real size"},
        // The 29 parts kept and the final one still take two blocks.
        {"part in the second extension block not octal", kMoreParts, 29,
         [](std::string& a, size_t at) { PutField(a, at, "00000x00000"); }, 29, "part 30: offset or size not a number"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        TempDir dir;
        CommandResult made = RunCommand("cd " + Quote(dir.Path()) + " && " + row.make +
                                        " && tar --format=gnu -S --owner=0 --group=0 -cf s.tar f.bin");
        ASSERT_EQ(made.status, 0) << made.output;
        std::string archive = ReadFileBytes(dir / "s.tar");
        ASSERT_EQ(archive[kTypeflag], kSparseType);
        const uint64_t realSize = NumberAt(archive, kSparseRealSize.offset);
        const uint64_t stored = NumberAt(archive, kSize.offset);
        size_t extensionBlocks = 0;
        for (char more = archive[kSparseIsExtended]; more != 0; ++extensionBlocks)
            more = archive[kBlockSize * (extensionBlocks + 1) + kSparseExtensionIsExtended];
        const size_t dataStart = kBlockSize * (1 + extensionBlocks);
        const std::string storedData = archive.substr(dataStart, stored);
        // Where the parts kept end in the file, and the data they take.
        uint64_t keptEnd = 0, keptData = 0;
        for (size_t i = 0; i < row.kept; ++i) {
            keptEnd = NumberAt(archive, PartAt(i)) + NumberAt(archive, PartAt(i) + 12);
            keptData += NumberAt(archive, PartAt(i) + 12);
        }
        size_t parts = 0;
        while (archive[PartAt(parts) + 12] != 0) ++parts;
        row.damage(archive, PartAt(row.part));
        RewriteHeaderChecksum(archive);
        WriteFileBytes(dir / "d.tar", archive);

        Recorder r;
        EXPECT_EQ(Repair(dir / "d.tar", dir / "f.tar", &r), 1);
        const std::vector<std::string> log = r.Texts(MSG_LOG);
        const std::string expectedLine =
            row.kept == 0
                ? "Sparse map of f.bin cannot be true (" + std::string(row.why) +
                      "): written as a regular file of its " + std::to_string(stored) + " stored bytes."
                : "Sparse map of f.bin cannot be true (" + std::string(row.why) + "): " + std::to_string(row.kept) +
                      " of " + std::to_string(parts) + " part(s) kept, real size " + std::to_string(realSize) +
                      " bytes, " + std::to_string(keptData) + " bytes of data.";
        EXPECT_NE(std::find(log.begin(), log.end(), expectedLine), log.end()) << expectedLine;
        EXPECT_EQ(r.Texts(MSG_REPORT).back(), std::to_string(row.kept == 0 ? stored : keptData));
        EXPECT_EQ(r.Texts(MSG_VERDICT).back(), std::to_string(VERDICT_PARTIAL));

        CommandResult listed = RunCommand("tar -tvf " + Quote(dir / "f.tar") + " 2>&1");
        EXPECT_EQ(listed.status, 0) << listed.output;
        EXPECT_NE(listed.output.find(" " + std::to_string(row.kept == 0 ? stored : realSize) + " "), std::string::npos)
            << listed.output;
        CommandResult extracted = RunCommand("mkdir " + Quote(dir / "out") + " && ulimit -f 16384 && tar -xf " +
                                             Quote(dir / "f.tar") + " -C " + Quote(dir / "out") + " 2>&1");
        EXPECT_EQ(extracted.status, 0) << extracted.output;
        const std::string out = ReadFileBytes(dir / "out/f.bin");
        if (row.kept == 0) {
            EXPECT_TRUE(out == storedData);
        } else {
            // The original with the parts dropped as holes.
            std::string expected = ReadFileBytes(dir / "f.bin");
            std::fill(expected.begin() + static_cast<ptrdiff_t>(keptEnd), expected.end(), '\0');
            EXPECT_TRUE(out == expected);
        }
    }
}

// Pax sparse members in GNU's three formats whose map cannot be true: with
// the POSIX option each becomes a regular file of its stored data under
// its real name, its GNU.sparse.* records dropped, and is logged; GNU tar
// lists and extracts it. Sound ones extract as the original.
TEST(SparseMapDamageTest, PaxSparseMapThatCannotBeTrueBecomesRegularFile) {
    struct Row {
        const char* what;
        const char* version;  // --sparse-version
        const char* from;     // bytes of the archive made, or null: left sound
        const char* to;       // what they become, as long
        const char* why;      // the reason logged
    };
    const Row rows[] = {
        {"0.0 offset not a number", "0.0", "offset=696320", "offset=6x6320", "part 2: offset or size not a number"},
        {"0.1 real size below the first part", "0.1", "GNU.sparse.size=1048576", "GNU.sparse.size=0048576",
         "part 1: ends past the real size"},
        {"1.0 sizes past the stored data", "1.0", "4096\n696320\n4096\n", "4096\n696320\n9096\n",
         "part 2: ends past the data in the archive"},
        {"1.0 offsets not ascending", "1.0", "4096\n696320\n", "4096\n000320\n",
         "part 2: starts before the part before it ends"},
        {"0.0 sound", "0.0", nullptr, nullptr, nullptr},
        {"0.1 sound", "0.1", nullptr, nullptr, nullptr},
        {"1.0 sound", "1.0", nullptr, nullptr, nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        TempDir dir;
        CommandResult made = RunCommand("cd " + Quote(dir.Path()) + " && " + kFewParts +
                                        " && tar --format=posix -S --sparse-version=" + row.version +
                                        " --owner=0 --group=0 -cf s.tar f.bin");
        ASSERT_EQ(made.status, 0) << made.output;
        std::string archive = ReadFileBytes(dir / "s.tar");
        if (row.from != nullptr) {
            const size_t at = archive.find(row.from);
            ASSERT_NE(at, std::string::npos);
            archive.replace(at, std::strlen(row.to), row.to);
        }
        WriteFileBytes(dir / "d.tar", archive);
        const std::string original = ReadFileBytes(dir / "f.bin");
        // What GNU tar stored of it: the two parts with data.
        const std::string stored = original.substr(98304, 4096) + original.substr(696320, 4096);

        Recorder r;
        EXPECT_EQ(Repair(dir / "d.tar", dir / "f.tar", &r, RepairOptionPosix), 1);
        const std::vector<std::string> log = r.Texts(MSG_LOG);
        const bool mended = row.why != nullptr;
        const std::string expectedLine = mended ? "Sparse map of f.bin cannot be true (" + std::string(row.why) +
                                                      "): written as a regular file of its 8192 stored bytes."
                                                : "";
        for (const std::string& line : log) {
            if (line.starts_with("Sparse map")) {
                EXPECT_EQ(line, expectedLine);
            }
        }
        EXPECT_EQ(std::find(log.begin(), log.end(), expectedLine) != log.end(), mended);
        EXPECT_EQ(r.Texts(MSG_VERDICT).back(), std::to_string(mended ? VERDICT_PARTIAL : VERDICT_NOT_VERIFIED));

        CommandResult listed = RunCommand("tar -tvf " + Quote(dir / "f.tar") + " 2>&1");
        EXPECT_EQ(listed.status, 0) << listed.output;
        EXPECT_EQ(Lines(listed.output).size(), 1u) << listed.output;
        EXPECT_NE(listed.output.find(mended ? " 8192 " : " 1048576 "), std::string::npos) << listed.output;
        EXPECT_TRUE(listed.output.ends_with(" f.bin\n")) << listed.output;
        CommandResult extracted = RunCommand("mkdir " + Quote(dir / "out") + " && ulimit -f 16384 && tar -xf " +
                                             Quote(dir / "f.tar") + " -C " + Quote(dir / "out") + " 2>&1");
        EXPECT_EQ(extracted.status, 0) << extracted.output;
        EXPECT_TRUE(ReadFileBytes(dir / "out/f.bin") == (mended ? stored : original));
    }
}

// A sound map, in the header alone and with extension blocks, goes out
// byte for byte with nothing logged about it.
TEST(SparseMapDamageTest, SoundMapStaysAsItIs) {
    for (const char* make : {kFewParts, kManyParts}) {
        SCOPED_TRACE(make);
        TempDir dir;
        CommandResult made = RunCommand("cd " + Quote(dir.Path()) + " && " + make +
                                        " && tar --format=gnu -S --owner=0 --group=0 -cf s.tar f.bin");
        ASSERT_EQ(made.status, 0) << made.output;
        Recorder r;
        EXPECT_EQ(Repair(dir / "s.tar", dir / "f.tar", &r), 1);
        // Only the checksum's form changes (the repair writes seven digits
        // and a NUL), and GNU tar pads its end to a whole record.
        std::string fixed = ReadFileBytes(dir / "f.tar"), source = ReadFileBytes(dir / "s.tar");
        ASSERT_LE(fixed.size(), source.size());
        EXPECT_EQ(ReadNumber(reinterpret_cast<const uint8_t*>(fixed.data()), kChecksum),
                  ReadNumber(reinterpret_cast<const uint8_t*>(source.data()), kChecksum));
        PutField(fixed, kChecksum.offset, source.substr(kChecksum.offset, kChecksum.width));
        EXPECT_TRUE(fixed == source.substr(0, fixed.size()));
        EXPECT_EQ(source.find_first_not_of('\0', fixed.size()), std::string::npos);
        for (const std::string& line : r.Texts(MSG_LOG)) EXPECT_EQ(line.find("Sparse map"), std::string::npos);
    }
}

}  // namespace
}  // namespace qm::tar::test
