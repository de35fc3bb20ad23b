/*
 * Runs the repair engine and outside CAB tools for the tests and turns what they give into values
 * a test can compare. The three repair entries differ in how they reach the engine, but all pass
 * it the same callback, which files each message into a RunResult. The peer tools go through one
 * shell wrapper, and extractions are read back from disk into a map of path to bytes. The last two
 * functions walk a cabinet's raw records instead, so that a test can tell which files a damaged
 * byte range touches.
 */
#include "tests/cabengine/cab_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>

#include "cabengine/cab_records.h"
#include "cabengine/cab_repair.h"
#include "dmw/repair_archive.h"

namespace qm::cab::test {

namespace fs = std::filesystem;
using qm::test::RunCommand;

namespace {

// Passed to the callback as its untyped user pointer. It borrows the RunResult, so both must stay
// alive until the engine returns.
struct Recording {
    RunResult* run;
    size_t stopAt;
};

// The code decides what data points to: a single byte for progress, a C string for log, report and
// error messages. The strings are copied into the result, and codes not listed are ignored with
// the answer 0.
int32_t Record(int32_t code, const void* data, void* user) {
    auto& rec = *static_cast<Recording*>(user);
    RunResult& run = *rec.run;
    const char* text = static_cast<const char*>(data);
    switch (code) {
        case MSG_PROGRESS: run.progress.push_back(*static_cast<const uint8_t*>(data)); break;
        case MSG_LOG: run.log.emplace_back(text); break;
        case MSG_REPORT: run.report.emplace_back(text); break;
        case MSG_ERROR: run.errors.emplace_back(text); break;
        // The query is counted before the comparison, so with stopAt 3 the first two queries get 0
        // and the third and all later ones get -1. A stopAt of 0 never stops the run.
        case MSG_QUERY_ABORT: ++run.queries; return rec.stopAt != 0 && run.queries >= rec.stopAt ? -1 : 0;
        default: break;
    }
    return 0;
}

}  // namespace

RunResult Repair(const std::string& source, const std::string& dest, size_t stopAtQuery) {
    RunResult run;
    Recording rec{&run, stopAtQuery};
    run.result = RepairArchive(source.c_str(), nullptr, 0, dest.c_str(), &Record, &rec);
    return run;
}

RunResult RepairIn(qm::platform::FileSystem& files, const std::string& source, const std::string& dest,
                   size_t stopAtQuery) {
    RunResult run;
    Recording rec{&run, stopAtQuery};
    CProgressSink sink(&Record, &rec);
    CSource opened(files);
    CCabOutput output(files);
    // When either side fails to open, the test is marked as failed and the result keeps its
    // initial 0, as no repair is started.
    if (!opened.Open(source) || !output.Open(dest)) {
        ADD_FAILURE() << "cannot open " << source << " or " << dest;
        return run;
    }
    run.result = RepairCabinet(opened, source, output, sink);
    return run;
}

RunResult RepairPathIn(qm::platform::FileSystem& files, const std::string& source, const std::string& dest) {
    RunResult run;
    Recording rec{&run, 0};
    CProgressSink sink(&Record, &rec);
    run.result = RepairCabinet(source, dest, sink, files);
    return run;
}

// Four heading cells come first, then five per row: a "\r\n" cell and its four values. Fourteen
// cells thus give three rows, the headings included, with the separators dropped.
std::vector<std::vector<std::string>> ReportRows(const std::vector<std::string>& cells) {
    std::vector<std::vector<std::string>> rows;
    if (cells.size() < 4) {
        ADD_FAILURE() << "no report headings";
        return rows;
    }
    rows.push_back({cells.begin(), cells.begin() + 4});
    EXPECT_EQ(rows[0], (std::vector<std::string>{"No.", "File Name", "File Size", "Status"}));
    for (size_t i = 4; i < cells.size(); i += 5) {
        EXPECT_EQ(cells[i], "\r\n") << "cell " << i;
        if (i + 5 > cells.size()) {
            ADD_FAILURE() << "short report row at cell " << i;
            break;
        }
        rows.push_back({cells.begin() + static_cast<long>(i) + 1, cells.begin() + static_cast<long>(i) + 5});
    }
    return rows;
}

qm::test::CommandResult Peer(const std::vector<std::string>& argv, const std::string& cwd) {
    // The word "peer" fills $0, so the tool and its arguments start at $1 and "$@" hands them on
    // unsplit. With exec the tool replaces the shell, and the exit status is its own.
    std::vector<std::string> command = {"bash", "-c", "ulimit -f 131072; exec \"$@\"", "peer"};
    command.insert(command.end(), argv.begin(), argv.end());
    return RunCommand(command, cwd, 60);
}

std::string MakeGcab(const qm::test::TempDir& dir, const std::string& name, const Files& files, bool mszip) {
    const std::string folder = dir / name;
    fs::create_directories(folder);
    std::vector<std::string> argv = {"gcab", "-c"};
    if (mszip) argv.push_back("-z");
    argv.push_back(folder + ".cab");
    for (const auto& [path, bytes] : files) {
        fs::create_directories(fs::path(folder + "/" + path).parent_path());
        qm::test::WriteBytes(folder + "/" + path, bytes);
        argv.push_back(path);
    }
    // Run inside the folder because the paths in argv are relative to it. They follow the map's
    // sorted order.
    const auto made = Peer(argv, folder);
    EXPECT_EQ(made.status, 0) << made.output;
    return folder + ".cab";
}

size_t HiddenFiles(const std::string& folder) {
    size_t hidden = 0;
    for (const auto& entry : fs::directory_iterator(folder)) hidden += entry.path().filename().string()[0] == '.';
    return hidden;
}

Files ReadTree(const std::string& folder) {
    Files files;
    if (!fs::exists(folder)) return files;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (entry.is_regular_file() && !entry.is_symlink())
            files[fs::relative(entry.path(), folder).string()] = qm::test::ReadBytes(entry.path().string());
    return files;
}

Files ExtractWithCabextract(const std::string& cabinet, const std::string& folder, int* status, bool fix) {
    // Tests extract into the same folder repeatedly; files left from an earlier run would
    // otherwise be counted as extracted now.
    fs::remove_all(folder);
    fs::create_directories(folder);
    std::vector<std::string> argv = {"cabextract", "-q"};
    if (fix) argv.push_back("--fix");
    argv.insert(argv.end(), {"-d", folder, cabinet});
    const auto r = Peer(argv);
    if (status != nullptr) *status = r.status;
    return ReadTree(folder);
}

Files ExtractWithGcab(const std::string& cabinet, const std::string& folder, int* status) {
    fs::remove_all(folder);
    fs::create_directories(folder);
    const auto r = Peer({"gcab", "-x", "-C", folder, cabinet});
    if (status != nullptr) *status = r.status;
    return ReadTree(folder);
}

Files SampleFiles(uint32_t seed, size_t count) {
    Files files;
    for (size_t i = 0; i < count; ++i) {
        // With seed 21, file 0 has 3021 bytes and file 3 has 36360, more than the 32768 bytes one
        // CAB block can hold.
        const size_t size = 3000 + i * 11113 + seed % 97;
        std::string name = "f" + std::to_string(i) + (i % 2 ? ".bin" : ".txt");
        if (i == 3) name = "sub/" + name;
        if (i % 2) {
            files[name] = qm::test::RandomBytes(size, seed + static_cast<uint32_t>(i));
        } else {
            const std::string text = qm::test::TextLines(size / 20 + 1, seed + static_cast<uint32_t>(i));
            files[name] =
                std::vector<uint8_t>(text.begin(), text.begin() + static_cast<long>(std::min(size, text.size())));
        }
    }
    files["empty.txt"] = {};
    return files;
}

std::string CabFixture(const std::string& set, const std::string& name) {
    return qm::test::FixturesDir() + "/" + set + "/" + name;
}

size_t BlockPlace::Next() const { return position + layout::kDataHeaderSize + compressed; }

// Expects a readable header and folder record. Positions advance by compressed size and folder
// offsets by uncompressed size, so two blocks of 32768 uncompressed bytes cover 0 to 32768 and
// 32768 to 65536.
std::vector<BlockPlace> FolderBlocks(const std::vector<uint8_t>& cab, size_t size) {
    using namespace layout;
    size = std::min(size, cab.size());
    std::vector<BlockPlace> blocks;
    size_t at = Get32(cab.data() + kHeaderSize + kFolderDataOffset);
    uint64_t offset = 0;
    for (unsigned i = 0; i < Get16(cab.data() + kHeaderSize + kFolderBlockCount) && at + kDataHeaderSize <= size; ++i) {
        const BlockPlace b{at, Get16(cab.data() + at + kDataCompressedSize), offset,
                           offset + Get16(cab.data() + at + kDataUncompressedSize)};
        if (b.Next() > size) break;
        blocks.push_back(b);
        offset = b.to;
        at = b.Next();
    }
    return blocks;
}

// Needs intact records, since each name's length locates the next record: the fixed part, the name
// and its terminating zero.
std::vector<FilePlace> FilePlaces(const std::vector<uint8_t>& cab) {
    using namespace layout;
    std::vector<FilePlace> files;
    size_t at = Get32(cab.data() + kHeaderFilesOffset);
    for (unsigned i = 0; i < Get16(cab.data() + kHeaderFileCount); ++i) {
        const char* name = reinterpret_cast<const char*>(cab.data() + at + kFileName);
        const uint64_t from = Get32(cab.data() + at + kFileFolderOffset);
        files.push_back({name, from, from + Get32(cab.data() + at + kFileSize)});
        at += kFileName + std::strlen(name) + 1;
    }
    return files;
}

}  // namespace qm::cab::test
