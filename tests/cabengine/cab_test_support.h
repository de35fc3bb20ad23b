// Helpers of the CAB engine tests: a run of the engine with every message
// recorded, cabinets made by gcab, and the peers (cabextract, gcab) run
// with a timeout, bounded output and a file-size limit.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/file_system.h"
#include "tests/support/test_support.h"

namespace qm::cab::test {

using Files = std::map<std::string, std::vector<uint8_t>>;

struct RunResult {
    int32_t result = 0;
    std::vector<std::string> log;
    std::vector<std::string> report;  // every cell, in order
    std::vector<std::string> errors;
    std::vector<int> progress;
    size_t queries = 0;
};

// Runs RepairArchive (the engine's objects, linked in) with a recording
// callback; stopAtQuery > 0 answers that query and every later one with
// "stop".
RunResult Repair(const std::string& source, const std::string& dest, size_t stopAtQuery = 0);

// The same run through the engine's core, on a source and an output opened
// in files (a test's faulty file system): what the path entry does, with
// the file system handed in.
RunResult RepairIn(qm::platform::FileSystem& files, const std::string& source, const std::string& dest,
                   size_t stopAtQuery = 0);

// The path entry's run with the file system handed in: the parts of a
// cabinet set are looked for through it too.
RunResult RepairPathIn(qm::platform::FileSystem& files, const std::string& source, const std::string& dest);

// The report as rows: the headings, then one row per "\r\n" cell; fails
// the test when the layout is wrong.
std::vector<std::vector<std::string>> ReportRows(const std::vector<std::string>& cells);

// A peer run with a 60-second limit, its files limited to 64 MiB.
qm::test::CommandResult Peer(const std::vector<std::string>& argv, const std::string& cwd = "");

// Writes files into folder dir/name and makes dir/name.cab with gcab from
// them (-z: MSZIP); returns the cabinet's path.
std::string MakeGcab(const qm::test::TempDir& dir, const std::string& name, const Files& files, bool mszip);

// Entries of folder whose names start with a dot: an output's hidden file
// that a run left behind.
size_t HiddenFiles(const std::string& folder);

// Every regular file under folder, by its path relative to it.
Files ReadTree(const std::string& folder);

// Extracts cabinet into a fresh folder with cabextract (or gcab -x) and
// reads what came out; status receives the peer's exit status.
Files ExtractWithCabextract(const std::string& cabinet, const std::string& folder, int* status, bool fix = false);
Files ExtractWithGcab(const std::string& cabinet, const std::string& folder, int* status);

// Test files of several kinds and sizes, some across block boundaries.
Files SampleFiles(uint32_t seed, size_t count = 10);

std::string CabFixture(const std::string& set, const std::string& name);

// A data block of a cabinet with one folder and no reserved areas: where
// its header stands and which bytes of the folder's data it holds.
struct BlockPlace {
    size_t position = 0;    // of its header
    size_t compressed = 0;  // its data's size in the cabinet
    uint64_t from = 0, to = 0;
    // Just past its data in the cabinet.
    size_t Next() const;
};

// A file record of such a cabinet: the file's bytes in the folder's data.
struct FilePlace {
    std::string name;
    uint64_t from = 0, to = 0;
};

// The blocks of the cabinet's one folder, as far as they lie whole in its
// first size bytes.
std::vector<BlockPlace> FolderBlocks(const std::vector<uint8_t>& cab, size_t size = SIZE_MAX);
// The file records, in the cabinet's order.
std::vector<FilePlace> FilePlaces(const std::vector<uint8_t>& cab);

}  // namespace qm::cab::test
