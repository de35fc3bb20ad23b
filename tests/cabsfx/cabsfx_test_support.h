// Helpers of the cabinet self-extractor's tests: cabinets made by gcab,
// self-extracting programs made by MakeSFXFile, the program run as a real
// process, and the file tree a run leaves behind.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "tests/support/quiet_repair_host.h"

namespace qm::cabsfx::test {

// The log lines a MakeSFXFile call sent.
class RecordingHost : public qm::test::QuietRepairHost {
public:
    void AddLogLine(const std::string& text) override { lines.push_back(text); }
    std::vector<std::string> lines;
};

// Makes cabinet (an absolute path) of the named files below folder with
// `gcab -c` (stored) or `gcab -c -z` (MSZIP). Fails the test on error.
void MakeCabinet(const std::string& folder, const std::string& cabinet, const std::vector<std::string>& names,
                 bool compress);

// Copies cabinet to exe and runs MakeSFXFile on it; fails the test when it
// does not succeed.
void MakeSfxProgram(const std::string& cabinet, const std::string& exe);

// Runs exe with args in folder cwd under `sh -c` with the given umask, a
// file-size limit of 64 MiB and a 60-second timeout.
struct RunResult {
    int status;
    std::string output;
};
RunResult RunSfx(const std::string& exe, const std::vector<std::string>& args, const std::string& cwd,
                 const char* umaskText = "022");

// Every path below root ("" for root itself excluded), relative, with a
// trailing '/' for folders and "@" for links; regular files map to their
// contents (those over 16 MiB to their size only).
std::map<std::string, std::string> Tree(const std::string& root);

// The files of a folder tree made for the round trips: text, binary,
// empty, nested folders.
std::vector<std::string> MakeSourceTree(const std::string& folder);

// Byte offset of the first file record of a cabinet without reserve
// fields (the header's coffFiles).
size_t FirstFileRecord(const std::vector<uint8_t>& cabinet);

std::string StubPath();

}  // namespace qm::cabsfx::test
