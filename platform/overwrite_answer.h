// Answers to the question whether an existing file is to be overwritten,
// shared by the repair programs' batch runs and the self-extractor. What
// Cancel means is the asker's: a batch run ends there, the self-extractor
// takes it for its window's close box and overwrites as if nothing had
// been answered.
#pragma once

namespace qm::platform {

enum class OverwriteAnswer { Yes, No, Cancel, NoToAll, YesToAll };

}  // namespace qm::platform
