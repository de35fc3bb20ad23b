// Files with 64-bit positions over POSIX descriptors, and the protection that
// takes the place of share modes: a file this process holds open for reading
// with writers denied can never be created, truncated or opened for writing
// by the same process, whatever path or link names it.
//
// Every engine and program reaches the disk through these functions, most
// of them behind the file system interface (file_system.h) that tests
// replace to inject faults. Failures return -1 (or false, or
// kInvalidHandle) with errno set; EBUSY means that the protection refused
// the write.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qm::platform {

// None: a descriptor that names the file but can neither read nor write it.
enum class Access { None, Read, Write, ReadWrite };

// Share rule for an open: DenyWrite registers the file so that no later
// open, create or truncation for writing in this process can touch it. The
// protection lasts until the last descriptor that holds it is closed.
enum class Share { DenyNone, DenyWrite };

// Invalid handle value.
inline constexpr int kInvalidHandle = -1;

// Opens an existing file, never a folder (EISDIR), and never kept across
// exec. Returns kInvalidHandle on failure (errno is set; EBUSY when writing
// to a protected file was refused).
int OpenFile(const std::string& path, Access access, Share share);

// The general open, for callers that choose each rule.
struct OpenOptions {
    Access access = Access::Read;
    Share share = Share::DenyNone;
    bool create = false;     // create the file when missing (not with Access::None)
    bool truncate = false;   // with create and write access: empty an existing file
    bool inherit = false;    // keep the descriptor across exec
    bool filesOnly = false;  // refuse a folder (EISDIR), a pipe or a socket (ESPIPE), as the short form does
};

// Opens whatever the path names unless filesOnly, a folder included (reads
// of it then fail). A protected file is refused for writing before anything is
// truncated; only a regular file with content is truncated.
int OpenFile(const std::string& path, const OpenOptions& options);

// Creates or truncates a file for reading and writing (mode 0666 less umask).
// Refused (kInvalidHandle, errno EBUSY) when the path names a file that is
// held open with DenyWrite, checked by device and inode before truncation.
int CreateFile(const std::string& path);

// Applies a share rule to a handle this process has just opened itself
// (such as a new temporary file). False, with the handle left open and
// unregistered, when the file cannot be examined.
bool ApplyShare(int handle, Share share);

// A second descriptor for the same open file; it holds the protection of
// the first one too. kInvalidHandle on failure.
int DuplicateFile(int handle);

// Closes and, when registered, releases this descriptor's hold on the
// DenyWrite protection. False when the system reported an error; the
// descriptor is released either way. A negative handle is ignored.
bool CloseFile(int handle);

// Reads/writes at the descriptor's position; -1 on failure. Interrupted
// calls are retried; short counts only at end of file or on error.
int64_t ReadFile(int handle, void* buf, size_t count);
int64_t WriteFile(int handle, const void* buf, size_t count);

// Reads at an absolute offset without moving the descriptor's position:
// one system call where a seek and a read would take two. -1 on failure.
int64_t ReadFileAt(int handle, void* buf, size_t count, int64_t offset);

// Copies up to count bytes from position `from` of source to destination's
// current position inside the kernel, without a trip through this process's
// memory. Returns the count copied (short at the source's end or at a
// failing sector) or -1 when nothing could be copied this way (other file
// systems, devices, a full disk; errno tells); the caller then copies
// through memory, which also meets any read or write failure in the usual
// way.
int64_t CopyFileRange(int source, int64_t from, int destination, size_t count);

// origin: 0 begin, 1 current, 2 end. Returns the new position or -1.
int64_t SeekFile(int handle, int64_t offset, int origin);

// Makes the current position the end of the file; false on failure.
bool TruncateAtPosition(int handle);

// Sets the file's length, leaving the position alone; false on failure.
bool TruncateFile(int handle, int64_t length);

// Pushes the file's data to the disk. A descriptor that cannot be synced
// (a pipe, a terminal) counts as flushed.
bool FlushFile(int handle);

// Asks the system to start writing the file's dirty data to the disk
// without waiting for it, so that a later FlushFile finds little left to
// do. Only a hint: nothing is reported.
void StartWriteback(int handle);

// Advisory record lock (or unlock) over [start, start + count); count 0
// means to the end of the file. Never waits: a range locked elsewhere fails
// with EACCES or EAGAIN.
bool LockFileRange(int handle, uint64_t start, uint64_t count, bool lock);

// Size by fstat, -1 on failure.
int64_t FileSizeOf(int handle);

// The last modification time by fstat, in nanoseconds since the epoch; -1
// on failure. A file rewritten in place at the same size shows only here.
int64_t FileModifiedNs(int handle);

// Adds execute permission where read permission is given, within what the
// umask allows, as a newly built program gets it. Only permission bits are
// kept: setuid, setgid and sticky are dropped, as a program just written
// must never carry them. False when the mode could not be read or changed.
bool MakeExecutable(int handle);

// Logical sector size of the device that holds the file, 0 when unknown.
uint32_t SectorSizeOf(int handle);

// Size of the file at path as a directory listing reports it, or -1.
int64_t FileSizeAt(const std::string& path);

bool FileExists(const std::string& path);
bool DirectoryExists(const std::string& path);
bool DeleteFileAt(const std::string& path);

// Whether two paths name the same file (device and inode); false when
// either does not exist.
bool SameFile(const std::string& a, const std::string& b);

// Device and inode of the file at path (links followed), for telling many
// paths apart at once where SameFile would compare every pair.
struct FileIdentity {
    uint64_t device = 0;
    uint64_t inode = 0;
    auto operator<=>(const FileIdentity&) const = default;
};
// nullopt when nothing can be examined at path (it does not exist).
std::optional<FileIdentity> IdentityOf(const std::string& path);

// Whether path names a symbolic link, dangling or not.
bool IsSymbolicLink(const std::string& path);

// Why path (links followed) cannot be a source to read: empty for a
// regular file, a block device or a path that does not exist (opening it
// then reports its own error); otherwise a short reason such as
// "Is a directory" or "Is a named pipe".
std::string NotReadableFileReason(const std::string& path);

// Whether the file at path (links followed) is held open by this process
// with writers denied; false when it does not exist.
bool HeldWithWritersDenied(const std::string& path);

// strerror text for an errno value.
std::string ErrorText(int code);

}  // namespace qm::platform
