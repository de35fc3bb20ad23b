// Stub and paddings of self-extracting output: the PE image end of a source
// built here, the source's own stub kept or ours written, and the padding.
#include "zipengine/exe_stub.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <span>

#include "platform/errors.h"
#include "platform/resources.h"
#include "tests/support/quiet_repair_host.h"
#include "tests/support/test_support.h"
#include "zipengine/zip_layout.h"

namespace qm::zip {
namespace {

using qm::test::TempDir;

class LogHost : public qm::test::QuietRepairHost {
public:
    void AddLogLine(const std::string& text) override { log.push_back(text); }
    void AddSeparator() override { log.push_back("-"); }
    void ShowErrorBox(const std::string& text) override { log.push_back("error: " + text); }
    std::vector<std::string> log;
};

// A stream whose reads or writes raise, as a failing device does.
class FailingStream : public TMemoryStream64 {
public:
    using TMemoryStream64::TMemoryStream64;
    bool failWrites = false;
    int32_t Write(const void* b, int32_t n) override {
        if (failWrites) throw EStreamError("write failed");
        return TMemoryStream64::Write(b, n);
    }
};

struct Section {
    uint32_t rawSize, rawPointer;
};

// A PE file: MS-DOS header pointing at 0x80, signature, COFF header, an
// optional header of optSize bytes, the section table, padded to size.
std::vector<uint8_t> BuildPe(const std::vector<Section>& sections, uint32_t symbolPointer, uint32_t symbols,
                             uint16_t optSize, size_t size) {
    std::vector<uint8_t> f(size, 0);
    f[0] = 'M';
    f[1] = 'Z';
    PutU32(&f[60], 0x80);
    const uint8_t sig[] = {'P', 'E', 0, 0};
    std::copy(sig, sig + 4, f.begin() + 0x80);
    uint8_t* coff = &f[0x84];
    PutU16(coff + 0, 0x14c);
    PutU16(coff + 2, static_cast<uint16_t>(sections.size()));
    PutU32(coff + 8, symbolPointer);
    PutU32(coff + 12, symbols);
    PutU16(coff + 16, optSize);
    size_t table = 0x80 + 24 + optSize;
    for (size_t i = 0; i < sections.size(); ++i) {
        if (table + 40 * (i + 1) > f.size()) break;  // a table cut short by the file's end
        uint8_t* s = &f[table + 40 * i];
        s[0] = '.';
        PutU32(s + 16, sections[i].rawSize);
        PutU32(s + 20, sections[i].rawPointer);
    }
    return f;
}

// The image end by headers, with the source position left alone.
TEST(PEImageEnd, FromSectionsOrSymbolTable) {
    auto withStringTable = BuildPe({{0x200, 0x400}}, 5000, 10, 0xE0, 6000);
    PutU32(&withStringTable[5180], 64);
    auto pastEnd = BuildPe({}, 5000, 10, 0xE0, 5182);  // string table size cut short
    auto wrongSig = BuildPe({{0x200, 0x400}}, 0, 0, 0xE0, 4000);
    wrongSig[0x81] = 'X';
    auto cutTable = BuildPe({{0x200, 0x400}, {0x100, 0x20000}}, 0, 0, 0xE0, 0x80 + 24 + 0xE0 + 60);
    struct Case {
        const char* title;
        std::vector<uint8_t> file;
        int64_t expected;
    } cases[] = {
        {"sections: furthest raw data", BuildPe({{0x200, 0x400}, {0x15000, 0x600}, {0x100, 0x2000}}, 0, 0, 0xE0, 4096),
         0x15600},
        {"no sections: the section table's start", BuildPe({}, 0, 0, 0xF0, 4096), 0x80 + 24 + 0xF0},
        {"symbols and string table", withStringTable, 5000 + 180 + 64},
        {"string table size unreadable", pastEnd, 5180},
        {"symbol end wraps in 32 bits", BuildPe({}, 0xFFFFFFF0u, 1, 0xE0, 1000), 2},
        {"wrong PE signature: source size", wrongSig, 4000},
        {"section table cut short: source size", cutTable, 0x80 + 24 + 0xE0 + 60},
        {"shorter than an MS-DOS header", std::vector<uint8_t>(50, 'M'), 50},
        {"signature position past the end",
         [] {
             std::vector<uint8_t> f(100, 0);
             PutU32(&f[60], 5000);
             return f;
         }(),
         100},
    };
    for (const auto& c : cases) {
        TMemoryStream64 s(c.file);
        SetPosition(s, 77);
        EXPECT_EQ(GetPEImageEnd(s), c.expected) << c.title;
        EXPECT_EQ(GetPosition(s), 77) << c.title;
    }
}

const std::vector<uint8_t> kOurStub = {'\x7f', 'E', 'L', 'F', 'o', 'u', 'r', 's'};

// Our stub stands in for the embedded one; the embedded bytes (which live
// for the program's lifetime) are registered again afterwards.
class ExeStub : public ::testing::Test {
protected:
    void SetUp() override {
        if (platform::HasResource(kSfxResourceType, kSfxResourceId))
            embedded_ = platform::LoadResource(kSfxResourceType, kSfxResourceId);
        platform::RegisterResource(kSfxResourceType, kSfxResourceId, kOurStub.data(), kOurStub.size());
    }
    void TearDown() override {
        platform::UnregisterResourceForTesting(kSfxResourceType, kSfxResourceId);
        if (!embedded_.empty())
            platform::RegisterResource(kSfxResourceType, kSfxResourceId, embedded_.data(), embedded_.size());
    }

    std::span<const uint8_t> embedded_;
};

// Which stub is written, by FVNStub, source extension and header start.
TEST_F(ExeStub, OwnStubKeptOrOursWritten) {
    const auto source = qm::test::RandomBytes(41000, 21);
    struct Case {
        const char* title;
        bool fvnStub;
        const char* sourcePath;
        int64_t headerStart;
        bool keepsOwn;
    } cases[] = {
        {"FVNStub off, setup.exe at 40000: its own stub", false, "/x/setup.exe", 40000, true},
        {"FVNStub off, .EXE in capitals", false, "/x/SETUP.EXE", 40000, true},
        {"FVNStub on: ours", true, "/x/setup.exe", 40000, false},
        {"ZIP source: ours whatever FVNStub says", false, "/x/a.zip", 40000, false},
        {"first header at the first byte: ours", false, "/x/setup.exe", 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        TMemoryStream64 src(source), out;
        SetPosition(src, c.headerStart + 4);
        zip::RepairOptions setting;
        setting.FVNStub = c.fvnStub;
        LogHost host;
        AddExeStub(src, c.sourcePath, out, c.headerStart, setting, host);
        EXPECT_EQ(host.log, std::vector<std::string>{"Add exe stub."});
        std::vector<uint8_t> expected =
            c.keepsOwn ? std::vector<uint8_t>(source.begin(), source.begin() + c.headerStart) : kOurStub;
        EXPECT_EQ(out.Data(), expected);
        EXPECT_EQ(GetPosition(src), c.headerStart + 4);
    }
}

// A copy of the source's stub that raises is logged and ignored; the
// source stands after the signature again. A missing resource raises for
// the caller's per-entry guard and logs nothing.
TEST_F(ExeStub, FailuresOfEitherStub) {
    TMemoryStream64 src(qm::test::RandomBytes(5000, 3));
    FailingStream out;
    out.failWrites = true;
    zip::RepairOptions setting;
    setting.FVNStub = false;
    LogHost host;
    AddExeStub(src, "s.exe", out, 4000, setting, host);
    EXPECT_EQ(host.log, std::vector<std::string>{"Fail to add exe stub. Ignore."});
    EXPECT_EQ(GetPosition(src), 4004);

    platform::UnregisterResourceForTesting(kSfxResourceType, kSfxResourceId);
    TMemoryStream64 out2;
    LogHost host2;
    EXPECT_THROW(AddExeStub(src, "s.zip", out2, 4000, zip::RepairOptions{}, host2), EResNotFound);
    EXPECT_TRUE(host2.log.empty());
}

// Our stub written to a file makes it executable where it is readable,
// within the umask.
TEST_F(ExeStub, OutputWithOurStubBecomesExecutable) {
    for (auto [mask, expected] : {std::pair<mode_t, mode_t>{022, 0755}, {077, 0700}}) {
        const mode_t old = ::umask(mask);
        TempDir dir;
        {
            TFileStream64 out(dir / "fixed.exe", kModeCreate);
            TMemoryStream64 src;
            LogHost host;
            AddExeStub(src, "a.zip", out, 0, zip::RepairOptions{}, host);
        }
        ::umask(old);
        struct stat st {};
        ASSERT_EQ(::stat((dir / "fixed.exe").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, expected) << std::oct << mask;
        EXPECT_EQ(qm::test::ReadBytes(dir / "fixed.exe"), kOurStub);
    }
}

// Padding up to the source's image end, by option, extensions and position.
TEST(Paddings, ZeroBytesUpToTheImageEnd) {
    const auto pe = BuildPe({{0x1000, 90000 - 0x1000}}, 0, 0, 0xE0, 4096);  // image ends at 90000
    struct Case {
        const char* title;
        bool addPadding;
        const char* src;
        const char* dst;
        int64_t outputAt;
        std::vector<std::string> log;
        int64_t endsAt;
    } cases[] = {
        {"70000 to 90000", true, "setup.exe", "fixed.exe", 70000, {"Add extra paddings."}, 90000},
        {"option off", false, "setup.exe", "fixed.exe", 70000, {}, 70000},
        {"source no .exe", true, "a.zip", "fixed.exe", 70000, {}, 70000},
        {"destination no .exe", true, "setup.exe", "fixed.zip", 70000, {}, 70000},
        {"output already past the image", true, "setup.exe", "fixed.exe", 95000, {}, 95000},
        {"output at the image end", true, "setup.exe", "fixed.exe", 90000, {}, 90000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        TMemoryStream64 src(pe);
        TMemoryStream64 out(std::vector<uint8_t>(static_cast<size_t>(c.outputAt), 0xAA));
        SetPosition(out, c.outputAt);
        zip::RepairOptions setting;
        setting.AddPadding = c.addPadding;
        LogHost host;
        AddPaddings(src, c.src, out, c.dst, setting, host);
        EXPECT_EQ(host.log, c.log);
        EXPECT_EQ(static_cast<int64_t>(out.Data().size()), c.endsAt);
        for (int64_t i = c.outputAt; i < c.endsAt; ++i) ASSERT_EQ(out.Data()[static_cast<size_t>(i)], 0) << i;
        EXPECT_EQ(out.Data()[static_cast<size_t>(c.outputAt) - 1], 0xAA);
    }
    TMemoryStream64 src(pe);
    FailingStream out;
    out.failWrites = true;
    zip::RepairOptions setting;
    setting.AddPadding = true;
    LogHost host;
    AddPaddings(src, "s.exe", out, "d.exe", setting, host);
    EXPECT_EQ(host.log, std::vector<std::string>{"Error when adding extra paddings. Ignore."});
}

// What the stub will refuse, named by entry with the reason: a method it
// does not decode, a version beyond ZIP64 and the method, sizes beyond
// 4 GiB for what it reads only up to there. Nothing without our own stub,
// nothing for entries it extracts.
TEST(StubCoverage, NamesTheEntriesTheStubRefuses) {
    struct Case {
        const char* name;
        uint16_t method;
        uint16_t version;
        uint64_t compressed;
        uint64_t uncompressed;
        const char* line;  // nullptr: extracted
    };
    const Case cases[] = {
        {"ppmd.txt", kMethodPpmd, 63, 10, 20, "  ppmd.txt (PPMd, method 98)"},
        {"aes.bin", kMethodAes, 51, 10, 20, "  aes.bin (AES encryption, method 99)"},
        {"stored63.txt", kMethodStored, 63, 10, 10, "  stored63.txt (version needed to extract 6.3)"},
        {"deflate50.txt", kMethodDeflated, 50, 10, 20, "  deflate50.txt (version needed to extract 5.0)"},
        {"big.bz2", kMethodBzip2, 46, 100, uint64_t{5} << 30, "  big.bz2 (larger than 4 GiB)"},
        {"bzip2.txt", kMethodBzip2, 46, 10, 20, nullptr},
        {"lzma.txt", kMethodLzma, 63, 10, 20, nullptr},
        {"zstd.txt", kMethodZstd, 63, 10, 20, nullptr},
        {"xz.txt", kMethodXz, 63, 10, 20, nullptr},
        {"deflate64.txt", kMethodDeflate64, 21, 10, 20, nullptr},
        {"big.deflate", kMethodDeflated, 45, 100, uint64_t{5} << 30, nullptr},
    };
    TStubCoverage coverage;
    TStubCoverage unarmed;
    coverage.Arm();
    std::vector<std::string> want;
    for (const Case& c : cases) {
        TLocalEntry e;
        e.Name.assign(c.name, c.name + std::strlen(c.name));
        e.Method = c.method;
        e.VersionNeeded = c.version;
        e.CompressedSize = c.compressed;
        e.UncompressedSize = c.uncompressed;
        coverage.Note(e);
        unarmed.Note(e);
        if (c.line) want.push_back(c.line);
    }
    want.insert(want.begin(), "Warning: the self-extractor cannot extract 5 file(s) of this archive:");
    LogHost host;
    coverage.Warn(host);
    EXPECT_EQ(host.log, want);
    LogHost quiet;
    unarmed.Warn(quiet);
    EXPECT_TRUE(quiet.log.empty());
}

// Past the first names, only the count of the others.
TEST(StubCoverage, CountsTheEntriesPastTheNamesLogged) {
    TStubCoverage coverage;
    coverage.Arm();
    const size_t total = TStubCoverage::kNamesLogged + 7;
    for (size_t i = 0; i < total; ++i) {
        TLocalEntry e;
        const std::string name = "f" + std::to_string(i);
        e.Name.assign(name.begin(), name.end());
        e.Method = kMethodPpmd;
        e.VersionNeeded = 63;
        coverage.Note(e);
    }
    LogHost host;
    coverage.Warn(host);
    ASSERT_EQ(host.log.size(), TStubCoverage::kNamesLogged + 2);
    EXPECT_EQ(host.log.front(), "Warning: the self-extractor cannot extract 27 file(s) of this archive:");
    EXPECT_EQ(host.log[TStubCoverage::kNamesLogged], "  f19 (PPMd, method 98)");
    EXPECT_EQ(host.log.back(), "  ... and 7 more.");
}

}  // namespace
}  // namespace qm::zip
