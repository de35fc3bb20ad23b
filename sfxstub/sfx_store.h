// The self-extractor's one stored value, "Overwrite" under Software\FVN\SFX,
// in the per-user options store (the file $XDG_CONFIG_HOME/FVN/SFX.reg).
#pragma once

#include <string>

namespace qm::sfx {

// $XDG_CONFIG_HOME/FVN/SFX.reg; ~/.config when the variable is unset or not
// an absolute path.
std::string SfxStorePath();

// The stored state of "Overwrite files without prompting". A string value
// is read as a decimal integer, a dword as it is; non-zero is checked.
// Absent, unreadable, unparsable or of another type: checked.
bool LoadOverwriteSetting(const std::string& storePath);

// Writes "Overwrite" as the string "1" or "0", keeping the key's other
// values; the whole file is replaced at once. False when that failed.
bool StoreOverwriteSetting(const std::string& storePath, bool checked);

}  // namespace qm::sfx
