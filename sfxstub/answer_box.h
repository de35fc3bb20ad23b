// The overwrite question both self-extractors' windows ask: a "Confirm" box
// with "&Yes", "&No", "N&o to All", "Yes to &All" (object names
// btnAnswer0..3), Esc answering No, the close box Cancel.
#pragma once

#include <string>

#include "platform/overwrite_answer.h"

class QWidget;

namespace qm::sfx {

platform::OverwriteAnswer AskOverwriteQuestion(QWidget* parent, const std::string& text);

}  // namespace qm::sfx
