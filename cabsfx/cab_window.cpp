/*
 * Runs the extraction on the window's own thread and keeps the window responsive by handling
 * events from inside it. ExtractClicked passes the form to the host as its TCabSfxUi; the
 * extraction calls back into AbortRequested, which pumps events, and a close handled there sets
 * the flag that AbortRequested then returns. busy_ and closed_ decide who emits Finished:
 * closeEvent when idle, ExtractClicked when the close came during a run.
 */
#include "cabsfx/cab_window.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>

#include "sfxstub/window_common.h"

namespace qm::cabsfx {
namespace {

using sfx::ToQ;

// Events are handled this often while files are written.
constexpr qint64 kPumpMs = 40;

void Show(QWidget* parent, QMessageBox::Icon icon, const std::string& text) {
    QMessageBox box(icon, kCabCaption, ToQ(text), QMessageBox::Ok, parent);
    box.setObjectName("MessageBox");
    box.exec();
}

}  // namespace

TCabMainForm::TCabMainForm(const QmCabSfxWindowHost& host, QWidget* parent) : QDialog(parent), host_(host) {
    // A null name becomes empty, as std::string must not be built from a null pointer.
    const std::string fileName = host.fileName ? host.fileName : "";
    setObjectName("TCabMainForm");
    setWindowTitle(ToQ(std::string(kCabCaption) + " - " + fileName));
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowCloseButtonHint);

    auto* prompt = new QLabel(
        ToQ("To extract all files in " + fileName + " to the specified folder press the Extract button."), this);
    prompt->setObjectName("labPrompt");
    prompt->setWordWrap(true);
    // Without this, a file name holding markup such as <b> could be rendered as rich text.
    prompt->setTextFormat(Qt::PlainText);
    auto* label1 = new QLabel("Extract to &folder:", this);
    label1->setObjectName("Label1");
    txtFolder_ = new QLineEdit(ToQ(host.folder ? host.folder : ""), this);
    txtFolder_->setObjectName("txtFolder");
    label1->setBuddy(txtFolder_);
    auto* btnMore = sfx::MakeBrowseButton(this);
    chkOverwrite_ = new QCheckBox("&Overwrite files without prompting", this);
    chkOverwrite_->setObjectName("chkOverwrite");
    chkOverwrite_->setChecked(host.overwrite != 0);
    progress_ = new QProgressBar(this);
    progress_->setObjectName("pbProgress");
    progress_->setRange(0, 100);
    progress_->setValue(0);
    progress_->setTextVisible(false);
    btnExtract_ = new QPushButton("&Extract", this);
    btnExtract_->setObjectName("btnExtract");
    btnExtract_->setDefault(true);
    auto* btnClose = new QPushButton("&Close", this);
    btnClose->setObjectName("btnClose");
    // Keeps Extract the button that Enter presses, even while Close has the focus.
    btnClose->setAutoDefault(false);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(btnExtract_);
    buttons->addWidget(btnClose);
    sfx::LayOutBody(this, prompt, label1, txtFolder_, btnMore, chkOverwrite_, progress_, buttons);

    connect(btnExtract_, &QPushButton::clicked, this, &TCabMainForm::ExtractClicked);
    connect(btnMore, &QPushButton::clicked, this, &TCabMainForm::MoreClicked);
    connect(btnClose, &QPushButton::clicked, this, &QWidget::close);
}

OverwriteAnswer TCabMainForm::AskOverwrite(const std::string& text) { return sfx::AskOverwriteQuestion(this, text); }

bool TCabMainForm::AbortRequested() {
    // The timer is invalid at the start of a run, so the first call pumps at once; after that, a
    // call 10 ms later just returns the flag and one at 40 ms pumps again.
    if (!pumped_.isValid() || pumped_.elapsed() >= kPumpMs) {
        QCoreApplication::processEvents();
        // Restarted after the events, so time spent in a question they opened does not count
        // towards the next interval.
        pumped_.start();
    }
    return aborted_;
}

void TCabMainForm::ExtractClicked() {
    // Events are handled during a run, so this can be entered again before the first call has
    // returned.
    if (busy_ || closed_) return;
    busy_ = true;
    aborted_ = false;
    btnExtract_->setEnabled(false);
    progress_->setRange(0, 0);  // busy: the logic gives no percentage
    QApplication::setOverrideCursor(Qt::WaitCursor);
    pumped_.invalidate();
    std::string message;
    // Blocks until the extraction ends. The temporary UTF-8 text behind the folder pointer lives
    // until this call returns.
    const int status = host_.extract(host_.context, txtFolder_->text().toUtf8().constData(),
                                     chkOverwrite_->isChecked() ? 1 : 0, this, &message);
    QApplication::restoreOverrideCursor();
    progress_->setRange(0, 100);
    progress_->setValue(status == 0 ? 100 : 0);
    // Shown even when the window was closed during the run. busy_ is still set while the box
    // handles events, so no second run can start under it.
    Show(this, status < 0 ? QMessageBox::Critical : status > 0 ? QMessageBox::Warning : QMessageBox::NoIcon, message);
    btnExtract_->setEnabled(true);
    busy_ = false;
    // Held back until now because the form must outlive the extraction that calls into it.
    if (closed_) emit Finished();
}

void TCabMainForm::MoreClicked() { sfx::BrowseForFolder(this, "Extract to Folder:", txtFolder_); }

void TCabMainForm::closeEvent(QCloseEvent* event) {
    if (closed_) return event->accept();
    if (busy_) {
        QMessageBox box(QMessageBox::Question, kCabCaption, "Stop extracting?", QMessageBox::Yes | QMessageBox::No,
                        this);
        box.setObjectName("MessageBox");
        box.setDefaultButton(QMessageBox::No);
        // The extraction waits on this same thread while the question is open; any answer but Yes
        // lets it go on with the window still shown.
        if (box.exec() != QMessageBox::Yes) return event->ignore();
        // The file being written is removed; the end message follows.
        aborted_ = true;
        closed_ = true;
        return event->accept();
    }
    event->accept();
    emit Finished();
}

// Esc leaves the main window open, as it has no cancel button; Close and
// the close box end it.
void TCabMainForm::reject() {}

}  // namespace qm::cabsfx
