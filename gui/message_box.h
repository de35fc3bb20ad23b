// The message boxes of the windows: the desktop's standard boxes with its
// icons, chosen by the caption the front end gives ("Error", "Information",
// "Confirm", "Warning").
#pragma once

#include <string>

#include "platform/overwrite_answer.h"

class QWidget;

namespace qm::gui {

// A box with an OK button; the icon follows the caption.
void ShowMessage(QWidget* parent, const std::string& text, const std::string& caption);
// A failed run's result: the error box with the result text and, under it,
// the reason (none when empty).
void ShowFailure(QWidget* parent, const std::string& resultText, const std::string& reason);
// "Confirm" question with Yes and No; true for Yes.
bool AskYesNo(QWidget* parent, const std::string& question, const std::string& caption = "Confirm");
// "Confirm" question with "&Yes", "&No", "Cancel", "N&o to All", "Yes to &All".
platform::OverwriteAnswer AskOverwriteAll(QWidget* parent, const std::string& question);

}  // namespace qm::gui
