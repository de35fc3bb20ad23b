// The system's file system: each operation forwards to the file layer.
#include "platform/file_system.h"

namespace qm::platform {

int FileSystem::Open(const std::string& path, const OpenOptions& options) { return OpenFile(path, options); }
bool FileSystem::Close(int handle) { return CloseFile(handle); }
int64_t FileSystem::Read(int handle, void* buffer, size_t count) { return ReadFile(handle, buffer, count); }
int64_t FileSystem::ReadAt(int handle, void* buffer, size_t count, int64_t offset) {
    return ReadFileAt(handle, buffer, count, offset);
}
int64_t FileSystem::Write(int handle, const void* buffer, size_t count) { return WriteFile(handle, buffer, count); }
int64_t FileSystem::CopyRange(int source, int64_t from, int destination, size_t count) {
    return CopyFileRange(source, from, destination, count);
}
int64_t FileSystem::Seek(int handle, int64_t offset, int origin) { return SeekFile(handle, offset, origin); }
bool FileSystem::Truncate(int handle, int64_t length) { return TruncateFile(handle, length); }
bool FileSystem::Flush(int handle) { return FlushFile(handle); }
int64_t FileSystem::SizeOf(int handle) { return FileSizeOf(handle); }
int64_t FileSystem::ModifiedNs(int handle) { return FileModifiedNs(handle); }
uint32_t FileSystem::SectorSizeOf(int handle) { return platform::SectorSizeOf(handle); }

FileSystem& SystemFiles() {
    static FileSystem system;
    return system;
}

}  // namespace qm::platform
