// mwn on compressed TAR archives made by GNU tar and the compressors: the
// fixed file in the source's compression (or plain with --plain-tar), the
// members GNU tar lists from it, damage in the compression passed over,
// and no decompressed copy left in the temporary folder.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/background_run.h"
#include "tests/support/test_support.h"

using namespace qm::test;
namespace fs = std::filesystem;

namespace {

std::string Mwn() { return BinDir() + "/mwn"; }
bool Contains(const std::string& hay, const std::string& needle) { return hay.find(needle) != std::string::npos; }

struct Compression {
    std::string name;
    std::string tarOption;  // GNU tar's switch for it
    std::string ending;
    std::vector<uint8_t> magic;
};

const std::vector<Compression>& Compressions() {
    static const std::vector<Compression> all = {
        {"gzip", "-z", ".tar.gz", {0x1f, 0x8b}},
        {"bzip2", "-j", ".tar.bz2", {'B', 'Z', 'h'}},
        {"xz", "-J", ".tar.xz", {0xfd, '7', 'z', 'X', 'Z', 0}},
        {"zstd", "--zstd", ".tar.zst", {0x28, 0xb5, 0x2f, 0xfd}},
    };
    return all;
}

bool HaveAll() {
    for (const char* p : {"tar", "gzip", "bzip2", "xz", "zstd", "sh"})
        if (!HaveProgram(p)) return false;
    return true;
}

// Text files f00.txt .. f19.txt in dir/in, of growing sizes (about 1.5 MB).
void MakeFiles(const TempDir& dir) {
    fs::create_directories(dir / "in");
    for (int i = 0; i < 20; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "f%02d.txt", i);
        WriteText(dir / (std::string("in/") + name), TextLines(static_cast<size_t>(200 + i * 150), 30 + i));
    }
}

std::string Listing(const std::string& archive) {
    const auto r = RunCommand({"tar", "-tf", archive}, "", 60);
    EXPECT_EQ(r.status, 0) << archive << ": " << r.output;
    return r.output;
}

bool StartsWith(const std::vector<uint8_t>& bytes, const std::vector<uint8_t>& magic) {
    return bytes.size() >= magic.size() && std::equal(magic.begin(), magic.end(), bytes.begin());
}

// The decompressed copies live in the test's own temporary folder: none
// may be left there after a run.
void ExpectNoScratchLeft() {
    const char* tmp = std::getenv("TMPDIR");
    if (tmp == nullptr) return;
    for (const auto& e : fs::directory_iterator(tmp))
        EXPECT_NE(e.path().filename().string().rfind("mwn-", 0), 0u) << e.path();
}

}  // namespace

// Each compression, intact: the fixed file has the source's double ending
// and compression, GNU tar lists the same members from it and extracts the
// same bytes; with --plain-tar it is a plain archive named .tar.
TEST(MwnCompressed, IntactArchivesComeOutInTheirCompression) {
    if (!HaveAll()) GTEST_SKIP() << "tar or a compressor missing";
    TempDir dir;
    MakeFiles(dir);
    for (const Compression& c : Compressions()) {
        SCOPED_TRACE(c.name);
        const std::string source = "a" + c.ending;
        ASSERT_EQ(RunCommand({"tar", "--format=gnu", c.tarOption, "-cf", dir / source, "-C", dir / "in", "."}).status,
                  0);
        const std::string listed = Listing(dir / source);
        auto r = RunCommand({Mwn(), "-y", source}, dir.Path());
        EXPECT_EQ(r.status, 0) << r.output;
        EXPECT_TRUE(Contains(r.output, "The file to be repaired is " + c.name + " compressed")) << r.output;
        const std::string fixed = dir / ("a_fixed" + c.ending);
        ASSERT_TRUE(fs::exists(fixed)) << r.output;
        EXPECT_TRUE(StartsWith(ReadBytes(fixed), c.magic));
        EXPECT_EQ(Listing(fixed), listed);
        fs::create_directories(dir / "out");
        EXPECT_EQ(RunCommand({"tar", "-xf", fixed, "-C", dir / "out", "./f07.txt"}).status, 0);
        EXPECT_EQ(ReadBytes(dir / "out/f07.txt"), ReadBytes(dir / "in/f07.txt"));
        fs::remove_all(dir / "out");

        // The compression's checksums vouch for every member's bytes.
        r = RunCommand({Mwn(), "-y", "--json", source}, dir.Path());
        EXPECT_EQ(r.status, 0) << r.output;
        EXPECT_TRUE(Contains(r.output, "\"verdicts\": [\"intact\", \"intact\"")) << r.output;
        EXPECT_FALSE(Contains(r.output, "\"not-verified\"")) << r.output;

        r = RunCommand({Mwn(), "-y", "--plain-tar", source}, dir.Path());
        EXPECT_EQ(r.status, 0) << r.output;
        const std::vector<uint8_t> plain = ReadBytes(dir / "a_fixed.tar");
        ASSERT_GE(plain.size(), 512u);
        EXPECT_EQ(std::string(plain.begin() + 257, plain.begin() + 262), "ustar");
        EXPECT_EQ(Listing(dir / "a_fixed.tar"), listed);
        ExpectNoScratchLeft();
    }
}

// Damage in the compression. A gzip file cut short: every member whose
// bytes stand before the cut comes back (as many as gzip -dc | tar -t
// lists). Independent gzip members and bzip2 blocks, one of them damaged:
// the members after the damage come back too, which the pipe loses, and
// the log names the compressed span passed over.
TEST(MwnCompressed, DamageInTheCompressionCostsOnlyWhatItHolds) {
    if (!HaveAll()) GTEST_SKIP() << "tar or a compressor missing";
    TempDir dir;
    MakeFiles(dir);
    ASSERT_EQ(RunCommand({"tar", "--format=gnu", "-cf", dir / "a.tar", "-C", dir / "in", "."}).status, 0);
    const std::vector<uint8_t> tar = ReadBytes(dir / "a.tar");

    // Cut .tar.gz.
    ASSERT_EQ(RunCommand({"gzip", "-k", "-n", dir / "a.tar"}).status, 0);
    std::vector<uint8_t> gz = ReadBytes(dir / "a.tar.gz");
    gz.resize(gz.size() * 6 / 10);
    WriteBytes(dir / "cut.tar.gz", gz);
    const auto piped = RunCommand({"sh", "-c", "gzip -dc cut.tar.gz 2>/dev/null | tar -t 2>/dev/null"}, dir.Path());
    auto r = RunCommand({Mwn(), "-y", "cut.tar.gz"}, dir.Path());
    EXPECT_EQ(r.status, 3) << r.output;
    EXPECT_TRUE(Contains(r.output, "gzip: the compressed data ends before its end: the file was cut short."))
        << r.output;
    const std::string cutList = Listing(dir / "cut_fixed.tar.gz");
    size_t pipedMembers = 0;
    for (size_t at = piped.output.find(".txt\n"); at != std::string::npos; at = piped.output.find(".txt\n", at + 1)) {
        const size_t start = piped.output.rfind('\n', at);
        const std::string name = piped.output.substr(start == std::string::npos ? 0 : start + 1,
                                                     at + 4 - (start == std::string::npos ? 0 : start + 1));
        EXPECT_TRUE(Contains(cutList, name)) << name;
        ++pipedMembers;
    }
    EXPECT_GE(pipedMembers, 5u);

    // Four gzip members (as pigz -i or bgzip make) and a bzip2 stream of
    // 100 kB blocks, damaged in the middle.
    struct Case {
        std::string name;
        std::string file;
        std::string logged;  // what the log says of the damage
    };
    {
        std::vector<uint8_t> members;
        const size_t quarter = tar.size() / 4;
        for (int p = 0; p < 4; ++p) {
            WriteBytes(dir / "part",
                       std::vector<uint8_t>(
                           tar.begin() + static_cast<std::ptrdiff_t>(quarter * p),
                           p == 3 ? tar.end() : tar.begin() + static_cast<std::ptrdiff_t>(quarter * (p + 1))));
            ASSERT_EQ(RunCommand({"gzip", "-f", "-n", dir / "part"}).status, 0);
            const auto bytes = ReadBytes(dir / "part.gz");
            members.insert(members.end(), bytes.begin(), bytes.end());
        }
        const size_t at = members.size() * 3 / 8;
        for (size_t k = 0; k < 64; ++k) members[at + k] = 0;
        WriteBytes(dir / "members.tar.gz", members);
    }
    ASSERT_EQ(RunCommand({"bzip2", "-k", "-1", dir / "a.tar"}).status, 0);
    {
        std::vector<uint8_t> bz = ReadBytes(dir / "a.tar.bz2");
        for (size_t k = 0; k < 64; ++k) bz[bz.size() / 2 + k] = 0;
        WriteBytes(dir / "blocks.tar.bz2", bz);
    }
    for (const Case& c : {Case{"gzip", "members.tar.gz", "could not be checked; members among them may be damaged."},
                          Case{"bzip2", "blocks.tar.bz2", "compressed bytes passed over at offset"}}) {
        SCOPED_TRACE(c.name);
        r = RunCommand({Mwn(), "-y", c.file}, dir.Path());
        EXPECT_EQ(r.status, 3) << r.output;
        EXPECT_TRUE(Contains(r.output, c.name + ": ")) << r.output;
        EXPECT_TRUE(Contains(r.output, c.logged)) << r.output;
        const std::string fixed =
            dir / (c.file.substr(0, c.file.find('.')) + "_fixed" + c.file.substr(c.file.find('.')));
        const std::string list = Listing(fixed);
        // The last member lies wholly in the last quarter, past the damage.
        EXPECT_TRUE(Contains(list, "./f19.txt\n")) << list;
        EXPECT_TRUE(Contains(list, "./f00.txt\n")) << list;
        fs::create_directories(dir / "out");
        EXPECT_EQ(RunCommand({"tar", "-xf", fixed, "-C", dir / "out", "./f19.txt"}).status, 0);
        EXPECT_EQ(ReadBytes(dir / "out/f19.txt"), ReadBytes(dir / "in/f19.txt"));
        fs::remove_all(dir / "out");
    }
    ExpectNoScratchLeft();
}

// Junk before a compressed archive costs no member; a compressed file that
// holds no TAR archive fails with that reason.
TEST(MwnCompressed, JunkBeforeAndNoArchiveInside) {
    if (!HaveAll()) GTEST_SKIP() << "tar or a compressor missing";
    TempDir dir;
    MakeFiles(dir);
    ASSERT_EQ(RunCommand({"tar", "--format=gnu", "-J", "-cf", dir / "a.tar.xz", "-C", dir / "in", "."}).status, 0);
    std::vector<uint8_t> junked = RandomBytes(1000, 77);
    const auto xz = ReadBytes(dir / "a.tar.xz");
    junked.insert(junked.end(), xz.begin(), xz.end());
    WriteBytes(dir / "junk.tar.xz", junked);
    auto r = RunCommand({Mwn(), "-y", "junk.tar.xz"}, dir.Path());
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(Contains(r.output, "The xz data starts at offset 1,000")) << r.output;
    EXPECT_EQ(Listing(dir / "junk_fixed.tar.xz"), Listing(dir / "a.tar.xz"));

    WriteText(dir / "notes.txt", TextLines(500, 4));
    ASSERT_EQ(RunCommand({"gzip", "-k", dir / "notes.txt"}).status, 0);
    r = RunCommand({Mwn(), "-y", "notes.txt.gz"}, dir.Path());
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_TRUE(Contains(r.output, "The gzip compressed data holds no TAR archive.")) << r.output;
    EXPECT_FALSE(fs::exists(dir / "notes.txt_fixed.gz"));
    ExpectNoScratchLeft();
}

// The bomb below made larger: python3 writes a .tar.gz of one member and
// `mib` MiB of zeros.
const char* const kZerosTarGz = R"(import io, sys, tarfile, zlib
buf = io.BytesIO()
with tarfile.open(fileobj=buf, mode='w', format=tarfile.GNU_FORMAT) as t:
    data = b'hello\n' * 100
    info = tarfile.TarInfo('a.txt'); info.size = len(data); t.addfile(info, io.BytesIO(data))
c = zlib.compressobj(9, zlib.DEFLATED, 31)
out = [c.compress(buf.getvalue())]
for i in range(int(sys.argv[2])): out.append(c.compress(bytes(1 << 20)))
out.append(c.flush())
open(sys.argv[1], 'wb').write(b''.join(out))
)";

// A signal while the copy is being made or repaired stops the run as the
// Stop button does: the decompressed copy goes, and no fixed file is made.
TEST(MwnCompressed, SignalDuringTheRunLeavesNoCopyAndNoFixedFile) {
    if (!HaveAll() || !HaveProgram("python3")) GTEST_SKIP() << "tar, a compressor or python3 missing";
    TempDir dir;
    ASSERT_EQ(RunCommand({"python3", "-c", kZerosTarGz, dir / "big.tar.gz", "1024"}, "", 120).status, 0);
    fs::create_directories(dir / "tmp");
    // The copy is 1 GiB long but all holes: the file-size limit lets it be.
    TBackgroundRun run({Mwn(), "-y", "big.tar.gz"}, {"HOME=" + dir.Path(), "TMPDIR=" + dir / "tmp"}, dir,
                       4 * 1024 * 1024);
    auto scratch = [&] {
        for (const auto& e : fs::directory_iterator(dir / "tmp"))
            if (e.path().filename().string().rfind("mwn-", 0) == 0) return true;
        return false;
    };
    for (int i = 0; i < 20000 && run.Running() && !scratch(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(run.Running()) << run.Output();
    ASSERT_EQ(::kill(run.Pid(), SIGINT), 0);
    EXPECT_EQ(run.Wait(60), 130) << run.Output();
    EXPECT_FALSE(scratch());
    EXPECT_FALSE(fs::exists(dir / "big_fixed.tar.gz"));
    EXPECT_EQ(HiddenNames(dir.Path()), std::vector<std::string>{});
}

// A small .tar.gz that expands to far more zeros than it holds: the
// decompressed copy keeps them as holes, and the fixed file holds the one
// member there is, not the zeros.
TEST(MwnCompressed, ZerosThatExpandFarCostNothingInTheOutput) {
    if (!HaveAll() || !HaveProgram("python3")) GTEST_SKIP() << "tar, a compressor or python3 missing";
    TempDir dir;
    ASSERT_EQ(RunCommand({"python3", "-c", kZerosTarGz, dir / "bomb.tar.gz", "96"}).status, 0);
    ASSERT_LT(fs::file_size(dir / "bomb.tar.gz"), 200000u);
    const auto r = RunCommand({Mwn(), "-y", "bomb.tar.gz"}, dir.Path());
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(Contains(r.output, "Decompressed: 100,6")) << r.output;  // 96 MiB and the archive
    EXPECT_LT(fs::file_size(dir / "bomb_fixed.tar.gz"), 4096u);
    EXPECT_EQ(Listing(dir / "bomb_fixed.tar.gz"), "a.txt\n");
    ExpectNoScratchLeft();
}
