// One extraction as the cabinet window asks for it: the cabinet found in
// the self-extracting file, extracted into the folder, and the text to show.
#pragma once

#include <string>

#include "cabsfx/cab_extractor.h"

namespace qm::cabsfx {

// Returns 0 when every file came out, 1 when some did not (*message: the
// end message), -1 when the extraction could not run or ended early on an
// error (*message: the error, ending in a period).
int ExtractForWindow(const std::string& selfPath, const std::string& folder, bool overwrite, TCabSfxUi& ui,
                     std::string* message);

}  // namespace qm::cabsfx
