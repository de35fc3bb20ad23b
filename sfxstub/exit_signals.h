// How the self-extractors end on SIGINT, SIGTERM and SIGHUP (a logout):
// the file being written is removed and the program ends with 130, as the
// repair programs' consoles end when stopped. The consoles then take Ctrl-C
// over for their own stop question.
#pragma once

namespace qm::sfx {

inline constexpr int kExitSignalled = 130;

// Installs the handlers; the temporary file of the entry being written is
// removed from the handler itself.
void EndOnSignals();

}  // namespace qm::sfx
