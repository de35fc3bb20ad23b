/*
 * Moves bytes between callers and files or memory, with 64-bit positions. The base class's two
 * seeks forward to each other, so a concrete stream has to supply one of them. The handle stream
 * passes its operations to a file system, and the file streams above it add opening, closing and
 * the turning of short writes into EWriteFailed. The buffered output gathers small writes in
 * pending_ and flushes them before it moves, resizes or reads the file, while position_ remembers
 * where the file stands, or -1 when that is unknown. An output is finished by Commit, after which
 * its handle is no longer usable.
 */
#include "zipengine/stream64.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/errors.h"
#include "platform/os_file.h"
#include "platform/text_format.h"
#include "zipengine/messages.h"

namespace qm::zip {

namespace pf = qm::platform;

namespace {

// "Cannot open file %s" and its kin, followed by the system's reason.
// EBUSY is this process's own refusal to write over the file it repairs.
std::string WithReason(const char* format, const std::string& fileName, int code) {
    return Format(format, {fileName}) + ": " + (code == EBUSY ? "it is the file being repaired" : pf::ErrorText(code));
}

}  // namespace

void TStream64::SetSize32(int32_t) {}

void TStream64::SetSize64(int64_t newSize) {
    // Checked before the cast, which would otherwise turn 2147483648 into a negative size.
    if (newSize < INT32_MIN || newSize > INT32_MAX) throw ERangeError(text::kRangeCheck);
    SetSize32(static_cast<int32_t>(newSize));
}

int32_t TStream64::Seek32(int32_t offset, uint16_t origin) {
    // A class that overrides only Seek32 never arrives here; one that overrides Seek64 must set
    // the flag, or its 32-bit seeks raise although it can seek.
    if (!overridesSeek64_) throw EStreamError(Format(text::kSeekNotImplemented, {ClassName()}));
    return static_cast<int32_t>(Seek64(offset, origin));
}

int64_t TStream64::Seek64(int64_t offset, uint16_t origin) {
    if (offset < INT32_MIN || offset > INT32_MAX) throw ERangeError(text::kRangeCheck);
    return Seek32(static_cast<int32_t>(offset), origin);
}

int64_t GetPosition(TStream64& stream) { return stream.Seek64(0, kFromCurrent); }

void SetPosition(TStream64& stream, int64_t position) { stream.Seek64(position, kFromBeginning); }

// Measured by seeking to the end and back, so on a buffered output this writes out the gathered
// bytes and can raise EWriteFailed.
int64_t GetSize(TStream64& stream) {
    int64_t pos = GetPosition(stream);
    int64_t size = stream.Seek64(0, kFromEnd);
    stream.Seek64(pos, kFromBeginning);
    return size;
}

void THandleStream64::SetSize32(int32_t newSize) { SetSize64(newSize); }

void THandleStream64::SetSize64(int64_t newSize) {
    // The call is virtual: in a buffered output it runs that class's Seek64, which also sets
    // position_ to the new end.
    Seek64(newSize, kFromBeginning);
    // The end goes where the handle stands, as after any seek.
    const int64_t end = files_.Seek(handle_, 0, kFromCurrent);
    if (end < 0 || !files_.Truncate(handle_, end)) {
        int code = errno;
        throw EOSError(code, pf::ErrorText(code));
    }
}

int32_t THandleStream64::Read(void* buffer, int32_t count) {
    if (count <= 0) return 0;
    int64_t n = files_.Read(handle_, buffer, static_cast<size_t>(count));
    // A failed read gives 0, so the caller cannot tell it from the end of the file.
    return n < 0 ? 0 : static_cast<int32_t>(n);
}

int32_t THandleStream64::Write(const void* buffer, int32_t count) {
    if (count <= 0) return 0;
    int64_t n = files_.Write(handle_, buffer, static_cast<size_t>(count));
    return n < 0 ? 0 : static_cast<int32_t>(n);
}

// Only the low seven bits of the origin count: 0x82 seeks from the end just as 2 does.
int64_t THandleStream64::Seek64(int64_t offset, uint16_t origin) { return files_.Seek(handle_, offset, origin & 0x7F); }

TFileStream64::TFileStream64(const std::string& fileName, uint16_t mode, pf::FileSystem& files)
    : THandleStream64(pf::kInvalidHandle, files), fileName_(fileName) {
    pf::OpenOptions options;
    options.filesOnly = true;
    // Must be tested before the bits are taken apart: 0xFFFF & 3 is 3, which would open an
    // existing file for reading and writing.
    if (mode == kModeCreate) {
        options.access = pf::Access::ReadWrite;
        options.create = true;
        options.truncate = true;
        handle_ = files_.Open(fileName, options);
        if (handle_ == pf::kInvalidHandle) throw EFCreateError(WithReason(text::kCannotCreateFile, fileName, errno));
    } else {
        options.access = (mode & 3) == 0   ? pf::Access::Read
                         : (mode & 3) == 1 ? pf::Access::Write
                                           : pf::Access::ReadWrite;
        // Mode 0x0022 opens for reading and writing and denies other writers; a sharing value
        // other than 0x20 denies nobody.
        options.share = (mode & 0xF0) == kShareDenyWrite ? pf::Share::DenyWrite : pf::Share::DenyNone;
        handle_ = files_.Open(fileName, options);
        if (handle_ == pf::kInvalidHandle) throw EFOpenError(WithReason(text::kCannotOpenFile, fileName, errno));
    }
}

TFileStream64::~TFileStream64() {
    if (handle_ != pf::kInvalidHandle) files_.Close(handle_);
}

int32_t TCheckedFileStream64::Write(const void* buffer, int32_t count) {
    // Cleared so that an older error is not given as the reason; a short write that sets no errno
    // is reported as EIO.
    errno = 0;
    int32_t n = TFileStream64::Write(buffer, count);
    if (n < count) {
        int code = errno ? errno : EIO;
        throw EWriteFailed(Format(text::kCannotWriteFile, {FileName(), pf::ErrorText(code)}));
    }
    return n;
}

TOutputFileStream64::TOutputFileStream64(const std::string& fileName, pf::FileSystem& files)
    : THandleStream64(pf::kInvalidHandle, files), output_(files) {
    if (!output_.Open(fileName)) throw EFCreateError(WithReason(text::kCannotCreateFile, fileName, errno));
    // Borrowed from output_, which is why the destructor closes the handle only for an in-place
    // file.
    handle_ = output_.Handle();
}

TOutputFileStream64::TOutputFileStream64(pf::FileSystem& files, int handle, std::string fileName)
    : THandleStream64(handle, files), output_(files), inPlace_(true), fileName_(std::move(fileName)) {}

TOutputFileStream64::~TOutputFileStream64() {
    if (inPlace_ && handle_ != pf::kInvalidHandle) files_.Close(handle_);
}

int32_t TOutputFileStream64::Write(const void* buffer, int32_t count) {
    errno = 0;
    int32_t n = THandleStream64::Write(buffer, count);
    if (n < count) {
        int code = errno ? errno : EIO;
        throw EWriteFailed(Format(text::kCannotWriteFile, {FileName(), pf::ErrorText(code)}));
    }
    output_.NoteWritten(n);
    return n;
}

void TOutputFileStream64::Commit() {
    const int handle = handle_;
    // Dropped before the outcome is known, so that the destructor does not close the handle a
    // second time when this raises.
    handle_ = pf::kInvalidHandle;
    if (inPlace_ ? !files_.Close(handle) : !output_.Commit()) {
        int code = errno;
        throw EWriteFailed(Format(text::kCannotWriteFile, {FileName(), pf::ErrorText(code)}));
    }
}

TBufferedOutputStream64::~TBufferedOutputStream64() {
    try {
        Flush();
    } catch (const EWriteFailed&) {
        // The run that owned this stream has already ended; its result
        // came from an explicit Flush or from an earlier failure.
    }
}

// With 24 bytes pending from position 1000 the answer is 1024, without a system call.
int64_t TBufferedOutputStream64::Position() {
    if (!pending_.empty()) return pendingStart_ + static_cast<int64_t>(pending_.size());
    if (position_ < 0) position_ = THandleStream64::Seek64(0, kFromCurrent);
    return position_;
}

void TBufferedOutputStream64::Flush() {
    if (pending_.empty()) return;
    const int32_t count = static_cast<int32_t>(pending_.size());
    const int64_t end = pendingStart_ + count;
    // Unknown until the write succeeds: after a short write the file stands somewhere in between,
    // and the next Position asks the system.
    position_ = -1;
    // Whatever happens, these bytes are not written twice; the buffer is
    // kept, as fresh memory for every flush costs more than the write.
    try {
        TOutputFileStream64::Write(pending_.data(), count);
    } catch (...) {
        pending_.clear();
        throw;
    }
    pending_.clear();
    position_ = end;
}

int32_t TBufferedOutputStream64::Write(const void* buffer, int32_t count) {
    if (count <= 0) return 0;
    const size_t n = static_cast<size_t>(count);
    // With 262000 bytes pending, 144 more fill the buffer exactly and stay in it; 145 cause a
    // flush first.
    if (pending_.size() + n > kCapacity) Flush();
    // A block this large skips the buffer. Nothing is pending here, as any gathered byte would
    // have pushed the sum over kCapacity and been flushed, so the order of bytes holds.
    if (n >= kCapacity) {
        const int64_t at = Position();
        position_ = -1;
        TOutputFileStream64::Write(buffer, count);
        position_ = at + count;
        return count;
    }
    if (pending_.empty()) {
        // Taken before the insert, because Position relies on pendingStart_ as soon as pending_
        // holds a byte.
        pendingStart_ = Position();
        if (pending_.capacity() < kCapacity) pending_.reserve(kCapacity);
    }
    const auto* p = static_cast<const uint8_t*>(buffer);
    pending_.insert(pending_.end(), p, p + n);
    return count;
}

int32_t TBufferedOutputStream64::Read(void* buffer, int32_t count) {
    // Puts the file at the stream's logical position, so the read starts after the gathered bytes.
    Flush();
    position_ = -1;
    return THandleStream64::Read(buffer, count);
}

int64_t TBufferedOutputStream64::Seek64(int64_t offset, uint16_t origin) {
    if (origin == kFromCurrent && offset == 0) return Position();
    Flush();
    // A failed seek stores -1, which also means unknown, so the next Position asks the system
    // again.
    position_ = THandleStream64::Seek64(offset, origin);
    return position_;
}

void TBufferedOutputStream64::SetSize64(int64_t newSize) {
    Flush();
    position_ = -1;
    THandleStream64::SetSize64(newSize);
}

int64_t TBufferedOutputStream64::CopyFromFile(int sourceHandle, int64_t at, int64_t count) {
    // Below this a copy through memory costs less than the system calls of
    // writing out what is gathered and moving the bytes in the kernel.
    constexpr int64_t kKernelCopyFrom = 64 * 1024;
    // A return of 0 moves nothing and flushes nothing: the caller has to copy the bytes itself, as
    // it does for the rest when fewer than count were moved.
    if (count < kKernelCopyFrom || at < 0) return 0;
    Flush();
    const int64_t start = Position();
    position_ = -1;
    // A negative result, a failure, counts as 0 bytes moved, so position_ stays at start.
    const int64_t moved = std::max<int64_t>(files_.CopyRange(sourceHandle, at, handle_, static_cast<size_t>(count)), 0);
    position_ = start + moved;
    NoteWritten(moved);
    return moved;
}

// Not virtual: called through the base type it would skip the flush and leave the gathered bytes
// out of the file.
void TBufferedOutputStream64::Commit() {
    Flush();
    TOutputFileStream64::Commit();
}

void TMemoryStream64::SetSize64(int64_t newSize) {
    if (newSize < 0) throw ERangeError(text::kRangeCheck);
    data_.resize(static_cast<size_t>(newSize));
    // Shrinking pulls the position back to the new end; growing leaves it and fills the new bytes
    // with zeros.
    position_ = std::min<int64_t>(position_, newSize);
}

int32_t TMemoryStream64::Read(void* buffer, int32_t count) {
    if (count <= 0 || position_ >= static_cast<int64_t>(data_.size())) return 0;
    int64_t n = std::min<int64_t>(count, static_cast<int64_t>(data_.size()) - position_);
    std::memcpy(buffer, data_.data() + position_, static_cast<size_t>(n));
    position_ += n;
    return static_cast<int32_t>(n);
}

int32_t TMemoryStream64::Write(const void* buffer, int32_t count) {
    if (count <= 0) return 0;
    size_t end = static_cast<size_t>(position_) + static_cast<size_t>(count);
    // A write beyond the end fills the gap with zeros: 2 bytes at position 10 of a 4-byte stream
    // make it 12 long, with bytes 4 to 9 zero.
    if (end > data_.size()) data_.resize(end);
    std::memcpy(data_.data() + position_, buffer, static_cast<size_t>(count));
    position_ = static_cast<int64_t>(end);
    return count;
}

int64_t TMemoryStream64::Seek64(int64_t offset, uint16_t origin) {
    int64_t base = origin == kFromBeginning ? 0
                   : origin == kFromCurrent ? position_
                                            : static_cast<int64_t>(data_.size());
    // A refused seek leaves the position as it was. A target beyond the end is accepted: reads
    // there return 0, and a write extends the data.
    if (origin > kFromEnd || base + offset < 0) return -1;
    position_ = base + offset;
    return position_;
}

}  // namespace qm::zip
