// The TAR engine's operating-system file layer: open, read, write, seek and
// size of POSIX descriptors, and nothing else. CFile64 and CFile64Ex reach
// the disk only through these functions, so the test seams below act on
// every byte the engine reads or writes.
//
// POSIX has no share modes. In their place this layer remembers the files
// this process holds open with writers denied (by device and inode) and
// refuses to open any of them for writing, or to create or truncate them,
// whatever path or link names them. The check runs before any truncation, so
// a source can never be emptied into its own destination.
//
// Failures return -1 (or false) with errno set; EBUSY means the write was
// refused by that protection.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace qm::tar::os {

enum class Access { None, Read, Write, ReadWrite };

struct OpenSpec {
    Access access = Access::Read;
    bool create = false;     // create the file when missing
    bool truncate = false;   // with create: empty an existing file
    bool denyWrite = false;  // protect the file from writers in this process
    bool inherit = true;     // keep the descriptor across exec
};

int Open(const std::string& path, const OpenSpec& spec);
bool Close(int fd);

// Reads until count bytes or end of file; short counts only at end of file.
int64_t Read(int fd, void* buf, size_t count);
// The same at a given offset, leaving the descriptor's position alone: one
// system call where a seek and a read would take two.
int64_t ReadAt(int fd, void* buf, size_t count, uint64_t offset);
// Writes until all bytes are written or the system refuses more.
int64_t Write(int fd, const void* buf, size_t count);
// Copies up to count bytes at offset `from` of source to the current
// position of destination inside the kernel, without a trip through this
// process's memory. Returns the count copied (short at the source's end or
// at a failing sector) or -1 when nothing could be copied this way; the
// caller copies the rest through memory. Always -1 while a read or write
// seam below is set, so that the seams see every byte.
int64_t CopyRange(int source, uint64_t from, int destination, size_t count);
// whence: 0 start, 1 current, 2 end. Returns the new position.
int64_t Seek(int fd, int64_t offset, int whence);
bool Truncate(int fd, uint64_t length);
int64_t Size(int fd);
bool Flush(int fd);
int Duplicate(int fd);
// Advisory record lock over [start, start + count); count 0 means to the end.
bool Lock(int fd, uint64_t start, uint64_t count, bool lock);

// Logical sector size of the device that holds the file, 0 when unknown.
uint32_t SectorSize(int fd);

// --- Test seams ------------------------------------------------------------

// Reads of the file at `path` (matched by device and inode) fail with EIO
// whenever the requested range overlaps one of the byte ranges given as
// (offset, length) and starts before the end of the file, as a bad disk
// sector does. An empty path turns the seam off.
void SetUnreadableRangesForTesting(const std::string& path,
                                   std::vector<std::pair<uint64_t, uint64_t>> ranges);

// Writes on any descriptor accept at most this many more bytes in total,
// then fail with ENOSPC (a full disk). -1 turns the seam off.
void SetWriteBudgetForTesting(int64_t bytes);

// Forces the sector size SectorSize reports; 0 asks the system again.
void SetSectorSizeForTesting(uint32_t bytes);

// Number of read system calls made through this layer so far.
uint64_t ReadCallsForTesting();

}  // namespace qm::tar::os
