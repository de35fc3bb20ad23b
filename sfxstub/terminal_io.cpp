/*
 * Puts the overwrite question to a terminal through unbuffered reads and writes on the standard
 * descriptors. Each round prints the prompt, collects a line byte by byte and judges it by its
 * first character that is not a blank. A line that matches no answer brings the question back.
 */
#include "sfxstub/terminal_io.h"

#include <unistd.h>

#include <cerrno>

namespace qm::sfx {

using platform::OverwriteAnswer;

void Err(const std::string& text) {
    ssize_t unused = ::write(2, text.data(), text.size());
    (void)unused;
}

bool ReadLine(std::string* line) {
    line->clear();
    char c;
    for (;;) {
        ssize_t n = ::read(0, &c, 1);
        // An interrupted read counts as no answer, even when part of a line was typed.
        if (n < 0 && errno == EINTR) return false;
        // Input that ends without a newline still counts as a line if it held text: "y" and then
        // the end answers Yes.
        if (n <= 0) return !line->empty();
        if (c == '\n') return true;
        if (c != '\r') *line += c;
    }
}

char FirstLower(const std::string& s) {
    for (char c : s)
        if (c != ' ' && c != '\t') return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return '\0';
}

OverwriteAnswer AskOverwriteOnTerminal(const std::string& question) {
    for (;;) {
        Err(question + " [Y]es, [N]o, N[o] to All, Yes to [A]ll: ");
        std::string line;
        if (!ReadLine(&line)) {
            Err("\n");
            return OverwriteAnswer::No;
        }
        switch (FirstLower(line)) {
            case 'y': return OverwriteAnswer::Yes;
            case 'n': return OverwriteAnswer::No;
            case 'o': return OverwriteAnswer::NoToAll;
            case 'a': return OverwriteAnswer::YesToAll;
            default: break;
        }
    }
}

}  // namespace qm::sfx
