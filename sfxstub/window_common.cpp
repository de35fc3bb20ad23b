#include "sfxstub/window_common.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QDir>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>
#include <iterator>

#include "platform/start_folder.h"

namespace qm::sfx {

using platform::OverwriteAnswer;

namespace {

// A message box that tells its close box apart from its escape button:
// Qt reports both as the escape button.
class TAnswerBox final : public QMessageBox {
public:
    using QMessageBox::QMessageBox;
    bool ClosedByBox() const { return closedByBox_; }

protected:
    void closeEvent(QCloseEvent* event) override {
        // Tested before the base handler runs, because that one records the escape button as
        // clicked. A button recorded earlier means the box is closing on an answer.
        if (clickedButton() == nullptr) closedByBox_ = true;
        QMessageBox::closeEvent(event);
    }

private:
    bool closedByBox_ = false;
};

}  // namespace

OverwriteAnswer AskOverwriteQuestion(QWidget* parent, const std::string& text) {
    TAnswerBox box(QMessageBox::Question, "Confirm", ToQ(text), QMessageBox::NoButton, parent);
    box.setObjectName("MessageBox");
    struct Choice {
        const char* text;
        QMessageBox::ButtonRole role;
        OverwriteAnswer answer;
    };
    // The row order also fixes the object names, the default button (row 0) and the escape button
    // (row 1), so moving a row changes those too.
    static constexpr Choice kChoices[] = {{"&Yes", QMessageBox::YesRole, OverwriteAnswer::Yes},
                                          {"&No", QMessageBox::NoRole, OverwriteAnswer::No},
                                          {"N&o to All", QMessageBox::NoRole, OverwriteAnswer::NoToAll},
                                          {"Yes to &All", QMessageBox::YesRole, OverwriteAnswer::YesToAll}};
    QAbstractButton* buttons[std::size(kChoices)] = {};
    for (size_t i = 0; i < std::size(kChoices); ++i) {
        buttons[i] = box.addButton(kChoices[i].text, kChoices[i].role);
        buttons[i]->setObjectName(QString("btnAnswer%1").arg(i));
    }
    box.setDefaultButton(static_cast<QPushButton*>(buttons[0]));
    // Named outright because two buttons hold NoRole, so Qt could not settle on one by itself.
    // Without an escape button it ignores Esc and the close box.
    box.setEscapeButton(buttons[1]);
    box.exec();
    // Comes before the search: after the close box, clickedButton() is the No button, and the loop
    // would answer No.
    if (box.ClosedByBox()) return OverwriteAnswer::Cancel;
    for (size_t i = 0; i < std::size(kChoices); ++i)
        if (box.clickedButton() == buttons[i]) return kChoices[i].answer;
    return OverwriteAnswer::Cancel;
}

QPushButton* MakeBrowseButton(QWidget* parent) {
    auto* button = new QPushButton("...", parent);
    button->setObjectName("btnMore");
    // Inside a dialog a push button is auto-default unless told otherwise, and Enter could then
    // open the folder choice.
    button->setAutoDefault(false);
    button->setToolTip("Choose the folder");
    button->setFixedWidth(button->fontMetrics().horizontalAdvance("...") +
                          parent->fontMetrics().averageCharWidth() * 4);
    return button;
}

void BrowseForFolder(QWidget* parent, const QString& title, QLineEdit* folder) {
    QFileDialog dialog(parent, title);
    dialog.setObjectName("FolderDialog");
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly, true);
    // The target folder is often still to be made: its nearest parent.
    const std::string start = platform::StartFolder(folder->text().toStdString());
    dialog.setDirectory(start.empty() ? QDir::homePath() : QString::fromStdString(start));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
    folder->setText(QDir::toNativeSeparators(dialog.selectedFiles().first()));
}

void LayOutBody(QWidget* window, QLabel* prompt, QLabel* folderLabel, QLineEdit* folder, QPushButton* browse,
                QCheckBox* overwrite, QProgressBar* progress, QHBoxLayout* buttons) {
    auto* folderRow = new QHBoxLayout;
    // Stretch 1 gives the folder box the spare width of the row.
    folderRow->addWidget(folder, 1);
    folderRow->addWidget(browse);
    // Built on the window, this becomes the window's own layout. The widgets become its children
    // and both rows pass to it, so the caller must not delete them.
    auto* layout = new QVBoxLayout(window);
    layout->addWidget(prompt);
    layout->addSpacing(window->fontMetrics().height() / 2);
    layout->addWidget(folderLabel);
    layout->addLayout(folderRow);
    layout->addWidget(overwrite);
    layout->addWidget(progress);
    layout->addSpacing(window->fontMetrics().height() / 2);
    layout->addLayout(buttons);
    // Wide enough for a folder path and the prompt on two or three lines.
    window->setMinimumWidth(window->fontMetrics().averageCharWidth() * 60);
}

}  // namespace qm::sfx
