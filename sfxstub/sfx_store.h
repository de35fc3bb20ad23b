// The self-extractor's one stored value, "Overwrite" under Software\FVN\SFX,
// in the per-user store: the file $XDG_CONFIG_HOME/FVN/SFX.reg in the text
// form of a registry export.
//
// Kept here, apart from the general options store, so that the stub links
// nothing it does not need; both read and write the same file form.
#pragma once

#include <optional>
#include <string>

namespace qm::sfx {

// $XDG_CONFIG_HOME/FVN/SFX.reg; ~/.config when the variable is unset or not
// an absolute path (as the XDG rules say). "" when no home is known.
std::string SfxStorePath();

// The stored state of "Overwrite files without prompting". A string value
// is read as a decimal integer, a dword as it is; non-zero is checked.
// Absent, unreadable, unparsable or of another type: checked.
bool LoadOverwriteSetting(const std::string& storePath);

// Writes "Overwrite" as the string "1" or "0", keeping the file's other
// values. The whole file goes to a temporary file in the same folder,
// which is then renamed over it. False when that failed.
bool StoreOverwriteSetting(const std::string& storePath, bool checked);

// The raw value of one line `"Name"=...` when its name matches (names
// compare without case, as registry names do). Exposed for tests.
std::optional<std::string> ValueOfLine(const std::string& line, const std::string& name);

}  // namespace qm::sfx
