// The archive inside the self-extractor's own file: the end record nearest
// the end of the file (and the ZIP64 end record it leads to) and the
// central directory it points to. Offsets in the records count from the
// first byte of the whole file (stub included).
#pragma once

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/file_system.h"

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

// One central directory record, as stored; the members in an order that
// leaves no padding, since an archive may list many.
struct TSfxEntry {
    std::string name;             // stored bytes, unchanged
    uint64_t compressedSize = 0;  // includes the 12-byte encryption header
    uint64_t uncompressedSize = 0;
    uint64_t localHeaderOffset = 0;  // absolute position in the file
    // The modification time of the central record's extended timestamp
    // (0x5455) or, without one, NTFS times (0x000a): UTC, unlike the DOS
    // time, and finer; only with hasExactTime.
    int64_t mtimeSeconds = 0;  // since 1970-01-01 UTC
    uint32_t mtimeNanoseconds = 0;
    uint32_t crc32 = 0;
    uint32_t externalAttributes = 0;
    uint16_t versionMadeBy = 0;  // high byte: host system (3 = Unix)
    uint16_t flags = 0;          // general purpose bit flag
    uint16_t method = 0;
    uint16_t modTime = 0;  // DOS time and date, local time
    uint16_t modDate = 0;
    // A size stored as 0xFFFFFFFF without its 64-bit value in the central
    // record: the local header's ZIP64 field supplies it.
    bool sizesFromLocal = false;
    bool hasExactTime = false;
};

// The modification time of an extra field as readers on Unix take it: the
// extended timestamp's when its flags say it holds one, else the NTFS
// times' (100 ns since 1601). False when the field has neither.
bool ReadExtraModTime(const uint8_t* extra, size_t length, int64_t* seconds, uint32_t* nanoseconds);

// The 64-bit values of a ZIP64 extended information field (id 0x0001) in
// the extra field extra[0..length). Each value stands in the field only
// when its 32-bit form is saturated, in this order: uncompressed size,
// compressed size, local header offset. *uncompressed, *compressed and
// *offset (nullptr: not in this kind of record) come in as the 32-bit
// values and are replaced where the field holds the wide one. Nothing is
// read past the block's own data size or the extra field's end. Returns
// false when a saturated value was not found in the field.
bool ReadZip64Extra(const uint8_t* extra, size_t length, uint64_t* uncompressed, uint64_t* compressed,
                    uint64_t* offset);

// Progress while the directory is read: a percentage; returns true to abort.
using DirectoryProgress = std::function<bool(int percent)>;

class TSfxArchive {
public:
    // Reads the program's file through files.
    explicit TSfxArchive(platform::FileSystem& files = platform::SystemFiles()) : files_(files) {}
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
    uint64_t Size() const { return size_; }

private:
    // The ZIP64 end record through the locator in front of the end record
    // at endPos: its entry count, directory offset and its own position
    // (where the directory ends). Leaves the values alone when there is no
    // locator or no ZIP64 end record.
    void ReadZip64End(uint64_t endPos, uint64_t* total, uint64_t* directory, uint64_t* directoryEnd) const;

    platform::FileSystem& files_;
    int handle_ = -1;
    uint64_t size_ = 0;
    std::vector<TSfxEntry> entries_;
};

// Position of the end record nearest the end of the file (the last four
// bytes 50 4B 05 06), or -1 when there is none. Reads the file backward in
// blocks; exposed for tests with a small block size.
int64_t FindLastEndRecord(const TSfxArchive& file, uint64_t fileSize, size_t blockSize = 64 * 1024);

}  // namespace qm::sfx
