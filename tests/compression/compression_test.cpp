#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "compression/compressed_input.h"
#include "compression/compressed_output.h"
#include "compression/compressed_tar.h"
#include "platform/os_file.h"
#include "tests/support/test_support.h"

namespace {

using namespace qm::compression;
using qm::test::HaveProgram;
using qm::test::ReadBytes;
using qm::test::RunCommand;
using qm::test::TempDir;
using qm::test::WriteBytes;
namespace fs = std::filesystem;

class Collect : public OutputSink {
public:
    bool Put(const uint8_t* data, size_t count) override {
        bytes.insert(bytes.end(), data, data + count);
        return true;
    }
    std::vector<uint8_t> bytes;
};

struct Read {
    ReadResult result;
    std::vector<uint8_t> out;
};

Read ReadFile(Kind kind, const std::string& path, uint64_t start = 0) {
    const int fd = qm::platform::OpenFile(path, qm::platform::OpenOptions{});
    EXPECT_GE(fd, 0) << path;
    ReadRequest request;
    request.handle = fd;
    request.start = start;
    request.size = fs::file_size(path);
    Collect sink;
    Read r{ReadCompressed(kind, request, sink), {}};
    r.out = std::move(sink.bytes);
    qm::platform::CloseFile(fd);
    return r;
}

std::optional<Detection> Detect(const std::string& path) {
    const int fd = qm::platform::OpenFile(path, qm::platform::OpenOptions{});
    EXPECT_GE(fd, 0) << path;
    auto d = DetectCompression(qm::platform::SystemFiles(), fd, fs::file_size(path));
    qm::platform::CloseFile(fd);
    return d;
}

size_t CommonPrefix(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    return static_cast<size_t>(std::mismatch(a.begin(), a.end(), b.begin(), b.end()).first - a.begin());
}
size_t CommonSuffix(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    return static_cast<size_t>(std::mismatch(a.rbegin(), a.rend(), b.rbegin(), b.rend()).first - a.rbegin());
}

struct Tool {
    Kind kind;
    std::string program;
    std::vector<std::string> args;  // compress FILE in place to FILE + suffix, keeping FILE
    std::string suffix;
};

const std::vector<Tool>& Tools() {
    static const std::vector<Tool> tools = {
        {Kind::Gzip, "gzip", {"gzip", "-k", "-n", "-6"}, ".gz"},
        {Kind::Bzip2, "bzip2", {"bzip2", "-k", "-1"}, ".bz2"},
        {Kind::Xz, "xz", {"xz", "-k", "-1", "-T1"}, ".xz"},
        {Kind::Zstd, "zstd", {"zstd", "-q", "-k", "-3"}, ".zst"},
    };
    return tools;
}

// A TAR archive made by GNU tar of text files, over 1 MB. Text, so that
// every part of the stream is compressed (random bytes would be stored, and
// damage there changes bytes without the decoder noticing).
std::vector<uint8_t> MakeTar(const TempDir& dir) {
    fs::create_directories(dir / "files");
    for (int i = 0; i < 12; ++i)
        qm::test::WriteText(dir / ("files/t" + std::to_string(i) + ".txt"), qm::test::TextLines(4000, 10 + i));
    const auto r = RunCommand({"tar", "--format=gnu", "-cf", dir / "a.tar", "-C", dir.Path(), "files"}, "", 60);
    EXPECT_EQ(r.status, 0) << r.output;
    return ReadBytes(dir / "a.tar");
}

// The tool's output for data, as one stream, or as one stream per quarter
// of the data one after another (gzip members, xz streams, zstd frames; a
// bzip2 stream has blocks of its own).
std::vector<uint8_t> Compress(const Tool& tool, const TempDir& dir, const std::vector<uint8_t>& data, int parts) {
    std::vector<uint8_t> all;
    const size_t step = (data.size() + static_cast<size_t>(parts) - 1) / static_cast<size_t>(parts);
    for (int p = 0; p < parts; ++p) {
        const size_t from = std::min(data.size(), step * static_cast<size_t>(p));
        const size_t to = std::min(data.size(), from + step);
        const std::string name = dir / ("part" + std::to_string(p));
        WriteBytes(name, std::vector<uint8_t>(data.begin() + static_cast<std::ptrdiff_t>(from),
                                              data.begin() + static_cast<std::ptrdiff_t>(to)));
        std::vector<std::string> argv = tool.args;
        argv.push_back(name);
        const auto r = RunCommand(argv, "", 60);
        EXPECT_EQ(r.status, 0) << r.output;
        const auto bytes = ReadBytes(name + tool.suffix);
        all.insert(all.end(), bytes.begin(), bytes.end());
        fs::remove(name);
        fs::remove(name + tool.suffix);
    }
    return all;
}

bool HaveTools() {
    for (const Tool& t : Tools())
        if (!HaveProgram(t.program)) return false;
    return HaveProgram("tar");
}

// Intact streams, one or in parts, also behind junk: every byte comes back,
// nothing is skipped, and the detection finds the stream where it starts.
TEST(CompressedTar, IntactStreamsReadWhole) {
    if (!HaveTools()) GTEST_SKIP() << "compressors missing";
    TempDir dir;
    const std::vector<uint8_t> tar = MakeTar(dir);
    for (const Tool& tool : Tools())
        for (int parts : {1, 4})
            for (size_t junk : {size_t{0}, size_t{777}}) {
                SCOPED_TRACE(tool.program + " parts " + std::to_string(parts) + " junk " + std::to_string(junk));
                std::vector<uint8_t> file = qm::test::RandomBytes(junk, 5);
                const std::vector<uint8_t> packed = Compress(tool, dir, tar, parts);
                file.insert(file.end(), packed.begin(), packed.end());
                WriteBytes(dir / "x", file);
                const auto d = Detect(dir / "x");
                ASSERT_TRUE(d.has_value());
                EXPECT_EQ(d->kind, tool.kind);
                EXPECT_EQ(d->offset, junk);
                EXPECT_TRUE(d->holdsTar);
                const Read r = ReadFile(tool.kind, dir / "x", d->offset);
                EXPECT_EQ(r.result.status, ReadStatus::Done);
                EXPECT_TRUE(r.out == tar);
                EXPECT_TRUE(r.result.skipped.empty());
                EXPECT_TRUE(r.result.endSeen);
            }
}

// Damage inside the second of four parts (a bzip2 block in the middle):
// what stands before it comes back as it was, and so does everything after
// the next point where the format lets decoding start again; one span is
// skipped and named, with the output the failed part gave before the
// damage was noticed marked as not vouched for.
TEST(CompressedTar, DamageCostsOnlyThePartItHits) {
    if (!HaveTools()) GTEST_SKIP() << "compressors missing";
    TempDir dir;
    const std::vector<uint8_t> tar = MakeTar(dir);
    for (const Tool& tool : Tools()) {
        SCOPED_TRACE(tool.program);
        const int parts = tool.kind == Kind::Bzip2 ? 1 : 4;
        std::vector<uint8_t> packed = Compress(tool, dir, tar, parts);
        const size_t at = tool.kind == Kind::Bzip2 ? packed.size() / 2 : packed.size() * 3 / 8;
        std::fill(packed.begin() + static_cast<std::ptrdiff_t>(at),
                  packed.begin() + static_cast<std::ptrdiff_t>(at + 64), uint8_t{0});
        WriteBytes(dir / "x", packed);
        const Read r = ReadFile(tool.kind, dir / "x");
        EXPECT_EQ(r.result.status, ReadStatus::Done);
        ASSERT_EQ(r.result.skipped.size(), 1u);
        // The span passed over reaches past the damage; the output from where
        // the failed part began is what the decoder could not vouch for.
        EXPECT_GE(r.result.skipped[0].offset + r.result.skipped[0].length, at + 64);
        EXPECT_LE(r.result.skipped[0].suspectFrom, r.result.skipped[0].outputOffset);
        EXPECT_FALSE(r.result.skipped[0].reason.empty());
        const size_t prefix = CommonPrefix(r.out, tar);
        const size_t suffix = CommonSuffix(r.out, tar);
        // Bzip2 blocks of 100 kB before and after; a quarter of the data otherwise.
        const size_t kept = tool.kind == Kind::Bzip2 ? tar.size() / 2 - 200000 : tar.size() / 4;
        EXPECT_GE(prefix, kept);
        EXPECT_GE(suffix, kept);
        EXPECT_LT(prefix + suffix, tar.size());
        // A damaged bzip2 block gives nothing; another format's failed part
        // is the second quarter, begun at its start.
        if (tool.kind == Kind::Bzip2)
            EXPECT_EQ(r.result.skipped[0].suspectFrom, r.result.skipped[0].outputOffset);
        else
            EXPECT_EQ(r.result.skipped[0].suspectFrom, tar.size() / 4);
    }
}

// A stream cut short gives the bytes before the cut (all of them for the
// streaming formats, whole blocks for bzip2), and says the end was not seen.
TEST(CompressedTar, CutStreamGivesItsPrefix) {
    if (!HaveTools()) GTEST_SKIP() << "compressors missing";
    TempDir dir;
    const std::vector<uint8_t> tar = MakeTar(dir);
    for (const Tool& tool : Tools()) {
        SCOPED_TRACE(tool.program);
        std::vector<uint8_t> packed = Compress(tool, dir, tar, 1);
        packed.resize(packed.size() * 6 / 10);
        WriteBytes(dir / "x", packed);
        const Read r = ReadFile(tool.kind, dir / "x");
        EXPECT_EQ(r.result.status, ReadStatus::Done);
        EXPECT_FALSE(r.result.endSeen);
        EXPECT_EQ(CommonPrefix(r.out, tar), r.out.size());
        EXPECT_GE(r.out.size(), tar.size() * 4 / 10);
    }
}

// What is not a compressed TAR archive: a plain archive (also one that
// carries a compressed archive as a member), a compressed text, noise.
TEST(CompressedTar, DetectionTellsWhatTheFileHolds) {
    if (!HaveTools()) GTEST_SKIP() << "compressors missing";
    TempDir dir;
    const std::vector<uint8_t> tar = MakeTar(dir);
    WriteBytes(dir / "inner.tar.gz", Compress(Tools()[0], dir, tar, 1));
    ASSERT_EQ(
        RunCommand({"tar", "--format=gnu", "-cf", dir / "outer.tar", "-C", dir.Path(), "inner.tar.gz"}, "", 60).status,
        0);
    // The same plain archive behind junk.
    std::vector<uint8_t> junked = qm::test::RandomBytes(300, 9);
    const auto outer = ReadBytes(dir / "outer.tar");
    junked.insert(junked.end(), outer.begin(), outer.end());
    WriteBytes(dir / "junked.tar", junked);
    WriteBytes(dir / "text.gz", Compress(Tools()[0], dir, std::vector<uint8_t>(20000, 'a'), 1));
    WriteBytes(dir / "noise", qm::test::RandomBytes(200000, 3));
    EXPECT_FALSE(Detect(dir / "a.tar").has_value());
    EXPECT_FALSE(Detect(dir / "outer.tar").has_value());
    EXPECT_FALSE(Detect(dir / "junked.tar").has_value());
    EXPECT_FALSE(Detect(dir / "noise").has_value());
    const auto text = Detect(dir / "text.gz");
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(text->kind, Kind::Gzip);
    EXPECT_FALSE(text->holdsTar);
}

// Noise after each format's magic ends without a crash or a hang and
// produces nothing taken for data of its own.
TEST(CompressedTar, NoiseBehindAMagicEndsQuietly) {
    TempDir dir;
    const std::vector<std::pair<Kind, std::string>> magics = {{Kind::Gzip, std::string("\x1f\x8b\x08\x00", 4)},
                                                              {Kind::Bzip2, "BZh91AY&SY"},
                                                              {Kind::Xz, std::string("\xfd"
                                                                                     "7zXZ\0",
                                                                                     6)},
                                                              {Kind::Zstd, "\x28\xb5\x2f\xfd"}};
    for (const auto& [kind, magic] : magics)
        for (uint32_t seed : {1u, 2u, 3u}) {
            SCOPED_TRACE(KindName(kind) + std::to_string(seed));
            std::vector<uint8_t> bytes(magic.begin(), magic.end());
            const auto noise = qm::test::RandomBytes(300000, seed);
            bytes.insert(bytes.end(), noise.begin(), noise.end());
            WriteBytes(dir / "x", bytes);
            const Read r = ReadFile(kind, dir / "x");
            EXPECT_EQ(r.result.status, ReadStatus::Done);
            EXPECT_FALSE(r.result.endSeen);
            EXPECT_EQ(r.result.streams, 0u);
        }
}

class FileSink : public OutputSink {
public:
    explicit FileSink(const std::string& path) : fd_(qm::platform::OpenFile(path, Writing())) {}
    ~FileSink() { qm::platform::CloseFile(fd_); }
    bool Put(const uint8_t* data, size_t count) override {
        return fd_ >= 0 && qm::platform::WriteFile(fd_, data, count) == static_cast<int64_t>(count);
    }

private:
    static qm::platform::OpenOptions Writing() {
        qm::platform::OpenOptions o;
        o.access = qm::platform::Access::Write;
        o.create = true;
        o.truncate = true;
        return o;
    }
    int fd_;
};

// The archive written in each compression, on one and on several threads:
// the tool of that format tests it whole, GNU tar lists every member, and
// the reader gives back the archive byte for byte.
TEST(CompressedTar, WrittenArchivesOpenWithTheToolsOfTheirFormat) {
    if (!HaveTools()) GTEST_SKIP() << "compressors missing";
    TempDir dir;
    const std::vector<uint8_t> tar = MakeTar(dir);
    const auto listed = RunCommand({"tar", "-tf", dir / "a.tar"}, "", 60);
    for (const Tool& tool : Tools())
        for (unsigned threads : {1u, 4u}) {
            SCOPED_TRACE(tool.program + " threads " + std::to_string(threads));
            const std::string out = dir / ("out" + tool.suffix);
            {
                const int in = qm::platform::OpenFile(dir / "a.tar", qm::platform::OpenOptions{});
                ASSERT_GE(in, 0);
                WriteRequest request;
                request.input = in;
                request.size = tar.size();
                request.threads = threads;
                FileSink sink(out);
                const WriteResult w = CompressTo(tool.kind, request, sink);
                qm::platform::CloseFile(in);
                EXPECT_EQ(w.status, WriteStatus::Done);
                EXPECT_GT(w.written, 0u);
                EXPECT_LT(w.written, tar.size());
            }
            EXPECT_EQ(RunCommand({tool.program, "-t", out}, "", 60).status, 0);
            const auto relisted = RunCommand({"tar", "-tf", out}, "", 60);
            EXPECT_EQ(relisted.status, 0);
            EXPECT_EQ(relisted.output, listed.output);
            const Read r = ReadFile(tool.kind, out);
            EXPECT_TRUE(r.out == tar);
            EXPECT_TRUE(r.result.endSeen);
            fs::remove(out);
        }
}

}  // namespace
