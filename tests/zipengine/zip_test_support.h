// Helpers for the ZIP engine tests: a host that records what the engine
// does, a builder of hand-made archives, and the peers that check output.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/file_system.h"
#include "tests/support/test_support.h"
#include "zipengine/repair_host.h"
#include "zipengine/repair_zip.h"

namespace qm::test {

// Records log lines (the separator as "-"), progress calls, report rows
// (their cells one after the other in cells, their verdicts in verdicts)
// and error boxes. StopAfterLines turns AbortRequested on once that many
// lines have been logged.
class RecordingHost : public zip::RepairHost {
public:
    void AddLogLine(const std::string& text) override { log.push_back(text); }
    void AddSeparator() override { log.push_back("-"); }
    void ReportProgress(uint8_t value, uint8_t code) override { progress.emplace_back(value, code); }
    void AddReportRow(std::vector<std::string> row, Verdict verdict) override {
        cells.insert(cells.end(), row.begin(), row.end());
        rows.push_back(std::move(row));
        verdicts.push_back(verdict);
    }
    bool AbortRequested() override { return stopAfterLines >= 0 && static_cast<int>(log.size()) >= stopAfterLines; }
    void ProcessMessages() override { ++pumps; }
    void ShowErrorBox(const std::string& text) override { errors.push_back(text); }

    std::vector<std::string> log;
    std::vector<std::pair<int, int>> progress;
    std::vector<std::string> cells;
    std::vector<std::vector<std::string>> rows;
    std::vector<Verdict> verdicts;
    std::vector<std::string> errors;
    int pumps = 0;
    int stopAfterLines = -1;
};

// A stored or raw entry for a hand-made archive.
struct RawEntry {
    RawEntry(std::string n, std::vector<uint8_t> d) : name(std::move(n)), data(std::move(d)) {}
    std::string name;
    std::vector<uint8_t> data;  // bytes placed after the header as they are
    uint16_t method = 0;
    uint16_t flags = 0;
    uint32_t crc = 0;               // 0: computed over data when method is 0
    int64_t compressedSize = -1;    // -1: data.size()
    int64_t uncompressedSize = -1;  // -1: data.size()
    std::vector<uint8_t> extra;
};

// Bytes of one local header + name + extra + data.
std::vector<uint8_t> LocalRecord(const RawEntry& e);
// A whole archive of local records, central directory and end record.
std::vector<uint8_t> BuildArchive(const std::vector<RawEntry>& entries);

// Options with every later-stage check off: the plain rebuild.
zip::RepairOptions PlainSetting();

// Runs the engine on files in the temporary folder; returns its result.
// The report rows reach the host withReport.
bool Repair(const std::string& src, const std::string& dst, RecordingHost& host, const zip::RepairOptions& setting,
            bool withReport = false);

// The same run over streams on files (a faulty file system, say), opened
// as RepairZipFile opens them: the source with writers denied, the output
// beside the destination.
bool RepairOver(platform::FileSystem& files, const std::string& src, const std::string& dst, RecordingHost& host,
                const zip::RepairOptions& setting, bool withReport = false);

// Log lines from the first "Start processing file" on (the opening lines cut).
std::vector<std::string> EntryLog(const RecordingHost& host);

// A parsed central directory of a rebuilt archive.
struct CentralRecord {
    std::string name;
    uint32_t crc, compressedSize, uncompressedSize, localOffset;
    uint16_t internalAttributes, flags, method;
    uint16_t versionMadeBy = 0, versionNeeded = 0, modTime = 0, modDate = 0;
    uint32_t externalAttributes = 0;
    std::vector<uint8_t> extra, comment;
};
struct ParsedArchive {
    bool ok = false;
    uint16_t entries = 0;
    uint32_t centralSize = 0, centralOffset = 0;
    std::vector<CentralRecord> records;
};
ParsedArchive ParseEndAndCentral(const std::vector<uint8_t>& zip);

// Peers, each with a timeout: true when the archive tests clean.
bool UnzipTestPasses(const std::string& zip, std::string* output = nullptr);
bool SevenZipTestPasses(const std::string& zip, std::string* output = nullptr);
// Extracts with unzip into folder; true on exit status 0.
bool UnzipExtract(const std::string& zip, const std::string& folder);
// Runs Info-ZIP zip in folder: zip [args] archive files...
bool ZipCreate(const std::string& folder, const std::vector<std::string>& args);

}  // namespace qm::test
