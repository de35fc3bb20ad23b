// The terminal front end of the self-extractor: questions and the password
// prompt on the terminal, messages on standard output, errors on standard
// error, and Ctrl-C in place of the window's Close.
#pragma once

#include <string>

#include "sfxstub/sfx_ui.h"

namespace qm::sfx {

class TSelfExtractor;

class TConsoleUi final : public TSfxUi {
public:
    TConsoleUi();
    ~TConsoleUi() override;

    // The logic whose Close() a Ctrl-C calls.
    void Attach(TSelfExtractor* extractor) { extractor_ = extractor; }

    std::string Folder() override { return folder_; }
    void SetFolder(const std::string& folder) override { folder_ = folder; }
    bool OverwriteChecked() override { return overwrite_; }
    void SetOverwriteChecked(bool checked) override { overwrite_ = checked; }
    void SetBusy(bool busy) override;
    void SetProgress(int percent) override;
    OverwriteAnswer AskOverwrite(const std::string& text) override;
    PasswordAnswer AskPassword(const PasswordRequest& request, bool* mask, std::string* password) override;
    bool AskYesNo(const std::string& text, const std::string& caption) override;
    void ShowMessage(const std::string& text, const std::string& caption) override;
    void ShowError(const std::string& text, const std::string& caption) override;
    bool CanAsk() override;
    void ProcessMessages() override;

private:
    void ClearProgress();

    TSelfExtractor* extractor_ = nullptr;
    std::string folder_;
    bool overwrite_ = true;
    bool barShown_ = false;  // a progress line is on standard error
    bool stderrTty_ = false;
};

// The stub's command line, shared by both front ends: -d FOLDER, -o and -a
// preset the folder and the check box for this run; --console keeps the
// window away.
struct TCommandLine {
    enum class Action { Extract, Help, Version, Usage };
    Action action = Action::Extract;
    bool console = false;
    bool haveFolder = false;
    std::string folder;
    int overwrite = -1;  // -1: the stored setting; 0: ask; 1: overwrite
};

TCommandLine ParseCommandLine(int argc, char** argv);
// The folder and the check box from the command line, where it gives them,
// over what the start-up set.
void ApplyCommandLine(const TCommandLine& line, TSfxUi& ui);

// Runs the console program; returns the exit status.
int RunConsole(int argc, char** argv);

}  // namespace qm::sfx
