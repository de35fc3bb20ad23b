// A cabinet set: the parts a cabinet's header names, found beside it and
// joined into one cabinet that the repair then reads as any other.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "cabengine/cab_parse.h"
#include "cabengine/cab_source.h"

namespace qm::cab {

// When the cabinet at the source's start names a previous or next part:
// follows the names to the parts in the source's folder that can be
// reached from it, logs which parts were used and which are missing, and
// gives the bytes of one cabinet (not a set) holding the folders and files
// of the parts used, folders continued across parts joined. Empty when the
// source names no neighbours or none of them is found.
std::vector<uint8_t> JoinCabinetSet(CSource& source, const std::string& sourcePath, const LogFunction& log);

}  // namespace qm::cab
