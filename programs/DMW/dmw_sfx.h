// The self-extracting cabinet: the cabinet self-extractor stub (resource
// ("SFX", 101)) put in front of a fixed cabinet, with a 4-byte trailer that
// the stub checks before it extracts anything.
#pragma once

#include <string>

#include "frontend/repair_contract.h"
#include "platform/file_system.h"

namespace qm {

// Resource that holds the cabinet self-extractor.
inline constexpr const char* kCabSfxResourceType = "SFX";
inline constexpr int kCabSfxResourceId = 101;

// Turns the complete fixed cabinet at path into a self-extracting program:
// the stub, the cabinet byte for byte, then the bitwise complement of the
// new file's length (these 4 bytes included) as a 32-bit little-endian
// integer. Logs "Add exe stub." once the stub is written and "Fail to add
// exe stub. Ignore." when anything fails; path then stays as it was, and no
// temporary file is left behind. The new file replaces path at once (under
// a hidden name until complete), keeps its mode and gains execute
// permission where read is given, within the umask. True when path now
// holds the self-extracting program.
bool MakeSFXFile(const std::string& path, TRepairHost& host, platform::FileSystem& files = platform::SystemFiles());

}  // namespace qm
