// A stop asked while a large cabinet is repaired ends the run at the next
// 64 KiB of work, in the walk of the blocks and in the writing of the fixed
// cabinet alike: after the stop the engine reads and writes next to
// nothing more, and no fixed cabinet is left. The cabinet is made here: 48
// files of 1 MiB in one MSZIP folder of independent 32 KiB blocks, one of
// them damaged, so that the writer encodes the data after it again.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "cabengine/cab_records.h"
#include "cabengine/cab_repair.h"
#include "platform/file_system.h"
#include "tests/cabengine/cab_test_support.h"

using namespace qm::cab;
using namespace qm::cab::test;
using qm::test::TempDir;

namespace {

constexpr size_t kFiles = 48;
constexpr size_t kFileBytes = 1024 * 1024;
constexpr size_t kBlockBytes = 32 * 1024;

// Data that deflates to about half: letters from a small alphabet.
std::vector<uint8_t> BlockData(size_t index) {
    std::vector<uint8_t> data(kBlockBytes);
    uint32_t state = static_cast<uint32_t>(index * 2654435761u + 1);
    for (uint8_t& byte : data) {
        state = state * 1103515245u + 12345u;
        byte = static_cast<uint8_t>('a' + ((state >> 16) & 15));
    }
    return data;
}

// The cabinet, its block `damaged` with one byte of its data changed.
std::vector<uint8_t> MakeCabinet(size_t damaged) {
    using namespace layout;
    const size_t blocks = kFiles * kFileBytes / kBlockBytes;
    std::vector<uint8_t> cab(kHeaderSize + kFolderSize);
    for (size_t f = 0; f < kFiles; ++f) {
        uint8_t record[kFileName] = {};
        Put32(record + kFileSize, kFileBytes);
        Put32(record + kFileFolderOffset, static_cast<uint32_t>(f * kFileBytes));
        Put16(record + kFileDate, 0x21);
        Put16(record + kFileAttributes, 0x20);
        const std::string name = "f" + std::to_string(f) + ".txt";
        cab.insert(cab.end(), record, record + sizeof record);
        cab.insert(cab.end(), name.begin(), name.end());
        cab.push_back(0);
    }
    const size_t dataAt = cab.size();
    std::vector<uint8_t> packed(compressBound(kBlockBytes) + 2);
    for (size_t b = 0; b < blocks; ++b) {
        std::vector<uint8_t> data = BlockData(b);
        z_stream z{};
        EXPECT_EQ(deflateInit2(&z, 1, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
        packed[0] = 'C';
        packed[1] = 'K';
        z.next_in = data.data();
        z.avail_in = kBlockBytes;
        z.next_out = packed.data() + 2;
        z.avail_out = static_cast<uInt>(packed.size() - 2);
        EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
        const size_t size = 2 + z.total_out;
        deflateEnd(&z);
        uint8_t head[kDataHeaderSize] = {};
        Put16(head + kDataCompressedSize, static_cast<uint16_t>(size));
        Put16(head + kDataUncompressedSize, kBlockBytes);
        Put32(head + kDataChecksum, BlockChecksum(head, packed.data(), size));
        if (b == damaged) packed[size / 2] ^= 0x5A;
        cab.insert(cab.end(), head, head + sizeof head);
        cab.insert(cab.end(), packed.begin(), packed.begin() + static_cast<long>(size));
    }
    uint8_t* h = cab.data();
    std::copy_n(kSignature, 4, h);
    Put32(h + kHeaderCabinetSize, static_cast<uint32_t>(cab.size()));
    Put32(h + kHeaderFilesOffset, kHeaderSize + kFolderSize);
    h[kHeaderVersionMinor] = kVersionMinor;
    h[kHeaderVersionMajor] = kVersionMajor;
    Put16(h + kHeaderFolderCount, 1);
    Put16(h + kHeaderFileCount, static_cast<uint16_t>(kFiles));
    Put32(h + kHeaderSize + kFolderDataOffset, static_cast<uint32_t>(dataAt));
    Put16(h + kHeaderSize + kFolderBlockCount, static_cast<uint16_t>(blocks));
    Put16(h + kHeaderSize + kFolderCompression, kCompressionMszip);
    return cab;
}

// The system's files, with the bytes read and written counted.
class CountingFiles : public qm::platform::FileSystem {
public:
    int64_t Read(int handle, void* buffer, size_t count) override {
        return Count(read, FileSystem::Read(handle, buffer, count));
    }
    int64_t ReadAt(int handle, void* buffer, size_t count, int64_t offset) override {
        return Count(read, FileSystem::ReadAt(handle, buffer, count, offset));
    }
    int64_t Write(int handle, const void* buffer, size_t count) override {
        return Count(written, FileSystem::Write(handle, buffer, count));
    }
    int64_t CopyRange(int source, int64_t from, int destination, size_t count) override {
        const int64_t moved = FileSystem::CopyRange(source, from, destination, count);
        Count(read, moved);
        return Count(written, moved);
    }
    uint64_t read = 0, written = 0;

private:
    static int64_t Count(uint64_t& total, int64_t done) {
        if (done > 0) total += static_cast<uint64_t>(done);
        return done;
    }
};

// One run, stopped at query stopAt (0: never), with what it did after.
struct StopRun {
    size_t stopAt = 0;
    CountingFiles* files = nullptr;
    size_t queries = 0;
    size_t writingFrom = 0;  // queries asked before the writer began
    bool stopped = false;
    uint64_t readAtStop = 0, writtenAtStop = 0;
    std::vector<std::string> log;
};

int32_t Answer(int32_t code, const void* data, void* user) {
    auto& run = *static_cast<StopRun*>(user);
    if (code == MSG_LOG) {
        run.log.emplace_back(static_cast<const char*>(data));
        if (run.log.back().rfind("Writing the fixed cabinet", 0) == 0) run.writingFrom = run.queries;
    }
    if (code != MSG_QUERY_ABORT) return 0;
    ++run.queries;
    if (run.stopAt == 0 || run.queries < run.stopAt) return 0;
    if (!run.stopped) {
        run.stopped = true;
        run.readAtStop = run.files->read;
        run.writtenAtStop = run.files->written;
    }
    return -1;
}

int32_t RunWithStop(StopRun& run, const std::string& source, const std::string& dest) {
    qm::CProgressSink sink(&Answer, &run);
    return RepairCabinet(source, dest, sink, *run.files);
}

TEST(StopRequest, EndsWithinOneBlockInTheWalkAndInTheWriter) {
    TempDir dir;
    const size_t blocks = kFiles * kFileBytes / kBlockBytes;
    const std::string source = dir / "big.cab";
    qm::test::WriteBytes(source, MakeCabinet(blocks / 4));

    CountingFiles all;
    StopRun whole;
    whole.files = &all;
    ASSERT_EQ(RunWithStop(whole, source, dir / "whole.cab"), 1);
    // The run asks at least once for every 64 KiB it decodes in the walk
    // and for every 64 KiB the writer encodes (three quarters of the data).
    ASSERT_GT(whole.writingFrom, 0u);
    EXPECT_GE(whole.writingFrom, kFiles * kFileBytes / (64 * 1024));
    EXPECT_GE(whole.queries - whole.writingFrom, kFiles * kFileBytes * 3 / 4 / (64 * 1024));

    struct {
        const char* when;
        size_t stopAt;
    } const stops[] = {
        {"early in the walk", 3},
        {"half way through the walk", whole.writingFrom / 2},
        {"half way through the writing", whole.writingFrom + (whole.queries - whole.writingFrom) / 2},
    };
    for (const auto& stop : stops) {
        SCOPED_TRACE(stop.when);
        const std::string dest = dir / "stopped.cab";
        CountingFiles files;
        StopRun run;
        run.stopAt = stop.stopAt;
        run.files = &files;
        EXPECT_EQ(RunWithStop(run, source, dest), 0);
        ASSERT_TRUE(run.stopped);
        EXPECT_EQ(run.log.back(), "Stopped: no fixed cabinet is written.");
        EXPECT_FALSE(std::filesystem::exists(dest));
        EXPECT_EQ(HiddenFiles(dir.Path()), 0u);
        // At most one read of the source's cache and one block after the
        // stop, and no block written.
        EXPECT_LE(files.read - run.readAtStop, 64u * 1024 + kBlockBytes) << files.read - run.readAtStop;
        EXPECT_LE(files.written - run.writtenAtStop, 0u) << files.written - run.writtenAtStop;
        EXPECT_LT(files.read, all.read);
    }
}

}  // namespace
