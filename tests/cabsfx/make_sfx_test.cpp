// MakeSFXFile and the layout it writes: the embedded stub, the cabinet byte
// for byte, the length trailer, and what stays when any step fails.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "cabsfx/cab_locate.h"
#include "cabsfx_test_support.h"
#include "platform/os_file.h"
#include "platform/resources.h"
#include "programs/DMW/dmw_sfx.h"
#include "tests/support/test_file_systems.h"
#include "tests/support/test_support.h"

namespace qm::cabsfx::test {
namespace {

using qm::test::ReadBytes;
using qm::test::TempDir;
using qm::test::WriteBytes;

uint32_t TrailerOf(const std::vector<uint8_t>& file) {
    const uint8_t* p = file.data() + file.size() - 4;
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

// Replaces resource ("SFX", 101) for the scope of a test and puts the
// embedded stub back afterwards.
class ScopedStub {
public:
    ScopedStub() : saved_(platform::LoadResource("SFX", 101)) { platform::UnregisterResourceForTesting("SFX", 101); }
    explicit ScopedStub(const std::vector<uint8_t>& bytes) : ScopedStub() {
        bytes_ = bytes;
        platform::RegisterResource("SFX", 101, bytes_.data(), bytes_.size());
    }
    ~ScopedStub() {
        platform::UnregisterResourceForTesting("SFX", 101);
        platform::RegisterResource("SFX", 101, saved_.data(), saved_.size());
    }

private:
    std::span<const uint8_t> saved_;
    std::vector<uint8_t> bytes_;
};

// The resource is exactly the stripped stub, and that program's ELF image
// ends where its file does: the cabinet appended to it starts right there.
TEST(MakeSfxFile, ResourceIsTheStrippedStubWhoseImageEndsAtItsEnd) {
    auto res = platform::LoadResource("SFX", 101);
    const std::vector<uint8_t> embedded(res.begin(), res.end());
    EXPECT_EQ(embedded, ReadBytes(StubPath()));
    EXPECT_EQ(qm::test::Find(embedded, {'.', 's', 'y', 'm', 't', 'a', 'b', 0}), std::string::npos);
    const int fd = ::open(StubPath().c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(ElfImageEnd(fd, embedded.size()), embedded.size());
    ::close(fd);
    // It starts without the suite: libmspack is linked in, only system
    // libraries are loaded, and no search path points anywhere.
    auto ldd = qm::test::RunCommand({"ldd", StubPath()}, "", 30);
    ASSERT_EQ(ldd.status, 0) << ldd.output;
    EXPECT_NE(ldd.output.find("libc.so"), std::string::npos) << ldd.output;
    EXPECT_EQ(ldd.output.find("mspack"), std::string::npos) << ldd.output;
    EXPECT_EQ(ldd.output.find("not found"), std::string::npos) << ldd.output;
    for (size_t at = ldd.output.find("=> "); at != std::string::npos; at = ldd.output.find("=> ", at + 3)) {
        const std::string path = ldd.output.substr(at + 3, ldd.output.find(' ', at + 3) - at - 3);
        EXPECT_TRUE(path.rfind("/lib/", 0) == 0 || path.rfind("/usr/lib/", 0) == 0) << path;
    }
    auto dynamic = qm::test::RunCommand({"readelf", "-d", StubPath()}, "", 30);
    ASSERT_EQ(dynamic.status, 0) << dynamic.output;
    EXPECT_EQ(dynamic.output.find("PATH"), std::string::npos) << dynamic.output;
}

// A cabinet of 1000 bytes behind a stub of 50000 bytes: 51004 bytes ending
// in the complement of 51004, stub and cabinet byte for byte, executable.
TEST(MakeSfxFile, LayoutIsStubCabinetAndLengthComplement) {
    const auto stub = qm::test::RandomBytes(50000, 7);
    ScopedStub fake(stub);
    TempDir dir;
    const auto cabinet = qm::test::RandomBytes(1000, 8);
    WriteBytes(dir / "fixed.exe", cabinet);
    ASSERT_EQ(::chmod((dir / "fixed.exe").c_str(), 0640), 0);
    RecordingHost host;
    ASSERT_TRUE(MakeSFXFile(dir / "fixed.exe", host));
    EXPECT_EQ(host.lines, std::vector<std::string>{"Add exe stub."});
    const auto file = ReadBytes(dir / "fixed.exe");
    ASSERT_EQ(file.size(), 51004u);
    EXPECT_EQ(TrailerOf(file), ~uint32_t{51004});
    EXPECT_TRUE(std::equal(stub.begin(), stub.end(), file.begin()));
    EXPECT_TRUE(std::equal(cabinet.begin(), cabinet.end(), file.begin() + 50000));
    struct stat st {};
    ASSERT_EQ(::stat((dir / "fixed.exe").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0750u);  // the cabinet's mode, with execute where read is given
    EXPECT_EQ(Tree(dir.Path()).size(), 1u) << "a temporary file was left behind";
}

// Every way MakeSFXFile can fail: the log lines it sends, and the path and
// its folder as they were (no temporary file left).
TEST(MakeSfxFile, FailuresLeaveThePathAsItWas) {
    struct Case {
        const char* what;
        std::function<std::string(TempDir&, qm::test::FaultyFileSystem&)> setUp;  // returns the path to pass
        std::vector<std::string> lines;
    };
    const std::vector<std::string> failed = {"Fail to add exe stub. Ignore."};
    const std::vector<std::string> addedThenFailed = {"Add exe stub.", "Fail to add exe stub. Ignore."};
    std::unique_ptr<ScopedStub> noStub;
    const std::vector<Case> cases = {
        {"missing cabinet", [](TempDir& d, auto&) { return d / "missing.exe"; }, addedThenFailed},
        {"path is a folder",
         [](TempDir& d, auto&) {
             ::mkdir((d / "folder.exe").c_str(), 0755);
             return d / "folder.exe";
         },
         failed},
        {"folder cannot take new files", [](TempDir&, auto&) { return std::string("/proc/self/fixed.exe"); }, failed},
        {"no stub resource",
         [&](TempDir& d, auto&) {
             noStub = std::make_unique<ScopedStub>();
             WriteBytes(d / "fixed.exe", qm::test::RandomBytes(3000, 9));
             return d / "fixed.exe";
         },
         failed},
        {"disk fills after the stub",
         [](TempDir& d, qm::test::FaultyFileSystem& disk) {
             WriteBytes(d / "fixed.exe", qm::test::RandomBytes(200000, 10));
             disk.SetWriteBudget(static_cast<int64_t>(platform::LoadResource("SFX", 101).size()) + 100);
             return d / "fixed.exe";
         },
         addedThenFailed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        qm::test::FaultyFileSystem disk;
        const std::string path = c.setUp(dir, disk);
        const auto before = Tree(dir.Path());
        RecordingHost host;
        EXPECT_FALSE(MakeSFXFile(path, host, disk));
        noStub.reset();
        EXPECT_EQ(host.lines, c.lines);
        EXPECT_EQ(Tree(dir.Path()), before);
    }
}

// A cabinet of 4 GiB (sparse) would need a length the trailer cannot hold:
// refused, the cabinet kept, before any of it is copied.
TEST(MakeSfxFile, RefusesAFileTheTrailerCannotDescribe) {
    TempDir dir;
    const std::string path = dir / "huge.exe";
    {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, off_t{1} << 32), 0);
        ::close(fd);
    }
    RecordingHost host;
    EXPECT_FALSE(MakeSFXFile(path, host));
    EXPECT_EQ(host.lines, (std::vector<std::string>{"Add exe stub.", "Fail to add exe stub. Ignore."}));
    EXPECT_EQ(platform::FileSizeAt(path), int64_t{1} << 32);
    EXPECT_EQ(Tree(dir.Path()).size(), 1u);
}

// A user's own file named like a scratch file beside the cabinet is never
// touched: the new program is written under a hidden unique name.
TEST(MakeSfxFile, LeavesNeighbouringFilesAlone) {
    TempDir dir;
    WriteBytes(dir / "fixed.exe", qm::test::RandomBytes(5000, 11));
    qm::test::WriteText(dir / "fixed.exe.tmp", "the user's own file\n");
    RecordingHost host;
    ASSERT_TRUE(MakeSFXFile(dir / "fixed.exe", host));
    const auto tree = Tree(dir.Path());
    EXPECT_EQ(tree.size(), 2u);
    EXPECT_EQ(tree.at("fixed.exe.tmp"), "the user's own file\n");
}

// The trailer check of the stub's locator: the exact length only.
TEST(CabinetLocator, TrailerMatchesOnlyTheExactLength) {
    struct Case {
        uint32_t stored;
        uint64_t size;
        bool matches;
    };
    const Case cases[] = {
        {~uint32_t{51004}, 51004, true},  {~uint32_t{51004}, 51005, false},
        {~uint32_t{51004}, 51003, false}, {51004, 51004, false},
        {~uint32_t{4}, 4, true},          {~uint32_t{3}, 3, false},
        {0, uint64_t{UINT32_MAX}, true},  {~uint32_t{0}, uint64_t{1} << 32, false},
    };
    for (const auto& c : cases) {
        const uint8_t bytes[4] = {static_cast<uint8_t>(c.stored), static_cast<uint8_t>(c.stored >> 8),
                                  static_cast<uint8_t>(c.stored >> 16), static_cast<uint8_t>(c.stored >> 24)};
        EXPECT_EQ(TrailerMatches(bytes, c.size), c.matches) << c.stored << " " << c.size;
    }
}

// The locator on real self-extracting files and on files that must be
// refused: a byte added or cut, a bare cabinet, a stub without a cabinet.
TEST(CabinetLocator, FindsTheCabinetOrRefuses) {
    TempDir dir;
    MakeSourceTree(dir / "src");
    MakeCabinet(dir / "src", dir / "plain.cab", {"readme.txt"}, true);
    MakeSfxProgram(dir / "plain.cab", dir / "setup.exe");
    const auto stub = ReadBytes(StubPath());
    const auto cab = ReadBytes(dir / "plain.cab");
    const auto good = ReadBytes(dir / "setup.exe");

    auto withTrailer = [](std::vector<uint8_t> bytes) {
        const uint32_t v = ~static_cast<uint32_t>(bytes.size() + 4);
        for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(v >> (8 * i)));
        return bytes;
    };
    auto plus = [](std::vector<uint8_t> bytes, int delta) {
        if (delta > 0)
            bytes.push_back(0);
        else
            bytes.pop_back();
        return bytes;
    };
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        bool found;
    };
    const std::vector<Case> cases = {
        {"made by MakeSFXFile", good, true},
        {"one byte appended", plus(good, 1), false},
        {"last byte cut", plus(good, -1), false},
        {"bare cabinet with a trailer", withTrailer(cab), false},
        {"stub alone with a trailer", withTrailer(stub), false},
        {"junk between stub and cabinet", withTrailer([&] {
             auto b = stub;
             b.insert(b.end(), 16, 0);
             b.insert(b.end(), cab.begin(), cab.end());
             return b;
         }()),
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        WriteBytes(dir / "case.exe", c.bytes);
        const int fd = ::open((dir / "case.exe").c_str(), O_RDONLY);
        ASSERT_GE(fd, 0);
        if (c.found) {
            const TCabPlacement p = LocateCabinet(fd);
            EXPECT_EQ(p.offset, stub.size());
            EXPECT_EQ(p.size, cab.size());
        } else {
            EXPECT_THROW(LocateCabinet(fd), ECabSfxError);
        }
        ::close(fd);
    }
}

}  // namespace
}  // namespace qm::cabsfx::test
