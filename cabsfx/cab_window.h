// The cabinet self-extractor's window (Qt Widgets): the folder, the check
// box, a busy bar, Extract and Close, the overwrite question and the end
// message. Built into the cabinet stub's window plugin and linked directly
// by its tests.
#pragma once

#include <QDialog>
#include <QElapsedTimer>
#include <string>

#include "cabsfx/cab_window_host.h"

class QCheckBox;
class QLineEdit;
class QProgressBar;
class QPushButton;

namespace qm::cabsfx {

inline constexpr const char* kCabCaption = "DMW Self-Extractor";

class TCabMainForm final : public QDialog, public TCabSfxUi {
    Q_OBJECT
public:
    // host: the extraction and the start-up values (not owned).
    TCabMainForm(const QmCabSfxWindowHost& host, QWidget* parent = nullptr);

    // TCabSfxUi.
    bool CanAsk() override { return true; }
    OverwriteAnswer AskOverwrite(const std::string& text) override;
    bool AbortRequested() override;

signals:
    // The window was closed and no extraction runs any more.
    void Finished();

protected:
    void closeEvent(QCloseEvent* event) override;
    void reject() override;

private:
    void ExtractClicked();
    void MoreClicked();

    const QmCabSfxWindowHost& host_;
    QLineEdit* txtFolder_;
    QCheckBox* chkOverwrite_;
    QProgressBar* progress_;
    QPushButton* btnExtract_;
    bool busy_ = false;     // an extraction runs
    bool aborted_ = false;  // the user chose to stop it
    bool closed_ = false;   // closed while busy
    QElapsedTimer pumped_;  // since events were last handled
};

}  // namespace qm::cabsfx
