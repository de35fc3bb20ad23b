// Verification of entry data: decoding results, the recoverable status, CRC
// fixes, the backward scan and the report rows of a run with their verdicts.
#include "zipengine/verify.h"

#include <dirent.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "platform/locale_numbers.h"
#include "tests/support/test_support.h"
#include "tests/support/zip_builder.h"
#include "tests/zipengine/zip_test_support.h"
#include "zipengine/zip_layout.h"

using namespace qm::test;
using namespace qm::zip;
using qm::Verdict;

namespace {

size_t FilesIn(const std::string& dir) {
    size_t n = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir)) n += e.is_regular_file();
    return n;
}

struct VerifyCase {
    const char* label;
    std::vector<uint8_t> data;  // bytes in the source window
    uint16_t method, flags;
    uint32_t compressedSize, uncompressedSize;
    bool succeeded;
    int64_t consumed, produced;  // -1: not checked
    std::string status;
};

class VerifyTest : public ::testing::Test {
protected:
    void SetUp() override { qm::platform::SetNumberSeparatorsForTesting({",", "."}); }
    void TearDown() override { qm::platform::ClearNumberSeparatorsForTesting(); }
};

}  // namespace

TEST_F(VerifyTest, DecodingResultsAndStatusPerCase) {
    const std::string lines = TextLines(2000, 1);
    const std::vector<uint8_t> text(lines.begin(), lines.end());
    const auto packed = DeflateRaw(text);
    const uint32_t csize = static_cast<uint32_t>(packed.size());
    const uint32_t usize = static_cast<uint32_t>(text.size());
    auto withTail = packed;
    withTail.resize(packed.size() + 500, 0xAB);
    auto cut = packed;
    cut.resize(packed.size() / 2);
    const auto stored = RandomBytes(3000, 7);
    const VerifyCase cases[] = {
        {"stored intact", stored, 0, 0, 3000, 3000, true, 3000, 3000, "100.00% recoverable"},
        {"deflate intact", packed, 8, 0, csize, usize, true, csize, usize, "100.00% recoverable"},
        {"deflate ends 500 bytes early", withTail, 8, 0, csize + 500, usize, true, csize, usize, "100.00% recoverable"},
        // The zeros that complete the window make no valid end.
        {"deflate cut in a block", cut, 8, 0, csize, usize, false, -1, -1, ""},
        {"encrypted", stored, 0, kFlagEncrypted, 3000, 3000, false, 0, 0, "Undetermined"},
        {"method 98 (PPMd)", stored, 98, 0, 3000, 3000, false, 0, 0, "Undetermined"},
        {"method 10", stored, 10, 0, 3000, 3000, false, 0, 0, "Undetermined"},
    };
    // One scratch for every case, as a run reuses it from entry to entry.
    DecodeScratch scratch;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        TMemoryStream64 src(c.data);
        TStreamView view(&src, c.compressedSize, 0);
        view.Seek(0, kFromBeginning);
        TLocalEntry e;
        e.Method = c.method;
        e.Flags = c.flags;
        e.CompressedSize = c.compressedSize;
        e.UncompressedSize = c.uncompressedSize;
        e.Crc32 = Crc32Of(c.method == 0 ? c.data : text);
        TVerifyResult r = VerifyEntryData(e, view, scratch);
        EXPECT_EQ(r.Succeeded, c.succeeded);
        if (c.consumed >= 0) {
            EXPECT_EQ(r.ConsumedBytes, c.consumed);
        }
        if (c.produced >= 0) {
            EXPECT_EQ(r.ProducedBytes, c.produced);
        }
        if (c.succeeded) {
            EXPECT_EQ(r.Crc32, Crc32Of(c.method == 0 ? c.data : text));
        }
        if (!c.status.empty()) {
            EXPECT_EQ(RecoverableStatusText(r.ConsumedBytes, r.ProducedBytes, c.compressedSize, c.uncompressedSize,
                                            FullyRecoverable(e, r)),
                      c.status);
        }
        if (std::string(c.label) == "deflate cut in a block") {
            // What was decoded before the damage counts (the zeros after the
            // cut may decode to more bytes before the stream breaks).
            EXPECT_GT(r.ProducedBytes, 0);
        }
        EXPECT_EQ(view.Position(), 0) << "the view's position is put back";
    }
}

TEST_F(VerifyTest, RecoverableStatusWording) {
    struct Case {
        int64_t consumed, produced;
        uint32_t csize, usize;
        bool full;  // decoded to its end, its size and its CRC-32
        const char* text;
    };
    const Case cases[] = {
        {500, 1000, 500, 20000, false, "1000 bytes recoverable"},  // 5 %
        {150, 0, 200, 0, false, "75.00% recoverable"},             // from the compressed side
        {0, 0, 0, 0, true, "100.00% recoverable"},                 // an empty entry
        {10, 0, 100, 0, false, "Undetermined"},                    // exactly 10 % is not enough
        {0, 2001, 10, 20000, false, "10.01% recoverable"},
        {100, 2000, 100, 2000, true, "100.00% recoverable"},
        // Counts at or past the stated sizes without a whole stream stay below 100 %.
        {100, 3000, 100, 2000, false, "99.99% recoverable"},
        {100, 2000, 100, 2000, false, "99.99% recoverable"},
        {200, 0, 200, 0, false, "99.99% recoverable"},
        {0, 19999, 10, 20000, false, "99.99% recoverable"},  // rounds to 100.00 uncapped
        {0, 1999, 10, 2000, false, "99.95% recoverable"},    // below the cap: as counted
    };
    for (const auto& c : cases)
        EXPECT_EQ(RecoverableStatusText(c.consumed, c.produced, c.csize, c.usize, c.full), c.text);
    qm::platform::SetNumberSeparatorsForTesting({".", ","});
    EXPECT_EQ(RecoverableStatusText(150, 0, 200, 0, false), "75,00% recoverable");
}

// Verification decodes into the CRC-32 alone: the engine's options name no
// folder for scratch files at all, healthy entries verify to 100 %, a wrong
// CRC-32 is still fixed, and no file is left in the system's temporary
// folder, where a scratch file would have gone.
TEST_F(VerifyTest, NothingIsWrittenToTheTemporaryFolder) {
    TempDir work, systemTemp;
    const std::string lines = TextLines(3000, 4);
    const std::vector<uint8_t> text(lines.begin(), lines.end());
    // A wrong CRC-32 in the local header alone, which the central record
    // contradicts, so that it may be fixed.
    const std::vector<uint8_t> stored = RandomBytes(5000, 8);
    ZipRecord wrongCrc = MakeZipRecord("stored.bin", stored, false);
    wrongCrc.localCrc = 0x22222222;
    ZipRecord packedRecord = MakeZipRecord("packed.txt", text, true);
    WriteBytes(work / "s.zip", ZipArchive({packedRecord, wrongCrc}));
    ScopedEnv tmpdir("TMPDIR", systemTemp.Path());
    RecordingHost host;
    ASSERT_TRUE(Repair(work / "s.zip", work / "o.zip", host, qm::zip::RepairOptions{}, true));
    EXPECT_EQ(host.cells, (std::vector<std::string>{"packed.txt", std::to_string(text.size()),
                                                    std::to_string(packedRecord.stored.size()), "100.00% recoverable",
                                                    "stored.bin", "5000", "5000", "100.00% recoverable(Fix CRC)"}));
    EXPECT_TRUE(UnzipTestPasses(work / "o.zip"));
    EXPECT_EQ(FilesIn(systemTemp.Path()), 0u);
}

// One long entry lets the host handle input while it is decoded and stops
// part way once the user asks the run to stop.
TEST_F(VerifyTest, LongEntryAsksForStopAndHonoursIt) {
    const std::vector<uint8_t> zeros(64u << 20, 0);
    const auto packed = DeflateRaw(zeros);
    TLocalEntry e;
    e.Method = 8;
    e.CompressedSize = static_cast<uint32_t>(packed.size());
    e.UncompressedSize = static_cast<uint32_t>(zeros.size());
    struct Case {
        const char* label;
        int stopAfterLines;  // RecordingHost stops once this many lines are logged; -1 never
        bool succeeded;
    };
    for (const Case& c : {Case{"not stopped", -1, true}, Case{"stopped", 0, false}}) {
        SCOPED_TRACE(c.label);
        TMemoryStream64 src(packed);
        TStreamView view(&src, e.CompressedSize, 0);
        view.Seek(0, kFromBeginning);
        struct CountingHost : RecordingHost {
            bool AbortRequested() override {
                ++queries;
                return RecordingHost::AbortRequested();
            }
            int queries = 0;
        } host;
        host.stopAfterLines = c.stopAfterLines;
        DecodeScratch scratch;
        TVerifyResult r = VerifyEntryData(e, view, scratch, &host);
        EXPECT_EQ(r.Succeeded, c.succeeded);
        if (c.succeeded) {
            EXPECT_EQ(r.ProducedBytes, static_cast<int64_t>(zeros.size()));
            EXPECT_EQ(r.Crc32, Crc32Of(zeros));
            EXPECT_GE(host.queries, 32) << "the stop flag is read while the entry is decoded";
        } else {
            EXPECT_EQ(host.queries, 1);
            EXPECT_LT(r.ProducedBytes, 8 << 20) << "decoding ends soon after the stop";
        }
        EXPECT_EQ(view.Position(), 0);
    }
}

// A wrong CRC-32 in a local header, which the central record contradicts,
// is replaced, logged and marked in the report; the rebuilt archive then
// tests clean.
TEST_F(VerifyTest, WrongCrcIsFixedAndReported) {
    RawEntry good("good.txt", std::vector<uint8_t>{'o', 'k'});
    RawEntry bad("bad.bin", RandomBytes(1000, 3));
    ZipRecord badRecord = MakeZipRecord(bad.name, bad.data, false);
    badRecord.localCrc = 0x11111111;
    TempDir work;
    WriteBytes(work / "s.zip", ZipArchive({MakeZipRecord(good.name, good.data, false), badRecord}));
    RecordingHost host;
    ASSERT_TRUE(Repair(work / "s.zip", work / "o.zip", host, qm::zip::RepairOptions{}, true));
    char line[64];
    std::snprintf(line, sizeof line, "Fix incorrect CRC: 11111111->%08X", Crc32Of(bad.data));
    EXPECT_NE(std::find(host.log.begin(), host.log.end(), line), host.log.end());
    EXPECT_EQ(host.cells, (std::vector<std::string>{"good.txt", "2", "2", "100.00% recoverable", "bad.bin", "1000",
                                                    "1000", "100.00% recoverable(Fix CRC)"}));
    EXPECT_TRUE(UnzipTestPasses(work / "o.zip"));
}

// With both checks off nothing is verified and no report cell is added; a
// run without a report list (a batch run) adds none either.
TEST_F(VerifyTest, NoVerificationNoCells) {
    RawEntry bad("bad.bin", RandomBytes(100, 3));
    ZipRecord badRecord = MakeZipRecord(bad.name, bad.data, false);
    badRecord.localCrc = 0x11111111;
    TempDir work;
    WriteBytes(work / "s.zip", ZipArchive({badRecord}));
    RecordingHost host;
    ASSERT_TRUE(Repair(work / "s.zip", work / "o.zip", host, PlainSetting(), true));
    EXPECT_TRUE(host.cells.empty());
    RecordingHost batch;
    ASSERT_TRUE(Repair(work / "s.zip", work / "p.zip", batch, qm::zip::RepairOptions{}, false));
    EXPECT_TRUE(batch.cells.empty());
    EXPECT_NE(std::find(
                  batch.log.begin(), batch.log.end(),
                  "Fix incorrect CRC: 11111111->" +
                      [&] {
                          char b[9];
                          std::snprintf(b, sizeof b, "%08X", Crc32Of(bad.data));
                          return std::string(b);
                      }()),
              batch.log.end());
}

// A deflated entry whose compressed size claims far more than its stream
// hides the next entries; the backward scan resumes where the stream ends
// and finds them. (Without the cross-check, so that the central record's
// size does not settle the local one first.)
TEST_F(VerifyTest, BackwardScanFindsHeadersHiddenByATooLargeSize) {
    const std::string lines = TextLines(500, 2);
    const std::vector<uint8_t> text(lines.begin(), lines.end());
    RawEntry a("a.txt", DeflateRaw(text));
    a.method = 8;
    a.crc = Crc32Of(text);
    a.uncompressedSize = static_cast<int64_t>(text.size());
    a.compressedSize = static_cast<int64_t>(a.data.size()) + 5000;
    RawEntry b("b.bin", RandomBytes(700, 4)), c("c.bin", RandomBytes(800, 5));
    TempDir work;
    WriteBytes(work / "s.zip", BuildArchive({a, b, c}));
    for (bool scanBackward : {true, false}) {
        SCOPED_TRACE(scanBackward);
        RecordingHost host;
        qm::zip::RepairOptions s;
        s.ScanBackward = scanBackward;
        s.AdjustSize = true;
        s.CrossRef = false;
        ASSERT_TRUE(Repair(work / "s.zip", work / "o.zip", host, s));
        auto parsed = ParseEndAndCentral(ReadBytes(work / "o.zip"));
        std::vector<std::string> names;
        for (const auto& r : parsed.records) names.push_back(r.name);
        if (scanBackward) {
            EXPECT_EQ(names, (std::vector<std::string>{"a.txt", "b.bin", "c.bin"}));
            auto t = RunCommand({"unzip", "-tqq", work / "o.zip", "b.bin", "c.bin"});
            EXPECT_EQ(t.status, 0) << t.output;
        } else {
            EXPECT_EQ(names, (std::vector<std::string>{"a.txt"}));
        }
    }
}

// An entry encrypted by zip -P is never decoded: its status is
// "Undetermined", its verdict not verified, the search resumes at its data start, and the rebuilt
// archive still opens with the password.
TEST_F(VerifyTest, EncryptedEntryIsUndeterminedAndKept) {
    TempDir work;
    std::string t = TextLines(300, 9);
    WriteText(work / "secret.txt", t);
    ASSERT_TRUE(ZipCreate(work.Path(), {"-P", "pw", "s.zip", "secret.txt"}));
    RecordingHost host;
    ASSERT_TRUE(Repair(work / "s.zip", work / "o.zip", host, qm::zip::RepairOptions{}, true));
    ASSERT_EQ(host.cells.size(), 4u);
    EXPECT_EQ(host.cells[3], "Undetermined");
    EXPECT_EQ(host.verdicts, std::vector<Verdict>{Verdict::NotVerified}) << "nothing here decodes it";
    EXPECT_NE(std::find(host.log.begin(), host.log.end(),
                        "Not verified (encrypted, no password): the data is copied as it is."),
              host.log.end());
    auto r = RunCommand({"unzip", "-tqq", "-P", "pw", work / "o.zip"});
    EXPECT_EQ(r.status, 0) << r.output;
}

// Every legacy method of the third-party fixtures verifies to 100 % with no
// CRC replaced, and the rebuilt archives test clean where the peers decode.
TEST_F(VerifyTest, EveryFixtureMethodVerifies) {
    for (const char* name : {"Zip.shrink.zip", "Zip.reduce1.zip", "Zip.reduce2.zip", "Zip.reduce3.zip",
                             "Zip.reduce4.zip", "Zip.implode.zip", "Zip.deflate.zip"}) {
        SCOPED_TRACE(name);
        TempDir work;
        RecordingHost host;
        ASSERT_TRUE(
            Repair(FixturesDir() + "/zip-methods/" + name, work / "o.zip", host, qm::zip::RepairOptions{}, true));
        ASSERT_EQ(host.cells.size() % 4, 0u);
        ASSERT_GE(host.cells.size(), 12u);
        for (size_t i = 3; i < host.cells.size(); i += 4)
            EXPECT_EQ(host.cells[i], "100.00% recoverable") << host.cells[i - 3];
        for (const auto& line : host.log) EXPECT_EQ(line.find("Fix incorrect CRC"), std::string::npos) << line;
        std::string out;
        EXPECT_TRUE(SevenZipTestPasses(work / "o.zip", &out) || std::string(name).find("reduce") != std::string::npos)
            << out;
    }
}

// Each entry's verdict says what unzip, the format's own reader, finds in
// the rebuilt archive: an intact entry and one whose wrong CRC-32 was
// replaced test OK; data that contradicts the CRC-32 both its records hold,
// and a deflated stream cut short, do not.
TEST_F(VerifyTest, VerdictsMatchWhatUnzipFindsInTheOutput) {
    const std::string lines = TextLines(2000, 6);
    const std::vector<uint8_t> text(lines.begin(), lines.end());
    ZipRecord intact = MakeZipRecord("intact.txt", text, true);
    ZipRecord fixed = MakeZipRecord("fixed.bin", RandomBytes(3000, 11), false);
    fixed.localCrc = 0x33333333;  // the central record holds the true value
    ZipRecord damaged = MakeZipRecord("damaged.bin", RandomBytes(2000, 12), false);
    damaged.crc = 0x44444444;  // both records agree on a value the data does not have
    ZipRecord cut = MakeZipRecord("cut.txt", text, true);
    cut.stored.resize(cut.stored.size() / 2);  // the stream ends half way
    cut.compressedSize = static_cast<uint32_t>(cut.stored.size());
    TempDir work;
    WriteBytes(work / "s.zip", ZipArchive({intact, fixed, damaged, cut}));
    RecordingHost host;
    ASSERT_TRUE(Repair(work / "s.zip", work / "o.zip", host, qm::zip::RepairOptions{}, true));

    const std::vector<std::string> names = {"intact.txt", "fixed.bin", "damaged.bin", "cut.txt"};
    const std::vector<Verdict> expected = {Verdict::Intact, Verdict::Repaired, Verdict::Damaged, Verdict::Partial};
    ASSERT_EQ(host.rows.size(), names.size());
    EXPECT_EQ(host.verdicts, expected);
    const auto test = RunCommand({"unzip", "-t", work / "o.zip"}, "", 120);
    for (size_t i = 0; i < names.size(); ++i) {
        SCOPED_TRACE(names[i]);
        EXPECT_EQ(host.rows[i][0], names[i]);
        // unzip's line for the entry: "testing: NAME   OK" when it checks out.
        const size_t at = test.output.find("testing: " + names[i] + " ");
        ASSERT_NE(at, std::string::npos) << test.output;
        const std::string line = test.output.substr(at, test.output.find('\n', at) - at);
        const bool readerOk = line.size() >= 2 && line.compare(line.size() - 2, 2, "OK") == 0;
        const bool verdictOk = host.verdicts[i] == Verdict::Intact || host.verdicts[i] == Verdict::Repaired;
        EXPECT_EQ(readerOk, verdictOk) << line;
    }
}
