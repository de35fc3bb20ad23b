// CFile64: a thin owner of one OS file descriptor with 64-bit positions.
// The fixed archive is written through it; CFile64Ex adds the read cache
// the source is read through. OS failures throw CFileException; Open
// alone reports failure by its result. Every operation goes through the
// platform::FileSystem the file was made with, except Duplicate, the range
// locks and GetStatus, for which the interface has no operation: they work
// on the system's handles.
#pragma once

#include <cstdint>
#include <ctime>
#include <memory>
#include <string>

#include "platform/atomic_output.h"
#include "platform/file_system.h"
#include "tarengine/exceptions.h"

namespace qm::tar {

struct CFileStatus {
    std::string fullPath;   // at most 259 characters
    std::time_t ctime = 0;  // creation; the last-write time when the system keeps none
    std::time_t atime = 0;  // last access; the last-write time when missing
    std::time_t mtime = 0;  // last write
    uint32_t size = 0;      // low 32 bits of the length
    uint8_t attribute = 0;  // 0x01 read-only, 0x10 folder
};

class CFile64 : public CObject {
public:
    // Open flags.
    enum : uint32_t {
        modeRead = 0,
        modeWrite = 1,
        modeReadWrite = 2,
        shareExclusive = 0x10,
        shareDenyWrite = 0x20,
        shareDenyRead = 0x30,
        shareDenyNone = 0x40,
        modeNoInherit = 0x80,
        modeCreate = 0x1000,
        modeNoTruncate = 0x2000,
        typeBinary = 0x8000,
    };
    enum SeekFrom { begin = 0, current = 1, end = 2 };
    static constexpr int kInvalidHandle = -1;

    // Every operation on the open file goes through files.
    explicit CFile64(platform::FileSystem& files = platform::SystemFiles()) : files_(files) {}
    CFile64(const CFile64&) = delete;
    CFile64& operator=(const CFile64&) = delete;
    ~CFile64() override;

    const char* GetRuntimeClassName() const override { return "CFile64"; }

    virtual uint64_t GetPosition() const;
    virtual std::string GetFileName() const;
    virtual std::string GetFileTitle() const;
    virtual std::string GetFilePath() const;
    virtual void SetFilePath(const std::string& path);
    virtual bool Open(const std::string& path, uint32_t flags, CFileException* error = nullptr);
    virtual std::unique_ptr<CFile64> Duplicate() const;
    virtual uint64_t Seek(int64_t offset, int from);
    virtual void SetLength(uint64_t length);
    virtual uint64_t GetLength() const;
    virtual size_t Read(void* buffer, size_t count);
    virtual void Write(const void* buffer, size_t count);
    // Bytes that reached the file through its handle rather than Write (a
    // copy inside the kernel).
    virtual void NoteWritten(uint64_t /*count*/) {}
    // Writes what a file that batches its writes still holds back; called
    // before bytes go to the file through its handle.
    virtual void WriteHeldBack() {}
    virtual void LockRange(uint64_t start, uint64_t count);
    virtual void UnlockRange(uint64_t start, uint64_t count);
    virtual void Abort();
    virtual void Flush();
    virtual void Close();
    // There is never a direct buffer to hand out.
    virtual uint32_t GetBufferPtr() { return 0; }

    bool GetStatus(CFileStatus& status) const;
    int GetHandle() const { return handle_; }
    platform::FileSystem& Files() const { return files_; }

protected:
    platform::FileSystem& files_;  // where the file lives
    int handle_ = kInvalidHandle;  // the file system's handle; kInvalidHandle when closed
    bool closeOnDelete_ = false;   // set while this object owns handle
    std::string path_;             // full path of the open file, empty when closed
    uint32_t openFlags_ = 0;       // flags of the last Open, for Duplicate
};

// The fixed archive: written under a hidden name beside the destination
// and put in place by Commit, so that the destination is complete or left
// as it was. Close or Abort before Commit, and the destructor, remove the
// hidden file.
class COutputFile64 : public CFile64 {
public:
    explicit COutputFile64(platform::FileSystem& files = platform::SystemFiles()) : CFile64(files), output_(files) {}

    const char* GetRuntimeClassName() const override { return "COutputFile64"; }
    // Creates the hidden file; false (with error filled) when it cannot be
    // made or the destination is a file held with writers denied.
    bool Create(const std::string& path, CFileException* error = nullptr);
    // Syncs and renames the file into place; throws CFileException.
    void Commit();
    void Write(const void* buffer, size_t count) override;
    void NoteWritten(uint64_t count) override;
    void Abort() override;
    void Close() override;
    std::unique_ptr<CFile64> Duplicate() const override;

private:
    platform::AtomicOutput output_;
};

}  // namespace qm::tar
