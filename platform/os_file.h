// Files with 64-bit positions over POSIX descriptors, and the protection that
// takes the place of share modes: a file this process holds open for reading
// with writers denied can never be created, truncated or opened for writing
// by the same process, whatever path or link names it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace qm::platform {

enum class Access { Read, Write, ReadWrite };

// Share rule for an open: DenyWrite registers the file so that no later
// CreateFile/OpenFile for writing in this process can touch it.
enum class Share { DenyNone, DenyWrite };

// Invalid handle value.
inline constexpr int kInvalidHandle = -1;

// Opens an existing file. Returns kInvalidHandle on failure (errno is set;
// EBUSY when writing to a protected file was refused).
int OpenFile(const std::string& path, Access access, Share share);

// Creates or truncates a file for reading and writing (mode 0666 less umask).
// Refused (kInvalidHandle, errno EBUSY) when the path names a file that is
// held open with DenyWrite, checked by device and inode before truncation.
int CreateFile(const std::string& path);

// Applies a share rule to a handle this process has just opened itself
// (such as a new temporary file). False, with the handle left open and
// unregistered, when the file cannot be examined.
bool ApplyShare(int handle, Share share);

// Closes and, when registered, releases the DenyWrite protection.
void CloseFile(int handle);

// Reads/writes at the descriptor's position; -1 on failure. Interrupted
// calls are retried; short counts only at end of file or on error.
int64_t ReadFile(int handle, void* buf, size_t count);
int64_t WriteFile(int handle, const void* buf, size_t count);

// Copies up to count bytes from position `from` of source to destination's
// current position inside the kernel, without a trip through this process's
// memory. Returns the count copied (short at the source's end) or -1 when
// nothing could be copied this way (other file systems, devices, a full
// disk; errno tells); the caller then copies through memory, which also
// meets any write failure in the usual way. Always -1 while a write budget
// is set for testing, so that the budget sees every byte.
int64_t CopyFileRange(int source, int64_t from, int destination, size_t count);

// Reads at an absolute offset without moving the descriptor's position;
// -1 on failure.
int64_t ReadFileAt(int handle, void* buf, size_t count, int64_t offset);

// origin: 0 begin, 1 current, 2 end. Returns the new position or -1.
int64_t SeekFile(int handle, int64_t offset, int origin);

// Makes the current position the end of the file; false on failure.
bool TruncateAtPosition(int handle);

// Size by fstat, -1 on failure.
int64_t FileSizeOf(int handle);

// Size of the file at path as a directory listing reports it, or -1.
int64_t FileSizeAt(const std::string& path);

bool FileExists(const std::string& path);
bool DirectoryExists(const std::string& path);
bool DeleteFileAt(const std::string& path);

// Whether two paths name the same file (device and inode); false when
// either does not exist.
bool SameFile(const std::string& a, const std::string& b);

// strerror text for an errno value.
std::string ErrorText(int code);

// Test seam: when set, WriteFile on any handle accepts at most this many more
// bytes in total, then writes short (as a full disk does). -1 turns it off.
void SetWriteBudgetForTesting(int64_t bytes);

}  // namespace qm::platform
