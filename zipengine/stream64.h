// Streams with 64-bit positions and sizes: the abstract TStream64, a stream
// over an OS file handle, and a stream that opens or creates a named file.
//
// Read and Write never raise for I/O errors: they return the count moved
// (0 on failure). Opening and creating raise EFOpenError / EFCreateError.
// The file streams make every file operation through the file system they
// are given (the system's files unless a test or fuzzer hands in another).
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/atomic_output.h"
#include "platform/file_system.h"

namespace qm::zip {

// Seek origins, the same numbers the operating system uses.
inline constexpr uint16_t kFromBeginning = 0;
inline constexpr uint16_t kFromCurrent = 1;
inline constexpr uint16_t kFromEnd = 2;

// The position a seek by offset from origin reaches in a stream of length
// bytes now at position; an origin not named above leaves it where it is.
inline int64_t SeekTarget(int64_t position, int64_t length, int64_t offset, uint16_t origin) {
    switch (origin) {
        case kFromBeginning: return offset;
        case kFromCurrent: return position + offset;
        case kFromEnd: return length + offset;
        default: return position;
    }
}

// Mode of TFileStream64's constructor that creates (or truncates) the file.
inline constexpr uint16_t kModeCreate = 0xFFFF;
// Open-mode bits: low two bits are the access, bits 4..7 the sharing.
inline constexpr uint16_t kModeRead = 0x0000;
inline constexpr uint16_t kModeWrite = 0x0001;
inline constexpr uint16_t kModeReadWrite = 0x0002;
inline constexpr uint16_t kShareDenyWrite = 0x0020;

class TStream64 {
public:
    virtual ~TStream64() = default;

    virtual void SetSize32(int32_t newSize);
    // Raises "Range check error" outside the 32-bit range, else SetSize32.
    virtual void SetSize64(int64_t newSize);
    virtual int32_t Read(void* buffer, int32_t count) = 0;
    virtual int32_t Write(const void* buffer, int32_t count) = 0;
    // Base versions call each other; a class must override at least one.
    virtual int32_t Seek32(int32_t offset, uint16_t origin);
    virtual int64_t Seek64(int64_t offset, uint16_t origin);

    virtual std::string ClassName() const { return "TStream64"; }

protected:
    // Set by classes that override Seek64, so that Seek32 can tell a class
    // that overrides neither (which would otherwise recurse without end).
    bool overridesSeek64_ = false;
};

int64_t GetPosition(TStream64& stream);
void SetPosition(TStream64& stream, int64_t position);
int64_t GetSize(TStream64& stream);

class THandleStream64 : public TStream64 {
public:
    explicit THandleStream64(int handle, platform::FileSystem& files = platform::SystemFiles())
        : files_(files), handle_(handle) {
        overridesSeek64_ = true;
    }

    void SetSize32(int32_t newSize) override;
    // Seeks to newSize and makes it the end of the file; raises EOSError.
    void SetSize64(int64_t newSize) override;
    int32_t Read(void* buffer, int32_t count) override;
    int32_t Write(const void* buffer, int32_t count) override;
    // Returns the new position, or -1 when the system reports failure.
    int64_t Seek64(int64_t offset, uint16_t origin) override;

    int Handle() const { return handle_; }
    // The file system the handle belongs to.
    platform::FileSystem& Files() const { return files_; }
    std::string ClassName() const override { return "THandleStream64"; }

protected:
    platform::FileSystem& files_;
    int handle_;  // the file system's handle; owned by TFileStream64
};

class TFileStream64 : public THandleStream64 {
public:
    // mode kModeCreate creates or truncates the file (raises "Cannot create
    // file %s"); any other mode opens an existing file (raises "Cannot open
    // file %s"). Share bits 0x20 deny other writers in this process.
    TFileStream64(const std::string& fileName, uint16_t mode, platform::FileSystem& files = platform::SystemFiles());
    ~TFileStream64() override;
    TFileStream64(const TFileStream64&) = delete;
    TFileStream64& operator=(const TFileStream64&) = delete;

    const std::string& FileName() const { return fileName_; }
    std::string ClassName() const override { return "TFileStream64"; }

protected:
    // Takes over a handle opened elsewhere (closed by this object).
    TFileStream64(int handle, std::string fileName, platform::FileSystem& files = platform::SystemFiles())
        : THandleStream64(handle, files), fileName_(std::move(fileName)) {}

private:
    std::string fileName_;
};

// The engine's output file: a write that the file takes short (a full disk)
// raises EWriteFailed, so that no run can end as a success with bytes missing.
class TCheckedFileStream64 : public TFileStream64 {
public:
    using TFileStream64::TFileStream64;
    int32_t Write(const void* buffer, int32_t count) override;
    std::string ClassName() const override { return "TCheckedFileStream64"; }
};

// The engine's fixed archive: written under a hidden name beside the
// destination and renamed into place by Commit, so that the destination is
// complete or left as it was. Destroyed without Commit, the hidden file is
// removed. Writes are checked as TCheckedFileStream64's are. Raises
// EFCreateError ("Cannot create file %s: <reason>") when the file cannot be
// made.
class TOutputFileStream64 : public THandleStream64 {
public:
    explicit TOutputFileStream64(const std::string& fileName, platform::FileSystem& files = platform::SystemFiles());
    // Writes in place to a file the caller created in files (one kept in
    // memory, say), under fileName; the handle is closed by this object,
    // and Commit only closes it, as there is no hidden file to rename.
    TOutputFileStream64(platform::FileSystem& files, int handle, std::string fileName);
    ~TOutputFileStream64() override;
    TOutputFileStream64(const TOutputFileStream64&) = delete;
    TOutputFileStream64& operator=(const TOutputFileStream64&) = delete;

    int32_t Write(const void* buffer, int32_t count) override;
    // Puts the finished file in place; raises EWriteFailed when it cannot.
    void Commit();
    const std::string& FileName() const { return inPlace_ ? fileName_ : output_.Destination(); }
    std::string ClassName() const override { return "TOutputFileStream64"; }

protected:
    // Bytes that reached the file other than through Write.
    void NoteWritten(int64_t count) { output_.NoteWritten(count); }

private:
    platform::AtomicOutput output_;
    bool inPlace_ = false;  // written to a handle the caller opened, without output_
    std::string fileName_;  // the in-place file's name
};

// The engine's output with writes gathered in memory: an archive of many
// small entries would otherwise cost a system call for every header. The
// position is kept here, so asking for it costs none either. A failing
// write raises EWriteFailed when the gathered bytes reach the file: at the
// latest at Flush, which a run calls before it reports success.
class TBufferedOutputStream64 final : public TOutputFileStream64 {
public:
    static constexpr size_t kCapacity = 256 * 1024;

    using TOutputFileStream64::TOutputFileStream64;
    // Writes what is still gathered; a failure here is not reported (call
    // Flush to learn of it).
    ~TBufferedOutputStream64() override;

    int32_t Read(void* buffer, int32_t count) override;
    int32_t Write(const void* buffer, int32_t count) override;
    int64_t Seek64(int64_t offset, uint16_t origin) override;
    void SetSize64(int64_t newSize) override;
    // Writes the gathered bytes to the file; raises EWriteFailed when it
    // takes them short.
    void Flush();
    // Writes the gathered bytes, then puts the finished file in place.
    void Commit();
    // Copies count bytes at `at` of the source file to the output's
    // position inside the kernel, after what is gathered; returns the bytes
    // moved (0 when the system cannot, or for a copy small enough to go
    // through memory and the gathered bytes more cheaply).
    // The source handle belongs to this stream's file system.
    int64_t CopyFromFile(int sourceHandle, int64_t at, int64_t count);
    std::string ClassName() const override { return "TBufferedOutputStream64"; }

private:
    // The file position the next byte goes to, asked of the system once.
    int64_t Position();

    std::vector<uint8_t> pending_;  // bytes not yet written, from pendingStart_
    int64_t pendingStart_ = 0;      // file position of pending_[0]
    int64_t position_ = -1;         // the file's own position while nothing is pending; -1: not known
};

// A growable in-memory stream, for tests and fuzzing through the same seam.
class TMemoryStream64 : public TStream64 {
public:
    TMemoryStream64() { overridesSeek64_ = true; }
    explicit TMemoryStream64(std::vector<uint8_t> data) : data_(std::move(data)) { overridesSeek64_ = true; }

    void SetSize64(int64_t newSize) override;
    int32_t Read(void* buffer, int32_t count) override;
    int32_t Write(const void* buffer, int32_t count) override;
    int64_t Seek64(int64_t offset, uint16_t origin) override;

    const std::vector<uint8_t>& Data() const { return data_; }
    std::string ClassName() const override { return "TMemoryStream64"; }

private:
    std::vector<uint8_t> data_;
    int64_t position_ = 0;
};

}  // namespace qm::zip
