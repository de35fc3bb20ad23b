// An output file that is complete or absent. It is written under a hidden
// unique name in the destination's own folder and renamed over the
// destination only when the caller commits it; a failed or abandoned output
// is removed, and a run killed part way leaves at most the hidden file,
// never a half-written file under the destination's name.
//
// The new file gets the mode of the regular file it replaces, or the mode a
// newly created file gets (0666 less the umask). A symbolic link that leads
// to a file stays, and the file it leads to is replaced; a dangling link is
// replaced by the new file, never followed to create a file elsewhere; a
// link to a device is written through. Two writers of
// one destination each finish a whole file; the last rename wins. A
// destination that exists and is neither a regular file nor a link (a
// device such as /dev/null) cannot be renamed over: it is written in place.
//
// The file's writes, flush and close go through the file system it is
// given, so a test's full disk reaches them; names, links and the rename
// are the system's, so that file system's handles must be the system's
// descriptors (the system's files or a faulty file system over them).
#pragma once

#include <cstdint>
#include <string>

#include "platform/file_system.h"

namespace qm::platform {

class AtomicOutput {
public:
    explicit AtomicOutput(FileSystem& files = SystemFiles()) : files_(files) {}
    ~AtomicOutput();  // discards an output not committed
    AtomicOutput(const AtomicOutput&) = delete;
    AtomicOutput& operator=(const AtomicOutput&) = delete;

    // Creates the hidden file beside destination, open for reading and
    // writing. False with errno set: EISDIR for a folder, EBUSY when the
    // destination is a file this process holds with writers denied (a
    // source), or whatever the system answered.
    bool Open(const std::string& destination);

    int Handle() const { return handle_; }
    FileSystem& Files() const { return files_; }
    const std::string& Destination() const { return destination_; }
    // The hidden file's path; empty when the destination is written in place.
    const std::string& TempPath() const { return tempPath_; }

    // Tells the output that `count` more bytes were written to Handle().
    // When the output replaces a file, every few MiB it has the system
    // start writing them to the disk, so that they get there while the run
    // goes on rather than all at once when Commit syncs the file.
    void NoteWritten(int64_t count);

    // Closes and renames the file into place; a file that replaces an
    // existing one is synced first, and the rename with it. False with errno set;
    // the hidden file is then removed and the destination left as it was.
    bool Commit();
    // Closes and removes the hidden file; the destination stays as it was.
    void Discard();

private:
    FileSystem& files_;
    int handle_ = -1;
    std::string destination_;
    std::string renameTo_;  // the destination, or the file a link to a file leads to
    std::string tempPath_;
    unsigned mode_ = 0;      // permission bits for the new file
    int64_t unsynced_ = 0;   // bytes noted since writing out was last started
    bool replaces_ = false;  // the destination existed: the new file is synced before it takes its place
};

// Writes text to path through an AtomicOutput. False with errno set.
bool WriteFileAtomically(const std::string& path, const std::string& text, FileSystem& files = SystemFiles());

}  // namespace qm::platform
