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

// Scratch files still on disk are removed by RemoveRegisteredTempFiles, which
// is safe to call from a signal handler: a second Ctrl-C that ends the
// program at once leaves none behind.
void RegisterTempFile(const std::string& path);
void UnregisterTempFile(const std::string& path);
void RemoveRegisteredTempFiles();  // async-signal-safe

}  // namespace qm::platform
