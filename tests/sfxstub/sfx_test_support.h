// Helpers for the self-extractor tests: a user interface that plays back
// scripted answers and records what it was asked, and a builder of small
// archives with every field under the test's control.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "platform/file_system.h"
#include "sfxstub/sfx_extractor.h"
#include "sfxstub/sfx_ui.h"
#include "tests/support/test_support.h"

namespace qm::sfx {
void PrintTo(EntryResult r, std::ostream* os);
}  // namespace qm::sfx

namespace qm::sfx::test {

struct ScriptedPassword {
    PasswordAnswer answer;
    std::string text;     // the typed password for Ok
    bool maskOut = true;  // the mask state the user leaves the prompt with
};

// Answers come from the queues; an unexpected question fails the test and
// takes its cancel answer, so that no test can loop for ever.
class ScriptedUi : public TSfxUi {
public:
    std::string Folder() override { return folder; }
    void SetFolder(const std::string& f) override { folder = f; }
    bool OverwriteChecked() override { return overwrite; }
    void SetOverwriteChecked(bool c) override { overwrite = c; }
    void SetBusy(bool b) override { busyCalls.push_back(b); }
    void SetProgress(int p) override { progress.push_back(p); }
    OverwriteAnswer AskOverwrite(const std::string& text) override;
    PasswordAnswer AskPassword(const PasswordRequest& request, bool* mask, std::string* password) override;
    bool AskYesNo(const std::string& text, const std::string& caption) override;
    void ShowMessage(const std::string& text, const std::string& caption) override {
        messages.push_back(caption + ": " + text);
    }
    void ShowError(const std::string& text, const std::string& caption) override {
        errors.push_back(caption + ": " + text);
    }
    bool CanAsk() override { return canAsk; }
    void ProcessMessages() override {
        ++pumps;
        if (onPump) onPump(pumps);
    }

    std::string folder;
    bool overwrite = true;
    bool canAsk = true;  // false: a console without a terminal
    std::deque<OverwriteAnswer> overwriteAnswers;
    std::deque<ScriptedPassword> passwordAnswers;
    std::deque<bool> yesNoAnswers;
    std::function<void(int pump)> onPump;

    std::vector<bool> busyCalls;
    std::vector<int> progress;
    std::vector<std::string> overwriteQuestions;
    std::vector<bool> passwordMasksShown;                        // mask state at each prompt
    std::vector<std::pair<std::string, bool>> passwordRequests;  // entry and "wrong" of each prompt
    std::vector<std::string> yesNoQuestions;
    std::vector<std::string> messages;
    std::vector<std::string> errors;
    int pumps = 0;
};

// One entry of a hand-made archive. Stored unless deflate is set.
struct Entry {
    std::string name;
    std::vector<uint8_t> data;
    bool deflate = false;
    uint16_t versionNeeded = 20;
    uint16_t versionMadeBy = 3 << 8 | 30;  // Unix
    uint32_t externalAttributes = 0100644u << 16;
    uint16_t method = 0xFFFF;       // 0xFFFF: 0 or 8 from deflate
    int64_t crc = -1;               // -1: the data's CRC-32
    uint16_t dosTime = 0x6000;      // 12:00:00
    uint16_t dosDate = 0x5A21;      // 2025-01-01
    int64_t uncompressedSize = -1;  // -1: the data's size
    std::vector<uint8_t> centralExtra = {};
};

// The archive's bytes after `prefix` (a stub), every offset counted from
// the first byte of the prefix.
std::vector<uint8_t> BuildArchive(const std::vector<Entry>& entries, const std::vector<uint8_t>& prefix = {});

std::vector<uint8_t> Bytes(const std::string& text);
std::string Text(const std::vector<uint8_t>& bytes);
using qm::test::Crc32Of;

// Runs Info-ZIP zip in folder with args; fails the test when it fails.
void Zip(const std::string& folder, const std::vector<std::string>& args);

// One extraction of archivePath into folder with the check box state given.
struct ExtractRun {
    bool succeeded = false;
    std::vector<TEntryOutcome> outcomes;
};
// The extracted files are written through outputFiles.
ExtractRun Extract(ScriptedUi& ui, const std::string& archivePath, const std::string& folder,
                   bool overwriteWithoutPrompt, platform::FileSystem& outputFiles = platform::SystemFiles());

std::vector<EntryResult> Results(const std::vector<TEntryOutcome>& outcomes);

// Whether path exists without following a final link.
bool Exists(const std::string& path);

// Whether password passes the one-byte check of the named encrypted entry
// (zip -P writes a random encryption header, so a wrong password passes it
// once in 256 archives).
bool PassesCheck(const std::string& zipPath, const std::string& name, const std::string& password);

}  // namespace qm::sfx::test
