// What the self-extractor's logic needs of a user interface, and nothing
// more: the window and the console front end implement this, and tests
// script it. The logic decides; the interface only shows and asks.
#pragma once

#include <string>

#include "platform/overwrite_answer.h"

namespace qm::sfx {

// Answers of the overwrite question; Cancel is any other way of closing it
// (the window's close box), which leaves the answer as it came in.
using platform::OverwriteAnswer;

// Results of the password prompt: OK (the text is the new password), Skip
// (also Esc), Skip All, or Closed (close box: no new password).
enum class PasswordAnswer { Ok, Skip, SkipAll, Closed };

inline constexpr const char* kCaption = "FVN Self-Extractor";

// What a password prompt asks for: the entry, and whether the password
// just typed for it was wrong.
struct PasswordRequest {
    std::string entry;  // the entry's stored name
    bool wrong = false;
};
// The prompt's lines, the same in the window and on the terminal.
inline std::string PasswordEntryText(const std::string& entry) { return "\"" + entry + "\" is encrypted."; }
inline constexpr const char* kWrongPasswordText = "The password is wrong. Enter it again, or skip the file.";

class TSfxUi {
public:
    virtual ~TSfxUi() = default;

    // The target folder field.
    virtual std::string Folder() = 0;
    virtual void SetFolder(const std::string& folder) = 0;
    // "&Overwrite files without prompting".
    virtual bool OverwriteChecked() = 0;
    virtual void SetOverwriteChecked(bool checked) = 0;
    // Busy: the Unzip button disabled and the wait cursor shown; not busy:
    // the button enabled and the previous cursor back.
    virtual void SetBusy(bool busy) = 0;
    // The archive progress bar, 0..100.
    virtual void SetProgress(int percent) = 0;
    // Four-way question, caption "Confirm": Yes, No, No to All, Yes to All.
    virtual OverwriteAnswer AskOverwrite(const std::string& text) = 0;
    // The password prompt for `request`: *mask is the "&Mask password" state
    // shown at the start and holds the state the user left it in; *password
    // receives the typed text on Ok.
    virtual PasswordAnswer AskPassword(const PasswordRequest& request, bool* mask, std::string* password) = 0;
    // A Yes/No question; true for Yes.
    virtual bool AskYesNo(const std::string& text, const std::string& caption) = 0;
    // A message with an OK button only, no icon.
    virtual void ShowMessage(const std::string& text, const std::string& caption) = 0;
    virtual void ShowError(const std::string& text, const std::string& caption) = 0;
    // Whether questions can be answered at all (a console without a
    // terminal cannot): when not, none is asked and the entries that need
    // an answer are reported as not extracted.
    virtual bool CanAsk() { return true; }
    // Lets the user interface handle what is pending (a Close, Ctrl-C).
    virtual void ProcessMessages() = 0;
};

}  // namespace qm::sfx
