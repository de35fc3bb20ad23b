// The extraction loop and its decisions.
#include "sfxstub/sfx_extractor.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <ctime>
#include <memory>

#include "platform/os_file.h"
#include "platform/text_format.h"
#include "sfxstub/pk_crypt.h"
#include "sfxstub/safe_target.h"
#include "sfxstub/sfx_store.h"
#include "zipengine/decoder.h"
#include "zipengine/zip_layout.h"

namespace qm::sfx {
namespace {

// Entries whose version needed to extract is above 2.0 use features we do
// not read (ZIP64, strong encryption, newer methods).
constexpr unsigned kMaxVersionNeeded = 20;
constexpr unsigned kHostUnix = 3;  // "version made by" high byte
constexpr uint32_t kDosReadOnly = 0x01;
constexpr size_t kBlock = 32 * 1024;
// Entry progress is looked at after this much output.
constexpr uint64_t kItemProgressStep = 32 * 1024;

class FdGuard {
public:
    explicit FdGuard(int fd) : fd_(fd) {}
    ~FdGuard() {
        if (fd_ >= 0) ::close(fd_);
    }
    FdGuard(const FdGuard&) = delete;
    FdGuard& operator=(const FdGuard&) = delete;
    int Get() const { return fd_; }

private:
    int fd_;
};

// An entry's compressed bytes from the archive file, decrypted when a key
// state is given.
class TEntrySource final : public zip::ByteSource {
public:
    TEntrySource(const TSfxArchive& archive, uint64_t position, uint32_t size, TPkDecryptor* decryptor)
        : archive_(archive), position_(position), left_(size), decryptor_(decryptor) {}

    size_t Read(uint8_t* buf, size_t count) override {
        size_t want = static_cast<size_t>(std::min<uint64_t>(count, left_));
        if (want == 0 || !archive_.ReadAt(buf, want, position_)) return 0;
        if (decryptor_) decryptor_->Decrypt(buf, want);
        position_ += want;
        left_ -= want;
        return want;
    }

private:
    const TSfxArchive& archive_;
    uint64_t position_;
    uint64_t left_;
    TPkDecryptor* decryptor_;  // nullptr for entries that are not encrypted
};

}  // namespace

// The target file, written in blocks, with the entry progress that may
// stop the entry.
class TEntryFileSink final : public zip::ByteSink {
public:
    TEntryFileSink(int fd, uint32_t declaredSize, const TSelfExtractor& owner)
        : fd_(fd), declared_(declaredSize), owner_(owner) {
        buffer_.reserve(2 * kBlock);
    }

    bool Put(const uint8_t* data, size_t count) override {
        buffer_.insert(buffer_.end(), data, data + count);
        if (buffer_.size() >= kBlock && !Flush()) return false;
        uint64_t before = produced_;
        produced_ += count;
        if (produced_ / kItemProgressStep != before / kItemProgressStep) {
            int percent = declared_ ? static_cast<int>(std::min<uint64_t>(produced_ * 100 / declared_, 100)) : 100;
            if (percent != lastPercent_) {
                lastPercent_ = percent;
                if (owner_.ItemProgress(percent)) {
                    aborted_ = true;
                    return false;
                }
            }
        }
        return true;
    }

    // Through the platform layer, so that a full disk in the tests reaches
    // the extractor's writes as it reaches every other output's.
    bool Flush() {
        if (!buffer_.empty() &&
            platform::WriteFile(fd_, buffer_.data(), buffer_.size()) != static_cast<int64_t>(buffer_.size()))
            failed_ = true;
        buffer_.clear();
        return !failed_;
    }

    bool Aborted() const { return aborted_; }

private:
    int fd_;
    uint32_t declared_;  // the directory's uncompressed size
    const TSelfExtractor& owner_;
    std::vector<uint8_t> buffer_;  // bytes not yet written
    uint64_t produced_ = 0;        // bytes put so far
    int lastPercent_ = -1;
    bool aborted_ = false;
    bool failed_ = false;  // a write came short: the entry fails
};

std::string WithClosingPeriod(const std::string& text) {
    if (!text.empty() && static_cast<unsigned char>(text.back()) > '.') return text + ".";
    return text;
}

TSelfExtractor::TSelfExtractor(TSfxUi& ui, std::string archivePath, std::string storePath)
    : ui_(ui), archivePath_(std::move(archivePath)), storePath_(std::move(storePath)) {
    mode_t m = ::umask(0);
    ::umask(m);
    umask_ = m;
}

void TSelfExtractor::Start() {
    aborted_ = false;
    unzipping_ = false;
    char cwd[PATH_MAX];
    ui_.SetFolder(::getcwd(cwd, sizeof cwd) ? cwd : "");
    ui_.SetOverwriteChecked(storePath_.empty() ? true : LoadOverwriteSetting(storePath_));
}

bool TSelfExtractor::Close() {
    if (unzipping_ && !ui_.AskYesNo("Abort unzip operation?", kCaption)) return false;
    aborted_ = true;
    if (!storePath_.empty()) StoreOverwriteSetting(storePath_, ui_.OverwriteChecked());
    return true;
}

bool TSelfExtractor::ArchiveProgress(int percent) {
    if (percent != lastProgress_) {
        lastProgress_ = percent;
        ui_.SetProgress(percent >= 100 ? 0 : percent);
        ui_.ProcessMessages();
    }
    return aborted_;
}

bool TSelfExtractor::Unzip() {
    ui_.SetBusy(true);
    bool succeeded = false;
    int baseFd = -1;
    try {
        outcomes_.clear();
        archive_.Open(archivePath_, [this](int percent) { return ArchiveProgress(percent); });
        std::string base = ui_.Folder();
        struct stat st {};
        if (!base.empty() && ::stat(base.c_str(), &st) != 0) ForceFolders(base);
        if (base.size() > 1 && base.back() == '/') base.pop_back();
        // The chosen folder itself may be a link: the user named it.
        baseFd = ::open(base.empty() ? "." : base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (baseFd < 0) throw ESfxError(kNoDirectoryText);
        confirm_ = !ui_.OverwriteChecked();
        if (confirm_) yesToAll_ = noToAll_ = false;
        skipAllPwd_ = false;
        unzipping_ = true;
        ExtractAll(baseFd, base);
        unzipping_ = false;
        ui_.ShowMessage(Format("%d file(s) unzipped successfully", {static_cast<int>(archive_.Entries().size())}),
                        kCaption);
        succeeded = true;
    } catch (const std::exception& e) {
        unzipping_ = false;
        ui_.ShowError(WithClosingPeriod(e.what()), kCaption);
    }
    if (baseFd >= 0) ::close(baseFd);
    ui_.SetBusy(false);
    return succeeded;
}

void TSelfExtractor::ExtractAll(int baseFd, const std::string& baseText) {
    const auto& entries = archive_.Entries();
    const size_t count = entries.size();
    for (size_t i = 0; i < count; ++i) {
        EntryResult result;
        try {
            result = ExtractEntry(entries[i], baseFd, baseText);
        } catch (const std::bad_alloc&) {
            result = EntryResult::BadData;
        }
        outcomes_.push_back({entries[i].name, result});
        if (ArchiveProgress(static_cast<int>((i + 1) * 100 / count))) throw ESfxError(kAbortedText);
    }
    if (ArchiveProgress(100)) throw ESfxError(kAbortedText);
}

bool TSelfExtractor::ConfirmOverwrite(const std::string& path) {
    if (yesToAll_) return true;
    if (noToAll_) return false;
    bool overwrite = true;
    switch (ui_.AskOverwrite("File '" + path + "' already exists, overwrite it?")) {
        case OverwriteAnswer::Yes: overwrite = true; break;
        case OverwriteAnswer::No: overwrite = false; break;
        case OverwriteAnswer::NoToAll:
            overwrite = false;
            noToAll_ = true;
            break;
        case OverwriteAnswer::YesToAll:
            overwrite = true;
            yesToAll_ = true;
            break;
        case OverwriteAnswer::Cancel: break;
    }
    return overwrite;
}

EntryResult TSelfExtractor::ExtractEntry(const TSfxEntry& entry, int baseFd, const std::string& baseText) {
    TTargetName target;
    if (!SplitStoredName(entry.name, &target)) return EntryResult::UnsafeName;
    FdGuard folder(OpenTargetFolder(baseFd, target.folders));
    if (folder.Get() < 0) return EntryResult::CannotCreateFolder;
    if (target.leaf.empty()) return EntryResult::FolderEntry;

    const char* leaf = target.leaf.c_str();
    struct stat st {};
    const bool exists = ::fstatat(folder.Get(), leaf, &st, AT_SYMLINK_NOFOLLOW) == 0;
    if (exists && confirm_ && !ConfirmOverwrite(TargetPathText(baseText, target))) return EntryResult::NotOverwritten;
    // A link, folder or device at the target is never written through.
    if (exists && !S_ISREG(st.st_mode)) return EntryResult::CannotCreateFile;
    // O_NONBLOCK: a FIFO created there meanwhile must not hang the open.
    FdGuard file(::openat(folder.Get(), leaf, O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666));
    if (file.Get() < 0 || ::fstat(file.Get(), &st) != 0 || !S_ISREG(st.st_mode)) return EntryResult::CannotCreateFile;
    // Only a file with content is cut: truncating a new, empty one makes
    // ext4 start writing it to disk inside close, which for many small
    // files costs more than unpacking them.
    if (st.st_size > 0 && ::ftruncate(file.Get(), 0) != 0) return EntryResult::CannotCreateFile;

    EntryResult result = WriteEntryData(entry, file.Get());
    if (result == EntryResult::Extracted) SetTimeAndMode(entry, file.Get());
    if (result == EntryResult::Aborted) ::unlinkat(folder.Get(), leaf, 0);
    return result;
}

bool TSelfExtractor::ObtainPassword(const TSfxEntry& entry, const uint8_t (&header)[12], TPkDecryptor* decryptor) {
    const uint8_t check = PasswordCheckByte(entry.flags, entry.crc32, entry.modTime);
    for (int checks = 1;; ++checks) {
        if (CheckPassword(password_, header, check, decryptor)) return true;
        if (checks >= kPasswordRetries || skipAllPwd_) return false;
        bool mask = maskPassword_;
        std::string text;
        PasswordAnswer answer = ui_.AskPassword(&mask, &text);
        maskPassword_ = mask;
        switch (answer) {
            case PasswordAnswer::Ok: password_ = text; break;
            case PasswordAnswer::Skip: return false;
            case PasswordAnswer::SkipAll: skipAllPwd_ = true; return false;
            case PasswordAnswer::Closed: break;  // the same password is checked again
        }
    }
}

EntryResult TSelfExtractor::WriteEntryData(const TSfxEntry& entry, int fd) {
    namespace L = zip::local;
    uint8_t head[L::kSignatureSize + L::kFixedSize];
    if (!archive_.ReadAt(head, sizeof head, entry.localHeaderOffset) || zip::GetU32(head) != zip::kLocalHeaderSig)
        return EntryResult::BadLocalHeader;
    const uint8_t* fixed = head + L::kSignatureSize;
    if ((zip::GetU16(fixed + L::kVersionNeeded) & 0xFF) > kMaxVersionNeeded) return EntryResult::UnsupportedVersion;
    if (!zip::IsDecodableMethod(entry.method)) return EntryResult::UnsupportedMethod;
    uint64_t dataPos = uint64_t{entry.localHeaderOffset} + sizeof head + zip::GetU16(fixed + L::kNameLength) +
                       zip::GetU16(fixed + L::kExtraLength);
    uint32_t packed = entry.compressedSize;

    TPkDecryptor keys("");
    TPkDecryptor* decryptor = nullptr;
    if (entry.flags & zip::kFlagEncrypted) {
        uint8_t header[kCryptHeaderSize];
        if (packed < kCryptHeaderSize || !archive_.ReadAt(header, sizeof header, dataPos)) return EntryResult::BadData;
        if (!ObtainPassword(entry, header, &keys)) return EntryResult::InvalidPassword;
        decryptor = &keys;
        dataPos += kCryptHeaderSize;
        packed -= static_cast<uint32_t>(kCryptHeaderSize);
    }

    TEntrySource source(archive_, dataPos, packed, decryptor);
    TEntryFileSink file(fd, entry.uncompressedSize, *this);
    zip::Crc32Sink checked(&file);
    zip::DecodeParams params;
    params.method = entry.method;
    params.flags = entry.flags;
    params.compressedSize = packed;
    params.uncompressedSize = entry.uncompressedSize;
    zip::DecodeResult r = zip::DecodeEntryData(params, source, checked);
    if (file.Aborted()) return EntryResult::Aborted;
    // What was decoded stays in the file, also when the entry fails.
    if (!file.Flush() || r.status == zip::DecodeStatus::WriteFailed) return EntryResult::WriteFailed;
    if (r.status != zip::DecodeStatus::Done) return EntryResult::BadData;
    // The size as well: a wrong password that passed the one-byte check
    // must never leave a file that counts as good.
    if (checked.Crc() != entry.crc32 || checked.Count() != entry.uncompressedSize) return EntryResult::CrcMismatch;
    return EntryResult::Extracted;
}

void TSelfExtractor::SetTimeAndMode(const TSfxEntry& entry, int fd) {
    struct tm t {};
    t.tm_year = ((entry.modDate >> 9) & 0x7F) + 80;
    t.tm_mon = ((entry.modDate >> 5) & 0x0F) - 1;
    t.tm_mday = entry.modDate & 0x1F;
    t.tm_hour = (entry.modTime >> 11) & 0x1F;
    t.tm_min = (entry.modTime >> 5) & 0x3F;
    t.tm_sec = (entry.modTime & 0x1F) * 2;
    t.tm_isdst = -1;  // DOS times are local, with whatever daylight saving applied then
    time_t when = ::mktime(&t);
    if (when != static_cast<time_t>(-1)) {
        struct timespec times[2] = {{when, 0}, {when, 0}};
        ::futimens(fd, times);
    }

    struct stat st {};
    if (::fstat(fd, &st) != 0) return;
    mode_t mode = st.st_mode & 07777;
    const uint32_t unixMode = entry.externalAttributes >> 16;
    const bool regularUnixMode = (unixMode & S_IFMT) == S_IFREG || (unixMode & S_IFMT) == 0;
    if ((entry.versionMadeBy >> 8) == kHostUnix && unixMode != 0 && regularUnixMode) {
        // Permission bits only: setuid, setgid and sticky from an archive
        // are never applied; the umask limits what the archive may grant.
        mode = static_cast<mode_t>(unixMode & 0777 & ~umask_);
    } else if (entry.externalAttributes & kDosReadOnly) {
        mode &= static_cast<mode_t>(~0222);
    }
    ::fchmod(fd, mode & 0777);
}

}  // namespace qm::sfx
