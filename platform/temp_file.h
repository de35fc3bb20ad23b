// Temporary folder and unique temporary files.
#pragma once

#include <string>

namespace qm::platform {

// $TMPDIR when it names a folder, else "/tmp/"; always with a trailing '/'.
std::string TempDirectory();

// Creates a new empty file "<folder><prefix><hex>.tmp" with exclusive
// creation and mode 0600. folder must end with '/' or be empty (then the
// temporary folder is used). Returns the path, or "" when no name could be made.
std::string CreateUniqueTempFile(const std::string& folder, const std::string& prefix);

// Adds a trailing '/' unless there is one already (empty stays empty).
std::string WithTrailingSeparator(const std::string& folder);

}  // namespace qm::platform
