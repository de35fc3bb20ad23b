// The archive inside the self-extractor's own file: the end record nearest
// the end of the file and the central directory it points to. Offsets in
// the records count from the first byte of the whole file (stub included).
#pragma once

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace qm::sfx {

// An error that ends an extraction; what() is the text shown to the user
// (before the closing period is added).
class ESfxError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

inline constexpr const char* kNotPkZipText = "Invalid file - not a PKZip file";
inline constexpr const char* kNoDirectoryText = "Directory does not exist";
inline constexpr const char* kAbortedText = "Process aborted by user";

// One central directory record, as stored.
struct TSfxEntry {
    std::string name;            // stored bytes, unchanged
    uint16_t versionMadeBy = 0;  // high byte: host system (3 = Unix)
    uint16_t flags = 0;          // general purpose bit flag
    uint16_t method = 0;
    uint16_t modTime = 0;  // DOS time and date, local time
    uint16_t modDate = 0;
    uint32_t crc32 = 0;
    uint32_t compressedSize = 0;  // includes the 12-byte encryption header
    uint32_t uncompressedSize = 0;
    uint32_t externalAttributes = 0;
    uint32_t localHeaderOffset = 0;  // absolute position in the file
};

// Progress while the directory is read: a percentage; returns true to abort.
using DirectoryProgress = std::function<bool(int percent)>;

class TSfxArchive {
public:
    TSfxArchive() = default;
    ~TSfxArchive() { Close(); }
    TSfxArchive(const TSfxArchive&) = delete;
    TSfxArchive& operator=(const TSfxArchive&) = delete;

    // Opens path read-only and reads its directory. Raises ESfxError:
    // kNotPkZipText when the file holds no end record, kAbortedText when
    // progress answers abort, other texts when the records cannot be read.
    void Open(const std::string& path, const DirectoryProgress& progress);
    void Close();

    // Reads count bytes at an absolute position; false when short.
    bool ReadAt(void* buffer, size_t count, uint64_t position) const;

    const std::vector<TSfxEntry>& Entries() const { return entries_; }

private:
    int handle_ = -1;
    uint64_t size_ = 0;
    std::vector<TSfxEntry> entries_;
};

// Position of the end record nearest the end of the file (the last four
// bytes 50 4B 05 06), or -1 when there is none. Reads the file backward in
// blocks; exposed for tests with a small block size.
int64_t FindLastEndRecord(const TSfxArchive& file, uint64_t fileSize, size_t blockSize = 64 * 1024);

}  // namespace qm::sfx
