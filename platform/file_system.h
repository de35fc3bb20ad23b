// The file system as the engines and programs see it: the operations on an
// open file that every stream class performs, behind one small interface
// handed to the stream at construction. The system's files are the default;
// tests hand in one that fails on purpose (a read that fails after N calls,
// unreadable sectors, a full disk, another sector size) or keeps its files
// in memory, and the fault reaches every engine through the same objects,
// the two engine libraries' static cores included.
//
// Handles are the file layer's (os_file.h) for the system's files; another
// file system may number its files as it likes. Results follow os_file.h:
// -1 (or false) with errno set on failure, short counts only at the end of
// a file or on error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/os_file.h"

namespace qm::platform {

class FileSystem {
public:
    virtual ~FileSystem() = default;

    // Opening and closing, as OpenFile (the general form) and CloseFile.
    virtual int Open(const std::string& path, const OpenOptions& options);
    virtual bool Close(int handle);

    virtual int64_t Read(int handle, void* buffer, size_t count);
    virtual int64_t ReadAt(int handle, void* buffer, size_t count, int64_t offset);
    virtual int64_t Write(int handle, const void* buffer, size_t count);
    // In-kernel copy as CopyFileRange; -1 tells the caller to copy through
    // memory, which a file system that must see every byte always answers.
    virtual int64_t CopyRange(int source, int64_t from, int destination, size_t count);

    virtual int64_t Seek(int handle, int64_t offset, int origin);
    virtual bool Truncate(int handle, int64_t length);
    virtual bool Flush(int handle);
    virtual int64_t SizeOf(int handle);
    // As FileModifiedNs: -1 where the file system keeps no such time.
    virtual int64_t ModifiedNs(int handle);
    virtual uint32_t SectorSizeOf(int handle);

    // The names of the folder's entries, "." and ".." left out, in no set
    // order: how a name whose case differs from a stored one is found.
    // False with errno set when the folder cannot be listed.
    virtual bool ListFolder(const std::string& path, std::vector<std::string>& names);
};

// The system's files: every operation is the file layer's function of the
// same name; the listing reads the folder itself.
FileSystem& SystemFiles();

}  // namespace qm::platform
