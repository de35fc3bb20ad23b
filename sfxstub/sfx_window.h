// The self-extractor's window front end (Qt Widgets): the main window, the
// password prompt and the About box. The window only shows and asks; the
// extraction logic behind TSfxLogic decides everything. Built into the
// stub's window plugin, and linked directly by the window tests.
#pragma once

#include <QDialog>
#include <string>

#include "sfxstub/sfx_ui.h"
#include "sfxstub/window_host.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;

namespace qm::sfx {

// The addresses shown in the About box, as the repair programs show them.
inline constexpr const char* kSfxHomepage = "https://quellmoor.example.org/";
inline constexpr const char* kSfxSupportEmail = "support@quellmoor.example.org";

// The main window. A dialog, for its default button.
class TMainForm final : public QDialog, public TSfxUi {
    Q_OBJECT
public:
    // fileName: the program's own file name, without its folder.
    explicit TMainForm(const std::string& fileName, QWidget* parent = nullptr);

    // Binds the logic (not owned) and runs its start-up.
    void Attach(TSfxLogic* logic);

    // TSfxUi.
    std::string Folder() override;
    void SetFolder(const std::string& folder) override;
    bool OverwriteChecked() override;
    void SetOverwriteChecked(bool checked) override;
    void SetBusy(bool busy) override;
    void SetProgress(int percent) override;
    OverwriteAnswer AskOverwrite(const std::string& text) override;
    PasswordAnswer AskPassword(const PasswordRequest& request, bool* mask, std::string* password) override;
    bool AskYesNo(const std::string& text, const std::string& caption) override;
    void ShowMessage(const std::string& text, const std::string& caption) override;
    void ShowError(const std::string& text, const std::string& caption) override;
    void ProcessMessages() override;

signals:
    // The window was closed and the extraction, if one ran, has returned:
    // the program may end.
    void Finished();

protected:
    void closeEvent(QCloseEvent* event) override;
    void reject() override;

private:
    void UnzipClicked();
    void MoreClicked();
    void AboutClicked();

    TSfxLogic* logic_ = nullptr;
    QLabel* labPrompt_;
    QLineEdit* txtFolder_;
    QPushButton* btnMore_;
    QCheckBox* chkOverwrite_;
    QProgressBar* abMeter_;
    QPushButton* btnUnzip_;
    QPushButton* btnClose_;
    QPushButton* btnAbout_;
    bool busy_ = false;    // between SetBusy(true) and SetBusy(false)
    bool closed_ = false;  // closed while busy
};

// The password prompt. exec() returns one of the codes below.
class TPwdForm final : public QDialog {
    Q_OBJECT
public:
    enum Code { kSkip = QDialog::Rejected, kOk = QDialog::Accepted, kSkipAll, kClosed };

    // Names the entry, and says so when the password given was wrong.
    TPwdForm(const PasswordRequest& request, bool mask, QWidget* parent);
    std::string Password() const;
    bool Masked() const;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void MaskClicked();

    QLineEdit* txtPwd_;
    QCheckBox* chkMask_;
};

// The About box.
class TAboutBox final : public QDialog {
    Q_OBJECT
public:
    explicit TAboutBox(QWidget* parent);
};

// The program's icon, painted (the stub carries no picture files).
QPixmap SfxIcon(int size);

}  // namespace qm::sfx
