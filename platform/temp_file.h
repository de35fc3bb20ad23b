// Temporary folder and unique temporary files.
#pragma once

#include <fcntl.h>
#include <signal.h>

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
// is safe to call from a signal handler: a signal that ends the program at
// once leaves none behind. A path is taken relative to the folder folderFd,
// which stays open while the file is registered. The program and the engine
// libraries it loads share one table, so that the program's handler also
// removes the file an engine library is writing.
void RegisterTempFile(const std::string& path, int folderFd = AT_FDCWD);
void UnregisterTempFile(const std::string& path, int folderFd = AT_FDCWD);
void RemoveRegisteredTempFiles();  // async-signal-safe

// Holds back SIGINT, SIGTERM and SIGHUP for the thread while it lives, so
// that a file made and registered under it is never on disk unregistered:
// a signal that came meanwhile is handled once the file is in the table.
class TerminationSignalsHeld {
public:
    TerminationSignalsHeld();
    ~TerminationSignalsHeld();
    TerminationSignalsHeld(const TerminationSignalsHeld&) = delete;
    TerminationSignalsHeld& operator=(const TerminationSignalsHeld&) = delete;

private:
    sigset_t saved_;
};

}  // namespace qm::platform
