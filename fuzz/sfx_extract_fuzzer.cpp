// Fuzzes the self-extractor: its reader of the archive in its own file and
// the extraction of every entry into a temporary folder. The input is the
// whole self-extracting file, read from memory through a file system kept
// in memory. Answers are scripted: overwrite yes, one fixed
// password, never abort. Besides the sanitizers, a run must write nothing
// beside its target folder, and the backward search for the end record must
// find the same record with a tiny block as with the normal one.
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz/fuzz_support.h"
#include "platform/file_system.h"
#include "sfxstub/sfx_archive.h"
#include "sfxstub/sfx_extractor.h"
#include "sfxstub/sfx_ui.h"
#include "tests/support/test_file_systems.h"

namespace {

using namespace qm::sfx;

class ScriptedUi : public TSfxUi {
public:
    std::string Folder() override { return folder_; }
    void SetFolder(const std::string& f) override { folder_ = f; }
    bool OverwriteChecked() override { return overwrite_; }
    void SetOverwriteChecked(bool c) override { overwrite_ = c; }
    void SetBusy(bool) override {}
    void SetProgress(int percent) override {
        if (percent < 0 || percent > 100) std::abort();
    }
    OverwriteAnswer AskOverwrite(const std::string&) override { return OverwriteAnswer::Yes; }
    PasswordAnswer AskPassword(const qm::sfx::PasswordRequest&, bool*, std::string* password) override {
        *password = "fuzz";
        return PasswordAnswer::Ok;
    }
    bool AskYesNo(const std::string&, const std::string&) override { return false; }
    void ShowMessage(const std::string&, const std::string&) override {}
    void ShowError(const std::string&, const std::string&) override {}
    void ProcessMessages() override {}

private:
    std::string folder_;
    bool overwrite_ = false;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static qm::fuzz::ScratchFolder scratch;
    const std::string archive = "setup.exe";
    const std::string target = scratch.File("out");
    qm::test::MemoryFileSystem files;
    files.AddFile(archive, data, size);

    {
        // Reader alone, with the backward search crossing a block boundary
        // every few bytes.
        TSfxArchive file(files);
        try {
            file.Open(archive, [](int) { return false; });
        } catch (const ESfxError&) {
        }
        if (FindLastEndRecord(file, size, 5) != FindLastEndRecord(file, size)) std::abort();
    }

    {
        ScriptedUi ui;
        TSelfExtractor extractor(ui, archive, "", files, qm::platform::SystemFiles());
        extractor.Start();
        ui.SetFolder(target);
        ui.SetOverwriteChecked(false);  // ask, so that the question is exercised
        extractor.Unzip();
    }
    if (files.OpenHandles() != 0) std::abort();  // the archive closed with its extractor

    qm::fuzz::RemoveTree(target);
    qm::fuzz::AbortUnlessEmpty(scratch.Path());  // nothing escaped the target folder
    return 0;
}
