// The system's file system: each operation forwards to the file layer.
#include "platform/file_system.h"

#include <dirent.h>

#include <cerrno>
#include <cstring>

namespace qm::platform {

// The options form lets options.filesOnly decide whether folders, pipes and sockets are refused.
int FileSystem::Open(const std::string& path, const OpenOptions& options) { return OpenFile(path, options); }
bool FileSystem::Close(int handle) { return CloseFile(handle); }
int64_t FileSystem::Read(int handle, void* buffer, size_t count) { return ReadFile(handle, buffer, count); }
int64_t FileSystem::ReadAt(int handle, void* buffer, size_t count, int64_t offset) {
    return ReadFileAt(handle, buffer, count, offset);
}
int64_t FileSystem::Write(int handle, const void* buffer, size_t count) { return WriteFile(handle, buffer, count); }
// Reads at from without moving source's position, but writes at destination's current position and
// advances it.
int64_t FileSystem::CopyRange(int source, int64_t from, int destination, size_t count) {
    return CopyFileRange(source, from, destination, count);
}
int64_t FileSystem::Seek(int handle, int64_t offset, int origin) { return SeekFile(handle, offset, origin); }
bool FileSystem::Truncate(int handle, int64_t length) { return TruncateFile(handle, length); }
bool FileSystem::Flush(int handle) { return FlushFile(handle); }
int64_t FileSystem::SizeOf(int handle) { return FileSizeOf(handle); }
int64_t FileSystem::ModifiedNs(int handle) { return FileModifiedNs(handle); }
// The qualifier is needed: a bare SectorSizeOf would find this member and call itself without end.
uint32_t FileSystem::SectorSizeOf(int handle) { return platform::SectorSizeOf(handle); }

bool FileSystem::ListFolder(const std::string& path, std::vector<std::string>& names) {
    // Cleared first, so a folder that cannot be opened leaves names empty; a failure midway leaves
    // the names read so far.
    names.clear();
    DIR* folder = opendir(path.empty() ? "." : path.c_str());
    if (folder == nullptr) return false;
    // readdir returns null both at the end and on error, and only errno tells them apart, so it is
    // zeroed before each call.
    errno = 0;
    while (const dirent* entry = readdir(folder)) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            names.emplace_back(entry->d_name);
        errno = 0;
    }
    // Saved because closedir may overwrite it.
    const int error = errno;
    closedir(folder);
    errno = error;
    return error == 0;
}

// Built on the first call, so static initialisers elsewhere can use it too.
FileSystem& SystemFiles() {
    static FileSystem system;
    return system;
}

}  // namespace qm::platform
