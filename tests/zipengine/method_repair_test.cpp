// Archives of the methods beyond Deflate through the whole repair, checked
// against 7-Zip's reading of the output: intact ones verify and come out
// with every file as it was; a damaged entry is reported damaged with what
// of it can be recovered; a wrong CRC-32 that the central record
// contradicts is fixed; a method we do not decode (PPMd) is copied byte for
// byte and reported not verified.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "tests/support/zip_builder.h"
#include "tests/zipengine/method_archives.h"
#include "tests/zipengine/zip_test_support.h"
#include "zipengine/zip_layout.h"

namespace qm::test {
namespace {

constexpr int kPeerSeconds = 60;

// The report row of each entry, by name.
struct Row {
    std::string status;
    Verdict verdict;
};
std::map<std::string, Row> RowsByName(const RecordingHost& host) {
    std::map<std::string, Row> rows;
    for (size_t i = 0; i < host.rows.size(); ++i) rows[host.rows[i].at(0)] = {host.rows[i].at(3), host.verdicts[i]};
    return rows;
}

bool Logged(const RecordingHost& host, const std::string& start) {
    return std::any_of(host.log.begin(), host.log.end(), [&](const std::string& l) { return l.rfind(start, 0) == 0; });
}

// The position of the local header of name.
size_t LocalHeaderOf(const std::vector<uint8_t>& zip, const std::string& name) {
    const size_t fixed = zip::local::kSignatureSize + zip::local::kFixedSize;
    for (size_t i = 0; i + fixed + name.size() <= zip.size(); ++i)
        if (zip[i] == 'P' && zip[i + 1] == 'K' && zip[i + 2] == 3 && zip[i + 3] == 4 &&
            std::equal(name.begin(), name.end(), zip.begin() + static_cast<std::ptrdiff_t>(i + fixed)))
            return i;
    return std::string::npos;
}

// The compressed data that follows the local header at `at`.
std::vector<uint8_t> DataAt(const std::vector<uint8_t>& zip, size_t at) {
    const uint8_t* fixed = zip.data() + at + zip::local::kSignatureSize;
    const size_t start = at + zip::local::kSignatureSize + zip::local::kFixedSize +
                         zip::GetU16(fixed + zip::local::kNameLength) + zip::GetU16(fixed + zip::local::kExtraLength);
    const size_t size = zip::GetU32(fixed + zip::local::kCompressedSize);
    if (start + size > zip.size()) return {};
    return {zip.begin() + static_cast<std::ptrdiff_t>(start), zip.begin() + static_cast<std::ptrdiff_t>(start + size)};
}

class MethodRepair : public ::testing::TestWithParam<MethodMaker> {
protected:
    void SetUp() override {
        if (!MakerAvailable(GetParam()) || !HaveProgram("7zz")) GTEST_SKIP() << "7zz or python3 not installed";
        archive_ = MakeMethodArchive(GetParam(), work_);
    }

    // Repairs bytes with the default options and the report on.
    bool RepairBytes(const std::vector<uint8_t>& zip, RecordingHost& host) {
        WriteBytes(work_ / "src.zip", zip);
        return Repair(work_ / "src.zip", work_ / "out.zip", host, zip::RepairOptions{}, true);
    }

    // 7-Zip tests the output and extracts it; each file it gives equals
    // its source.
    void ExpectSevenZipReadsEveryFile() {
        const CommandResult test = RunLimited({"7zz", "t", "-bd", work_ / "out.zip"}, "", kPeerSeconds);
        EXPECT_EQ(test.status, 0) << test.output;
        const CommandResult x =
            RunLimited({"7zz", "x", "-bd", "-y", "-o" + (work_ / "x"), work_ / "out.zip"}, "", kPeerSeconds);
        ASSERT_EQ(x.status, 0) << x.output;
        for (const SourceFile& f : MethodSourceFiles()) {
            if (f.name.back() != '/') {
                EXPECT_EQ(ReadBytes(work_ / ("x/" + f.name)), f.data) << f.name;
            }
        }
    }

    TempDir work_;
    MethodArchive archive_;
};

TEST_P(MethodRepair, IntactArchiveVerifiesAndComesOutWhole) {
    RecordingHost host;
    ASSERT_TRUE(RepairBytes(archive_.zip, host));
    const auto rows = RowsByName(host);
    ASSERT_EQ(rows.count("text.txt"), 1u);
    for (const auto& [name, row] : rows) {
        SCOPED_TRACE(name);
        if (archive_.decoded) {
            EXPECT_EQ(row.verdict, Verdict::Intact);
            EXPECT_EQ(row.status, "100.00% recoverable");
        }
    }
    if (!archive_.decoded) {
        // Copied unverified, with the Part's status and the reason logged.
        EXPECT_EQ(rows.at("text.txt").verdict, Verdict::NotVerified);
        EXPECT_EQ(rows.at("text.txt").status, "Undetermined");
        EXPECT_TRUE(Logged(host, "Not verified (PPMd, method 98, not decoded)"));
        // The data bytes as they were.
        const std::vector<uint8_t> out = ReadBytes(work_ / "out.zip");
        const size_t in = LocalHeaderOf(archive_.zip, "text.txt");
        const size_t at = LocalHeaderOf(out, "text.txt");
        ASSERT_NE(in, std::string::npos);
        ASSERT_NE(at, std::string::npos);
        const std::vector<uint8_t> data = DataAt(archive_.zip, in);
        EXPECT_FALSE(data.empty());
        EXPECT_EQ(DataAt(out, at), data);
    }
    EXPECT_FALSE(Logged(host, "Fix incorrect CRC"));
    ExpectSevenZipReadsEveryFile();
}

// Of the methods we decode.
using DecodedMethodRepair = MethodRepair;

TEST_P(DecodedMethodRepair, DamagedEntryIsReportedWithWhatCanBeRecovered) {
    ASSERT_TRUE(archive_.decoded);
    std::vector<uint8_t> damaged = archive_.zip;
    ASSERT_TRUE(DamageZipMemberData(damaged, "text.txt"));
    RecordingHost host;
    ASSERT_TRUE(RepairBytes(damaged, host));
    const auto rows = RowsByName(host);
    ASSERT_EQ(rows.count("text.txt"), 1u);
    const Row& row = rows.at("text.txt");
    EXPECT_TRUE(row.verdict == Verdict::Damaged || row.verdict == Verdict::Partial) << row.status;
    EXPECT_NE(row.status, "100.00% recoverable");
    // What decoded before the damage is counted, except where the method
    // gives nothing of a block before checking it (BZip2's 900 kB blocks).
    const bool blockChecked = archive_.method == zip::kMethodBzip2;
    const bool told = row.status == "Damaged: data does not match its CRC" ||
                      row.status.find("recoverable") != std::string::npos ||
                      (blockChecked && row.status == "Undetermined");
    EXPECT_TRUE(told) << row.status;
    // The other entries are untouched by it.
    for (const auto& [name, other] : rows) {
        if (name != "text.txt") {
            EXPECT_EQ(other.verdict, Verdict::Intact) << name;
        }
    }
}

TEST_P(DecodedMethodRepair, WrongLocalCrcIsFixedByTheCentralRecord) {
    ASSERT_TRUE(archive_.decoded);
    std::vector<uint8_t> wrong = archive_.zip;
    const size_t at = LocalHeaderOf(wrong, "text.txt");
    ASSERT_NE(at, std::string::npos);
    for (size_t i = 0; i < 4; ++i) wrong[at + 4 + zip::local::kCrc32 + i] ^= 0x5A;
    RecordingHost host;
    ASSERT_TRUE(RepairBytes(wrong, host));
    EXPECT_TRUE(Logged(host, "Fix incorrect CRC: "));
    const auto rows = RowsByName(host);
    ASSERT_EQ(rows.count("text.txt"), 1u);
    EXPECT_EQ(rows.at("text.txt").verdict, Verdict::Repaired);
    EXPECT_EQ(rows.at("text.txt").status, "100.00% recoverable(Fix CRC)");
    ExpectSevenZipReadsEveryFile();
}

// A local header that states text.txt's data larger than it is, by the
// whole record after it, with no central directory to tell otherwise: the
// backward scan resumes where the stream ended and finds the hidden entry;
// without it the entry after text.txt is lost inside its data.
TEST_P(DecodedMethodRepair, BackwardScanFindsTheHeaderATooLargeSizeHides) {
    ASSERT_TRUE(archive_.decoded);
    std::vector<uint8_t> hiding = archive_.zip;
    const size_t at = LocalHeaderOf(hiding, "text.txt");
    ASSERT_NE(at, std::string::npos);
    const size_t size = DataAt(hiding, at).size();
    const size_t next = at + zip::local::kSignatureSize + zip::local::kFixedSize + 8 +
                        zip::GetU16(hiding.data() + at + 4 + zip::local::kExtraLength) + size;
    ASSERT_EQ(zip::GetU32(hiding.data() + next), zip::kLocalHeaderSig);
    const uint8_t* nextFixed = hiding.data() + next + zip::local::kSignatureSize;
    const std::string nextName(reinterpret_cast<const char*>(nextFixed + zip::local::kFixedSize),
                               zip::GetU16(nextFixed + zip::local::kNameLength));
    // The next local record's length: up to the signature after it.
    size_t nextEnd = next + 4;
    while (nextEnd + 4 <= hiding.size() && zip::GetU32(hiding.data() + nextEnd) != zip::kLocalHeaderSig) ++nextEnd;
    const auto larger = static_cast<uint32_t>(size + (nextEnd - next));
    for (size_t i = 0; i < 4; ++i)
        hiding[at + 4 + zip::local::kCompressedSize + i] = static_cast<uint8_t>(larger >> (8 * i));

    zip::RepairOptions setting;
    setting.CrossRef = false;
    RecordingHost found;
    WriteBytes(work_ / "src.zip", hiding);
    ASSERT_TRUE(Repair(work_ / "src.zip", work_ / "out.zip", found, setting, true));
    setting.ScanBackward = false;
    RecordingHost lost;
    ASSERT_TRUE(Repair(work_ / "src.zip", work_ / "lost.zip", lost, setting, true));

    // Each entry written ends with this line; the hidden one is written
    // only when found.
    auto written = [](const RecordingHost& host) {
        return std::count_if(host.log.begin(), host.log.end(),
                             [](const std::string& l) { return l.rfind("Finish processing file", 0) == 0; });
    };
    EXPECT_EQ(written(found), static_cast<long>(MethodSourceFiles().size()));
    EXPECT_EQ(written(lost), written(found) - 1) << nextName;
    EXPECT_TRUE(Logged(found, "Adjust compressed size: " + std::to_string(larger) + " -> " + std::to_string(size)));
    ExpectSevenZipReadsEveryFile();
}

INSTANTIATE_TEST_SUITE_P(Makers, MethodRepair, ::testing::ValuesIn(kAllMethodMakers),
                         [](const auto& info) { return MakerLabel(info.param); });
INSTANTIATE_TEST_SUITE_P(Makers, DecodedMethodRepair, ::testing::ValuesIn(kDecodedMethodMakers),
                         [](const auto& info) { return MakerLabel(info.param); });

}  // namespace
}  // namespace qm::test
