// CFile64 over the platform file layer.
#include "tarengine/file64.h"

#include <sys/stat.h>

#include <cerrno>
#include <filesystem>

#include "platform/file_system.h"
#include "platform/os_file.h"

namespace qm::tar {

namespace {

// The absolute form of a path, with "." and ".." resolved by name only
// (links are not followed), as the file classes store it.
std::string FullPathOf(const std::string& path) {
    if (path.empty()) return path;
    std::error_code ec;
    std::filesystem::path full = std::filesystem::absolute(path, ec);
    if (ec) return path;
    return full.lexically_normal().string();
}

}  // namespace

CFile64::~CFile64() {
    if (closeOnDelete_ && handle_ != kInvalidHandle) files_.Close(handle_);
}

uint64_t CFile64::GetPosition() const {
    int64_t at = files_.Seek(handle_, 0, 1);
    if (at < 0) CFileException::ThrowOsError(errno);
    return static_cast<uint64_t>(at);
}

std::string CFile64::GetFileName() const {
    std::string::size_type slash = path_.rfind('/');
    std::string name = slash == std::string::npos ? path_ : path_.substr(slash + 1);
    return name.substr(0, 255);
}

std::string CFile64::GetFileTitle() const {
    std::string name = GetFileName();
    std::string::size_type dot = name.rfind('.');
    // Only the last extension goes, so "a.tar.gz" gives "a.tar". A dot in front is part of the
    // name: ".profile" stays whole.
    if (dot != std::string::npos && dot > 0) name.erase(dot);
    return name;
}

std::string CFile64::GetFilePath() const {
    CFileStatus status;
    // The result can be ignored: GetStatus fills in the path, cut to 259 bytes, before anything in
    // it can fail.
    GetStatus(status);
    return status.fullPath;
}

// Changes only the remembered name; the open descriptor and the file on disk stay as they are.
void CFile64::SetFilePath(const std::string& newPath) { path_ = newPath; }

bool CFile64::Open(const std::string& name, uint32_t flags, CFileException* error) {
    std::string full = FullPathOf(name);
    platform::OpenOptions options;
    switch (flags & 3) {
        case modeRead: options.access = platform::Access::Read; break;
        case modeWrite: options.access = platform::Access::Write; break;
        case modeReadWrite: options.access = platform::Access::ReadWrite; break;
        default: options.access = platform::Access::None; break;
    }
    // Only writers can be denied here (no share modes in POSIX); exclusive
    // and deny-write both deny them, and so does a share value above 0x40.
    uint32_t share = flags & 0x70;
    options.share = share == 0 || share == shareExclusive || share == shareDenyWrite || (flags & 0x70) > 0x40
                        ? platform::Share::DenyWrite
                        : platform::Share::DenyNone;
    options.inherit = (flags & modeNoInherit) == 0;
    options.create = (flags & modeCreate) != 0;
    options.truncate = options.create && (flags & modeNoTruncate) == 0;

    int fd = name.empty() ? (errno = ENOENT, -1) : files_.Open(full, options);
    if (fd < 0) {
        if (error != nullptr) {
            int code = errno;
            *error = CFileException(CFileException::CauseFromOsError(code), code, full);
        }
        return false;
    }
    handle_ = fd;
    closeOnDelete_ = true;
    path_ = full;
    openFlags_ = flags;
    return true;
}

std::unique_ptr<CFile64> CFile64::Duplicate() const {
    auto copy = std::make_unique<CFile64>(files_);
    int fd = platform::DuplicateFile(handle_);
    if (fd < 0) CFileException::ThrowOsError(errno);
    copy->handle_ = fd;
    copy->closeOnDelete_ = closeOnDelete_;
    copy->path_ = path_;
    copy->openFlags_ = openFlags_;
    return copy;
}

uint64_t CFile64::Seek(int64_t offset, int from) {
    int64_t at = files_.Seek(handle_, offset, from);
    if (at < 0) {
        int code = errno;
        // A negative target or a bad origin is a failed seek, not a vague error.
        throw CFileException(code == EINVAL ? CFileException::badSeek : CFileException::CauseFromOsError(code), code);
    }
    return static_cast<uint64_t>(at);
}

void CFile64::SetLength(uint64_t length) {
    Seek(static_cast<int64_t>(length), begin);
    if (!files_.Truncate(handle_, static_cast<int64_t>(length))) CFileException::ThrowOsError(errno);
}

uint64_t CFile64::GetLength() const {
    int64_t size = files_.SizeOf(handle_);
    if (size < 0) CFileException::ThrowOsError(errno);
    return static_cast<uint64_t>(size);
}

size_t CFile64::Read(void* buffer, size_t count) {
    if (count == 0) return 0;
    int64_t got = files_.Read(handle_, buffer, count);
    if (got < 0) CFileException::ThrowOsError(errno);
    return static_cast<size_t>(got);
}

void CFile64::Write(const void* buffer, size_t count) {
    if (count == 0) return;
    int64_t put = files_.Write(handle_, buffer, count);
    if (put < 0) CFileException::ThrowOsError(errno, path_);
    if (static_cast<size_t>(put) < count) throw CFileException(CFileException::diskFull, ENOSPC, path_);
}

void CFile64::LockRange(uint64_t start, uint64_t count) {
    if (!platform::LockFileRange(handle_, start, count, true)) {
        int code = errno;
        // A range held by another process is reported as either of these codes. The general
        // mapping would turn EACCES into accessDenied and hide the conflict.
        throw CFileException(
            code == EACCES || code == EAGAIN ? CFileException::lockViolation : CFileException::CauseFromOsError(code),
            code);
    }
}

void CFile64::UnlockRange(uint64_t start, uint64_t count) {
    if (!platform::LockFileRange(handle_, start, count, false)) CFileException::ThrowOsError(errno);
}

void CFile64::Abort() {
    if (handle_ != kInvalidHandle) files_.Close(handle_);
    handle_ = kInvalidHandle;
    closeOnDelete_ = false;
    path_.clear();
}

void CFile64::Flush() {
    if (handle_ == kInvalidHandle) return;
    if (!files_.Flush(handle_)) CFileException::ThrowOsError(errno);
}

void CFile64::Close() {
    bool ok = true;
    int code = 0;
    if (handle_ != kInvalidHandle) {
        ok = files_.Close(handle_);
        code = errno;
    }
    handle_ = kInvalidHandle;
    closeOnDelete_ = false;
    path_.clear();
    if (!ok) CFileException::ThrowOsError(code);
}

bool CFile64::GetStatus(CFileStatus& status) const {
    status = CFileStatus{};
    status.fullPath = path_.substr(0, 259);
    // With no file open, the path alone is filled in and the call still succeeds.
    if (handle_ == kInvalidHandle) return true;
    struct stat st;
    if (fstat(handle_, &st) != 0) return false;
    // POSIX keeps no creation time; the last-write time stands in.
    status.mtime = st.st_mtime;
    status.ctime = st.st_mtime;
    status.atime = st.st_atime != 0 ? st.st_atime : st.st_mtime;
    // Only the low 32 bits are kept, so a 5 GiB file shows as 1 GiB; GetLength gives the full
    // size.
    status.size = static_cast<uint32_t>(static_cast<uint64_t>(st.st_size) & 0xFFFFFFFFu);
    if ((st.st_mode & S_IWUSR) == 0) status.attribute |= 0x01;
    if (S_ISDIR(st.st_mode)) status.attribute |= 0x10;
    return true;
}

bool COutputFile64::Create(const std::string& path, CFileException* error) {
    std::string full = FullPathOf(path);
    // The empty path is tested first, so errno is read below only after a real attempt to open.
    if (path.empty() || !output_.Open(full)) {
        int code = path.empty() ? ENOENT : errno;
        if (error != nullptr) *error = CFileException(CFileException::CauseFromOsError(code), code, full);
        return false;
    }
    handle_ = output_.Handle();
    closeOnDelete_ = false;  // the output owns the descriptor
    path_ = full;
    openFlags_ = modeCreate | modeWrite | shareExclusive;
    return true;
}

void COutputFile64::Commit() {
    // Let go before the commit, so that this object no longer uses a descriptor the output is
    // finishing with. The path is gone by then, so a failure names no file.
    handle_ = kInvalidHandle;
    path_.clear();
    if (!output_.Commit()) CFileException::ThrowOsError(errno);
}

void COutputFile64::Write(const void* buffer, size_t count) {
    // Throws on a failed or short write, so the output is told only of writes that went through
    // whole.
    CFile64::Write(buffer, count);
    NoteWritten(count);
}

void COutputFile64::NoteWritten(uint64_t count) { output_.NoteWritten(static_cast<int64_t>(count)); }

void COutputFile64::Abort() {
    handle_ = kInvalidHandle;
    path_.clear();
    output_.Discard();
}

// Closing does not keep the file: whatever was not committed is discarded, so a finished output
// needs Commit.
void COutputFile64::Close() { Abort(); }

std::unique_ptr<CFile64> COutputFile64::Duplicate() const {
    // A second descriptor would outlive the rename or the removal.
    CFileException::ThrowOsError(ENOTSUP);
}

}  // namespace qm::tar
