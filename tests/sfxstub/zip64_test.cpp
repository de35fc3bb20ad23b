// ZIP64 archives: the extended information field in central and local
// records, the ZIP64 end record through its locator, Info-ZIP's forced
// ZIP64 output, and fvn's own output of more than 65535 entries, each
// unpacked whole.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <initializer_list>

#include "sfx_test_support.h"
#include "tests/support/test_support.h"
#include "tests/support/zip_builder.h"
#include "zipengine/zip_layout.h"

namespace qm::sfx::test {
namespace {

using qm::test::ReadBytes;
using qm::test::RunCommand;
using qm::test::TempDir;
using qm::test::WriteBytes;
using R = EntryResult;

constexpr uint64_t kSat = 0xFFFFFFFF;

void Put16(std::vector<uint8_t>& out, uint64_t v) {
    for (int i = 0; i < 2; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void Put32(std::vector<uint8_t>& out, uint64_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void Put64(std::vector<uint8_t>& out, uint64_t v) {
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// A ZIP64 field with the values given; claimed: the data size written in
// its header (-1: the true one).
std::vector<uint8_t> Zip64Block(std::initializer_list<uint64_t> values, int claimed = -1) {
    std::vector<uint8_t> b;
    Put16(b, zip::kZip64ExtraId);
    Put16(b, claimed >= 0 ? static_cast<uint64_t>(claimed) : values.size() * 8);
    for (uint64_t v : values) Put64(b, v);
    return b;
}

// Runs argv with a timeout, bounded output and files it writes limited to
// about 256 MiB.
qm::test::CommandResult RunLimited(const std::vector<std::string>& argv, const std::string& cwd, int seconds) {
    std::vector<std::string> sh{"sh", "-c", "ulimit -f 524288 && exec \"$@\"", "sh"};
    sh.insert(sh.end(), argv.begin(), argv.end());
    return RunCommand(sh, cwd, seconds);
}

// The wide values are taken in their order, only for saturated fields, and
// never from past the field's own data size or the extra field's end.
TEST(Zip64Extra, ReadOnlyWithinTheField) {
    const std::vector<uint8_t> other{0x55, 0x54, 4, 0, 1, 2, 3, 4};  // a timestamp block first
    auto cat = [](std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    struct Case {
        const char* title;
        std::vector<uint8_t> extra;
        uint64_t u, c, o;  // coming in
        bool ok;
        uint64_t wantU, wantC, wantO;
    };
    const Case cases[] = {
        {"nothing saturated", {}, 5, 6, 7, true, 5, 6, 7},
        {"all three", Zip64Block({10, 20, 30}), kSat, kSat, kSat, true, 10, 20, 30},
        {"after another block", cat(other, Zip64Block({10, 20})), kSat, kSat, 7, true, 10, 20, 7},
        {"only the offset", Zip64Block({30}), 5, 6, kSat, true, 5, 6, 30},
        {"compressed only", Zip64Block({20}), 5, kSat, 7, true, 5, 20, 7},
        {"no field", other, kSat, 6, 7, false, kSat, 6, 7},
        // The block says 8 bytes: the next block's bytes are not its values.
        {"short block", cat(Zip64Block({10}), Zip64Block({20})), kSat, kSat, 7, false, 10, kSat, 7},
        // The block claims 24 bytes, the extra field ends after 8 of them.
        {"cut by the extra field", Zip64Block({10}, 24), kSat, kSat, kSat, false, 10, kSat, kSat},
        {"header cut short", {0x01, 0x00, 0x08}, kSat, 6, 7, false, kSat, 6, 7},
        // A block claiming 200 bytes swallows the ZIP64 block behind it.
        {"behind a block past the field", cat({0x55, 0x54, 200, 0, 1, 2, 3, 4}, Zip64Block({10})), kSat, 6, 7, false,
         kSat, 6, 7},
    };
    for (const Case& c : cases) {
        uint64_t u = c.u, k = c.c, o = c.o;
        EXPECT_EQ(ReadZip64Extra(c.extra.data(), c.extra.size(), &u, &k, &o), c.ok) << c.title;
        EXPECT_EQ(std::vector<uint64_t>({u, k, o}), std::vector<uint64_t>({c.wantU, c.wantC, c.wantO})) << c.title;
    }
    // A local record has no offset to widen.
    uint64_t u = kSat, k = kSat;
    auto block = Zip64Block({10, 20, 30});
    EXPECT_TRUE(ReadZip64Extra(block.data(), block.size(), &u, &k, nullptr));
    EXPECT_EQ(std::vector<uint64_t>({u, k}), std::vector<uint64_t>({10, 20}));
}

// Where the 64-bit values of a hand-made archive stand.
enum class Wide {
    Central,         // the central field: sizes and local header offset
    Local,           // saturated sizes in both records, the values in the local field
    EndRecord,       // the classic end record saturated, the ZIP64 end record and locator
    DamagedCentral,  // the central field's block claims 16 bytes, the extra field holds 8
};

// Two entries (stored, deflated) behind a 300-byte stub, every offset
// counted from the stub's first byte.
std::vector<uint8_t> Zip64Archive(Wide wide, const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    std::vector<uint8_t> out(300, 'S');
    std::vector<uint8_t> central;
    for (auto r : {qm::test::MakeZipRecord("a.bin", a, false), qm::test::MakeZipRecord("dir/b.txt", b, true)}) {
        const uint64_t offset = out.size();
        const uint64_t u = r.uncompressedSize, c = r.compressedSize;
        uint32_t centralOffset = static_cast<uint32_t>(offset);
        r.versionNeeded = 45;
        if (wide == Wide::Central) {
            r.uncompressedSize = r.compressedSize = static_cast<uint32_t>(kSat);
            centralOffset = static_cast<uint32_t>(kSat);
            r.centralExtra = Zip64Block({u, c, offset});
            r.localExtra = Zip64Block({u, c});
        } else if (wide == Wide::Local) {
            r.uncompressedSize = r.compressedSize = static_cast<uint32_t>(kSat);
            r.localExtra = Zip64Block({u, c});
        } else if (wide == Wide::DamagedCentral) {
            r.uncompressedSize = r.compressedSize = static_cast<uint32_t>(kSat);
            r.centralExtra = Zip64Block({u}, 16);
        }
        auto local = qm::test::ZipLocalRecord(r);
        out.insert(out.end(), local.begin(), local.end());
        auto rec = qm::test::ZipCentralRecord(r, centralOffset);
        central.insert(central.end(), rec.begin(), rec.end());
    }
    const uint64_t dirOffset = out.size();
    out.insert(out.end(), central.begin(), central.end());
    if (wide == Wide::EndRecord) {
        const uint64_t at = out.size();
        Put32(out, zip::kZip64EndSig);
        Put64(out, 44);
        Put16(out, 45);
        Put16(out, 45);
        Put32(out, 0);
        Put32(out, 0);
        Put64(out, 2);
        Put64(out, 2);
        Put64(out, central.size());
        Put64(out, dirOffset);
        Put32(out, zip::kZip64LocatorSig);
        Put32(out, 0);
        Put64(out, at);
        Put32(out, 1);
        auto end = qm::test::ZipEndRecord(0xFFFF, 0xFFFFFFFF, 0xFFFFFFFF);
        out.insert(out.end(), end.begin(), end.end());
    } else {
        auto end = qm::test::ZipEndRecord(2, static_cast<uint32_t>(central.size()), static_cast<uint32_t>(dirOffset));
        out.insert(out.end(), end.begin(), end.end());
    }
    return out;
}

TEST(Zip64Records, WideValuesWhereverTheyStand) {
    const auto a = qm::test::RandomBytes(5000, 21);
    const auto b = Bytes(qm::test::TextLines(400, 22));
    struct Case {
        const char* title;
        Wide wide;
        std::vector<R> results;
    };
    const Case cases[] = {
        {"central field", Wide::Central, {R::Extracted, R::Extracted}},
        {"local field", Wide::Local, {R::Extracted, R::Extracted}},
        {"ZIP64 end record", Wide::EndRecord, {R::Extracted, R::Extracted}},
        // The compressed size it lacks is never made up from the bytes
        // after the field: the stored entry runs on past its size and fails,
        // leaving nothing; the deflated one ends where its stream ends and
        // its CRC-32 and size check out.
        {"damaged central field", Wide::DamagedCentral, {R::TooLong, R::Extracted}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        TempDir dir;
        WriteBytes(dir / "sfx", Zip64Archive(c.wide, a, b));
        ScriptedUi ui;
        ExtractRun run = Extract(ui, dir / "sfx", dir / "out", true);
        EXPECT_TRUE(ui.errors.empty()) << ui.errors[0];
        EXPECT_EQ(Results(run.outcomes), c.results);
        EXPECT_EQ(run.succeeded, c.results[0] == R::Extracted);
        if (c.results[0] == R::Extracted) {
            EXPECT_EQ(ReadBytes(dir / "out/a.bin"), a);
        } else {
            EXPECT_FALSE(Exists(dir / "out/a.bin"));
        }
        EXPECT_EQ(ReadBytes(dir / "out/dir/b.txt"), b);
    }
}

// Info-ZIP's forced ZIP64 archive (version 4.5, ZIP64 fields in every
// record) unpacks whole, and Info-ZIP agrees it is sound.
TEST(Zip64Records, InfoZipForcedZip64Archive) {
    TempDir dir;
    ASSERT_EQ(::mkdir((dir / "src").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((dir / "src/sub").c_str(), 0755), 0);
    qm::test::WriteText(dir / "src/sub/text.txt", qm::test::TextLines(3000, 31));
    WriteBytes(dir / "src/random.bin", qm::test::RandomBytes(70000, 32));
    WriteBytes(dir / "src/empty", {});
    Zip(dir / "src", {"-fz", "-r", "../z64.zip", "."});
    ASSERT_EQ(RunCommand({"unzip", "-tqq", dir / "z64.zip"}, "", 60).status, 0);
    ASSERT_NE(qm::test::Find(ReadBytes(dir / "z64.zip"), {1, 0}), std::string::npos);
    ScriptedUi ui;
    ExtractRun run = Extract(ui, dir / "z64.zip", dir / "out", true);
    EXPECT_TRUE(run.succeeded) << (ui.messages.empty() ? "" : ui.messages[0]);
    EXPECT_EQ(run.outcomes.size(), 4u);  // sub/ and three files
    for (const char* f : {"sub/text.txt", "random.bin", "empty"})
        EXPECT_EQ(ReadBytes(dir / ("out/" + std::string(f))), ReadBytes(dir / ("src/" + std::string(f)))) << f;
}

// fvn's own self-extracting output of 70,000 entries (ZIP64 end record and
// locator, 0xFFFF in the classic end record), run as a program: every
// entry comes out.
TEST(Zip64Records, FvnOutputOf70000EntriesUnpacksCompletely) {
    constexpr int kEntries = 70000;
    TempDir dir;
    // The source: empty members in 70 folders, every 1000th holding its
    // name. Its own end record's 16-bit count is wrong; fvn does not read it.
    std::vector<qm::test::ZipRecord> records;
    records.reserve(kEntries);
    for (int i = 0; i < kEntries; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "d%02d/f%05d", i / 1000, i);
        records.push_back(qm::test::MakeZipRecord(name, i % 1000 == 7 ? Bytes(name) : std::vector<uint8_t>{}, false));
    }
    WriteBytes(dir / "many.zip", qm::test::ZipArchive(records));
    records.clear();
    auto fvn = RunLimited({qm::test::BinDir() + "/fvn", "-q", "-y", "--no-cross-ref", "--no-fix-crc",
                           "--no-scan-backward", dir / "many.zip", dir / "many.exe"},
                          dir.Path(), 60);
    ASSERT_EQ(fvn.status, 0) << fvn.output;
    const auto exe = ReadBytes(dir / "many.exe");
    ASSERT_NE(qm::test::Find(exe, {'P', 'K', 6, 6}), std::string::npos) << "no ZIP64 end record written";

    auto run = RunLimited({dir / "many.exe", "-d", dir / "out", "-o"}, dir.Path(), 60);
    EXPECT_EQ(run.status, 0) << run.output.substr(0, 2000);
    EXPECT_EQ(run.output, "70000 file(s) unzipped successfully\n");
    int files = 0;
    for (int f = 0; f < kEntries / 1000; ++f) {
        char folder[16];
        std::snprintf(folder, sizeof folder, "/out/d%02d", f);
        auto ls = RunCommand({"ls", "-U", dir.Path() + folder}, "", 30);
        for (char ch : ls.output) files += ch == '\n';
    }
    EXPECT_EQ(files, kEntries);
    EXPECT_EQ(Text(ReadBytes(dir / "out/d69/f69007")), "d69/f69007");
    EXPECT_TRUE(ReadBytes(dir / "out/d00/f00000").empty());
}

}  // namespace
}  // namespace qm::sfx::test
