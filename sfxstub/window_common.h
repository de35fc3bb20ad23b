// What both self-extractors' windows share: the overwrite question, the
// folder row with its browse button, the arrangement of the window's body,
// and the UTF-8 conversions.
#pragma once

#include <QString>
#include <string>

#include "platform/overwrite_answer.h"

class QCheckBox;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QWidget;

namespace qm::sfx {

inline QString ToQ(const std::string& text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}
inline std::string FromQ(const QString& text) { return text.toUtf8().toStdString(); }

// A "Confirm" box with "&Yes", "&No", "N&o to All", "Yes to &All" (object
// names btnAnswer0..3), Esc answering No, the close box Cancel.
platform::OverwriteAnswer AskOverwriteQuestion(QWidget* parent, const std::string& text);

// The "..." button (btnMore) beside the folder box, as narrow as its dots allow.
QPushButton* MakeBrowseButton(QWidget* parent);
// The folder dialog (object name FolderDialog) with the given title, opened
// at the folder box's folder; the folder picked goes into the box.
void BrowseForFolder(QWidget* parent, const QString& title, QLineEdit* folder);

// Lays out the window's body: the prompt, the folder label over the folder
// box and its browse button, the overwrite box, the progress bar, and the
// row of buttons under them.
void LayOutBody(QWidget* window, QLabel* prompt, QLabel* folderLabel, QLineEdit* folder, QPushButton* browse,
                QCheckBox* overwrite, QProgressBar* progress, QHBoxLayout* buttons);

}  // namespace qm::sfx
