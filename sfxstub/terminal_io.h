// The self-extractors' terminal: messages on standard error, answers read
// line by line from standard input, and the overwrite question.
#pragma once

#include <string>

#include "platform/overwrite_answer.h"

namespace qm::sfx {

// Writes text to standard error as it is.
void Err(const std::string& text);

// Reads one line from standard input. False at its end, or when Ctrl-C
// interrupted the read (which takes the cancel answer).
bool ReadLine(std::string* line);

// The first letter of an answer, in lower case; '\0' when there is none.
char FirstLower(const std::string& s);

// "[Y]es, [N]o, N[o] to All, Yes to [A]ll" after the question, asked again
// until one of them is typed; the end of input (or Ctrl-C) answers No, as
// Esc does in a window.
platform::OverwriteAnswer AskOverwriteOnTerminal(const std::string& question);

}  // namespace qm::sfx
