// The extraction loop and its decisions.
#include "sfxstub/sfx_extractor.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <ctime>
#include <memory>

#include "platform/fd_guard.h"
#include "platform/os_file.h"
#include "platform/text_format.h"
#include "sfxstub/pk_crypt.h"
#include "sfxstub/sfx_store.h"
#include "zipengine/decoder.h"
#include "zipengine/zip_layout.h"

namespace qm::sfx {
namespace {

// The saturated form of a 32-bit size field. WriteEntryData replaces a central size equal to it by
// the local header's value, and caps the size handed to the decoder at it.
constexpr uint64_t kMax32 = 0xFFFFFFFF;
constexpr unsigned kHostUnix = 3;  // "version made by" high byte
constexpr uint32_t kDosReadOnly = 0x01;
constexpr size_t kBlock = 32 * 1024;
// Entry progress is looked at after this much output.
constexpr uint64_t kItemProgressStep = 32 * 1024;
// The longest link target a system takes (PATH_MAX less its NUL).
constexpr uint64_t kMaxLinkTarget = PATH_MAX - 1;

// An entry's compressed bytes from the archive file, decrypted when a key
// state is given.
class TEntrySource final : public zip::ByteSource {
public:
    TEntrySource(const TSfxArchive& archive, uint64_t position, uint64_t size, TPkDecryptor* decryptor)
        : archive_(archive), position_(position), left_(size), decryptor_(decryptor) {}

    // Returns 0 both at the end of the entry's data and when the file cannot be read, so a caller
    // that still expects bytes must take 0 as missing input.
    size_t Read(uint8_t* buf, size_t count) override {
        // A size that runs past the end of the file gives what is there.
        const uint64_t inFile = position_ < archive_.Size() ? archive_.Size() - position_ : 0;
        // The smallest of three limits wins: with a 32768-byte buffer, 100 bytes left in the entry
        // and 60 left in the file, 60 bytes are read. The inner subtraction is guarded above, so a
        // position past the end of the file gives 0 rather than a huge wrapped count.
        size_t want = static_cast<size_t>(std::min({uint64_t{count}, left_, inFile}));
        if (want == 0 || !archive_.ReadAt(buf, want, position_)) return 0;
        // The key state advances with every byte decrypted, so the data must pass through here
        // once, in order, and only as many bytes as were really read.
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
// stop the entry. Takes no byte past the entry's declared size.
class TEntryFileSink final : public zip::ByteSink {
public:
    TEntryFileSink(platform::FileSystem& files, int fd, uint64_t declaredSize, const TSelfExtractor& owner)
        : files_(files), fd_(fd), declared_(declaredSize), owner_(owner) {
        // Put appends before it compares with kBlock, so up to kBlock - 1 waiting bytes can meet a
        // new piece. Twice kBlock takes any piece of up to kBlock bytes without reallocating; a
        // larger one just makes the vector grow.
        buffer_.reserve(2 * kBlock);
    }

    bool Put(const uint8_t* data, size_t count) override {
        // produced_ never exceeds declared_, because count is cut here, so the subtraction cannot
        // wrap. With 100 bytes declared and 90 taken, a piece of 20 is cut to 10, those 10 are
        // still buffered, and Put then returns false with tooLong_ set.
        if (count > declared_ - produced_) {
            tooLong_ = true;
            count = static_cast<size_t>(declared_ - produced_);
        }
        buffer_.insert(buffer_.end(), data, data + count);
        if (buffer_.size() >= kBlock && !Flush()) return false;
        uint64_t before = produced_;
        produced_ += count;
        if (tooLong_) return false;
        // True when this piece crossed a multiple of the step: going from 30000 to 40000 bytes
        // changes the quotient from 0 to 1. With 200000 bytes declared the percentage is then 20,
        // and the owner is told only if it differs from the last one.
        if (produced_ / kItemProgressStep != before / kItemProgressStep) {
            int percent = declared_ ? static_cast<int>(std::min<uint64_t>(produced_ * 100 / declared_, 100)) : 100;
            if (percent != lastPercent_) {
                lastPercent_ = percent;
                // Put's false looks the same to the decoder for an abort, excess data or a failed
                // write. The flag lets WriteEntryData tell them apart afterwards.
                if (owner_.ItemProgress(percent)) {
                    aborted_ = true;
                    return false;
                }
            }
        }
        return true;
    }

    // Through the file system the extractor was given, so that a test's
    // full disk reaches the extractor's writes.
    bool Flush() {
        // A short write counts as a failure, not as something to resume.
        if (!buffer_.empty() &&
            files_.Write(fd_, buffer_.data(), buffer_.size()) != static_cast<int64_t>(buffer_.size())) {
            // Keeps the errno of the first failure, since a later one could hide the real cause.
            if (!failed_) error_ = errno;
            failed_ = true;
        }
        // Cleared after a failure too, so the same bytes are not written twice. failed_ stays set,
        // so a later Flush with an empty buffer still returns false, and the final Flush in
        // WriteEntryData reports a failure from any earlier block.
        buffer_.clear();
        return !failed_;
    }

    bool Aborted() const { return aborted_; }
    bool TooLong() const { return tooLong_; }
    int Error() const { return error_; }

private:
    platform::FileSystem& files_;
    // Borrowed: the sink writes to the descriptor but does not close it.
    int fd_;
    uint64_t declared_;  // the directory's uncompressed size
    const TSelfExtractor& owner_;
    std::vector<uint8_t> buffer_;  // bytes not yet written
    uint64_t produced_ = 0;        // bytes taken so far
    int lastPercent_ = -1;
    bool aborted_ = false;
    bool failed_ = false;   // a write came short: the entry fails
    bool tooLong_ = false;  // the data went on past the declared size
    int error_ = 0;         // errno of the first short write
};

namespace {

// Stored data copied as it stands; any size, also past 4 GiB.
zip::DecodeResult CopyStored(zip::ByteSource& source, zip::ByteSink& sink, uint64_t size) {
    // Starts as Done, so an entry of size 0 skips the loop and succeeds without a read or a write.
    zip::DecodeResult r{zip::DecodeStatus::Done, 0, 0};
    std::vector<uint8_t> block(static_cast<size_t>(std::min<uint64_t>(kBlock, size)));
    while (r.consumed < size) {
        size_t got = source.Read(block.data(), static_cast<size_t>(std::min<uint64_t>(kBlock, size - r.consumed)));
        // The source ran dry before size bytes came, as in a truncated archive; WriteEntryData
        // turns this status into BadData.
        if (got == 0) {
            r.status = zip::DecodeStatus::NeedMoreInput;
            break;
        }
        r.consumed += got;
        if (!sink.Put(block.data(), got)) {
            r.status = zip::DecodeStatus::WriteFailed;
            break;
        }
        r.produced += got;
    }
    return r;
}

// Whether the entry was stored as a symbolic link on a Unix system.
bool IsSymbolicLink(const TSfxEntry& entry) {
    // The upper 16 bits of the external attributes hold the Unix mode when the host byte says
    // Unix. For example, 0xA1FF0000 gives mode 0120777, whose type bits 0120000 are S_IFLNK.
    return (entry.versionMadeBy >> 8) == kHostUnix && ((entry.externalAttributes >> 16) & S_IFMT) == S_IFLNK;
}

// The entry's modification time: that of its extended timestamp or NTFS
// times, which are UTC, else its DOS time, which is local; tv_sec -1 when
// the DOS time is no time.
struct timespec ModificationTime(const TSfxEntry& entry) {
    if (entry.hasExactTime) return {static_cast<time_t>(entry.mtimeSeconds), static_cast<long>(entry.mtimeNanoseconds)};
    struct tm t {};
    // The DOS date packs years since 1980 in the top 7 bits, then a 4-bit month from 1 and a 5-bit
    // day. tm_year counts from 1900, hence the 80: a stored 45 becomes 125, the year 2025. tm_mon
    // counts from 0, hence the 1 taken off the month.
    t.tm_year = ((entry.modDate >> 9) & 0x7F) + 80;
    t.tm_mon = ((entry.modDate >> 5) & 0x0F) - 1;
    t.tm_mday = entry.modDate & 0x1F;
    t.tm_hour = (entry.modTime >> 11) & 0x1F;
    t.tm_min = (entry.modTime >> 5) & 0x3F;
    // DOS time has a resolution of two seconds: a stored 29 means 58.
    t.tm_sec = (entry.modTime & 0x1F) * 2;
    t.tm_isdst = -1;  // DOS times are local, with whatever daylight saving applied then
    return {::mktime(&t), 0};
}

}  // namespace

// KeptNoAnswer counts as a failure while NotOverwritten does not: the first was kept because no
// one could be asked, the second because the answer was to keep it.
bool IsFailure(EntryResult result) {
    return result != EntryResult::Extracted && result != EntryResult::FolderEntry &&
           result != EntryResult::NotOverwritten;
}

std::string ResultText(const TEntryOutcome& o) {
    // Adds the detail only when there is one, for example "write failed (No space left on
    // device)".
    auto with = [&](const std::string& text) { return o.detail.empty() ? text : text + " (" + o.detail + ")"; };
    switch (o.result) {
        case EntryResult::Extracted: return "unzipped";
        case EntryResult::FolderEntry: return "folder created";
        case EntryResult::NotOverwritten: return "existing file kept";
        case EntryResult::KeptNoAnswer: return "existing file kept, no one to ask whether to overwrite it";
        case EntryResult::UnsafeName: return "unsafe name, not extracted";
        case EntryResult::NameTooLong: return "name too long";
        case EntryResult::CannotCreateFolder: return with("cannot create its folder");
        case EntryResult::CannotCreateFile: return with("cannot create the file");
        case EntryResult::BadLocalHeader: return "damaged data (no local header at its offset)";
        case EntryResult::UnsupportedVersion: return with("unsupported version needed to extract");
        case EntryResult::UnsupportedMethod: return with("unsupported compression method");
        case EntryResult::InvalidPassword: return "wrong password, or skipped";
        case EntryResult::NoPassword: return "encrypted, no one to ask for the password";
        case EntryResult::BadData: return "damaged data";
        case EntryResult::CrcMismatch: return "damaged data (CRC-32 or size mismatch)";
        case EntryResult::TooLong: return "damaged data (more than its declared size)";
        case EntryResult::TooLarge: return "too large for this self-extractor (4 GiB or more)";
        case EntryResult::WriteFailed: return with("write failed");
        case EntryResult::Aborted: return "stopped by the user";
        case EntryResult::LinkRefused: return with("symbolic link not created");
    }
    return "not extracted";
}

std::string SummaryText(const std::vector<TEntryOutcome>& outcomes) {
    int done = 0;
    int folders = 0;
    std::string failures;
    int notDone = 0;
    for (const auto& o : outcomes) {
        if (o.result == EntryResult::Extracted) {
            ++done;
        } else if (o.result == EntryResult::FolderEntry) {
            ++folders;
        } else {
            // Everything that is neither a file nor a folder made lands here, including
            // NotOverwritten. The list can therefore name entries while Unzip still returns true,
            // since IsFailure does not count those.
            ++notDone;
            // Names are data: a NUL or a line break in one must neither end
            // the list nor forge a line of it.
            failures += "\n" + EscapeControls(o.name) + ": " + ResultText(o);
        }
    }
    std::string text = Format("%d file(s) unzipped successfully", {done});
    if (folders > 0) text += "\n" + Format("%d folder(s) created", {folders});
    if (notDone > 0) text += "\n" + Format("%d file(s) not unzipped:", {notDone}) + failures;
    return text;
}

std::string WithClosingPeriod(const std::string& text) {
    // Letters and digits sort above '.' in ASCII and get a period; a text ending in '.', '!' or
    // ')' stays as it is. The cast matters for UTF-8: where char is signed, a last byte of 0x80 or
    // more would compare as negative and get none.
    if (!text.empty() && static_cast<unsigned char>(text.back()) > '.') return text + ".";
    return text;
}

TSelfExtractor::TSelfExtractor(TSfxUi& ui, std::string archivePath, std::string storePath,
                               platform::FileSystem& archiveFiles, platform::FileSystem& outputFiles)
    : ui_(ui),
      outputFiles_(outputFiles),
      archivePath_(std::move(archivePath)),
      storePath_(std::move(storePath)),
      archive_(archiveFiles) {
    // The umask can only be read by setting it, so it is set to 0 and put back at once. It belongs
    // to the whole process: a file another thread creates between the two calls would get unmasked
    // permissions, so construct this object before such threads run.
    mode_t m = ::umask(0);
    ::umask(m);
    umask_ = m;
}

void TSelfExtractor::Start() {
    aborted_ = false;
    unzipping_ = false;
    char cwd[PATH_MAX];
    // When the current directory cannot be found the folder is left empty, which Unzip opens as
    // ".".
    ui_.SetFolder(::getcwd(cwd, sizeof cwd) ? cwd : "");
    ui_.SetOverwriteChecked(storePath_.empty() ? true : LoadOverwriteSetting(storePath_));
}

// Returns false when the user chooses to go on unzipping. The question is asked only while entries
// are being extracted, not while the directory is read. Otherwise aborted_ is set, and a running
// Unzip stops when ArchiveProgress next returns it.
bool TSelfExtractor::Close() {
    if (unzipping_ && !ui_.AskYesNo("Abort unzip operation?", kCaption)) return false;
    aborted_ = true;
    if (!storePath_.empty()) StoreOverwriteSetting(storePath_, ui_.OverwriteChecked());
    return true;
}

// Shared by the reading of the directory and the extraction loop; true means stop. A repeated
// percentage skips the window update, but the abort flag is returned on every call.
bool TSelfExtractor::ArchiveProgress(int percent) {
    if (percent != lastProgress_) {
        lastProgress_ = percent;
        // Reaching 100 empties the bar, ready for the next pass.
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
        // The size test keeps the root folder "/" from becoming an empty string, which would open
        // the current directory instead.
        if (base.size() > 1 && base.back() == '/') base.pop_back();
        // The chosen folder itself may be a link: the user named it.
        baseFd = ::open(base.empty() ? "." : base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (baseFd < 0) throw ESfxError(kNoDirectoryText);
        confirm_ = !ui_.OverwriteChecked();
        // The "to all" answers last for one run. They need no reset when confirm_ is false, since
        // ConfirmOverwrite is then not called. password_ is not reset here, so a password from an
        // earlier run is tried first.
        if (confirm_) yesToAll_ = noToAll_ = false;
        skipAllPwd_ = false;
        unzipping_ = true;
        ExtractAll(baseFd, base);
        // Cleared before the summary appears, so that closing during the message does not ask
        // about an abort. The handler below clears it too, because an exception skips this line.
        unzipping_ = false;
        ui_.ShowMessage(SummaryText(outcomes_), kCaption);
        // An archive without entries has no outcomes and so counts as a success.
        succeeded = std::none_of(outcomes_.begin(), outcomes_.end(),
                                 [](const TEntryOutcome& o) { return IsFailure(o.result); });
    } catch (const std::exception& e) {
        unzipping_ = false;
        ui_.ShowError(WithClosingPeriod(e.what()), kCaption);
    }
    // Placed after the try block so that both paths close the folder; it is still -1 when the
    // archive or the folder could not be opened.
    if (baseFd >= 0) ::close(baseFd);
    ui_.SetBusy(false);
    return succeeded;
}

// Extracts every entry in directory order. A failed entry is recorded and the loop goes on; an
// abort throws, and Unzip then shows the error text instead of the summary.
void TSelfExtractor::ExtractAll(int baseFd, const std::string& baseText) {
    const auto& entries = archive_.Entries();
    const size_t count = entries.size();
    // One outcome per entry: made at its final size, never grown by doubling.
    outcomes_.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        EntryResult result;
        std::string detail;
        try {
            result = ExtractEntry(entries[i], baseFd, baseText, &detail);
        } catch (const std::bad_alloc&) {
            // Running out of memory costs only this entry. Other exceptions pass through to Unzip
            // and end the run.
            result = EntryResult::BadData;
        }
        outcomes_.push_back({entries[i].name, result, detail});
        // With three entries the values are 33, 66 and 100. The division is reached only inside
        // the loop, so count is not 0 here.
        if (ArchiveProgress(static_cast<int>((i + 1) * 100 / count))) throw ESfxError(kAbortedText);
    }
    if (ArchiveProgress(100)) throw ESfxError(kAbortedText);
}

// Returns true to overwrite, false to keep, and no value when there is no one to ask. An earlier
// "to all" answer is used before CanAsk is consulted.
std::optional<bool> TSelfExtractor::ConfirmOverwrite(const std::string& path) {
    if (yesToAll_) return true;
    if (noToAll_) return false;
    if (!ui_.CanAsk()) return std::nullopt;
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

EntryResult TSelfExtractor::ExtractEntry(const TSfxEntry& entry, int baseFd, const std::string& baseText,
                                         std::string* detail) {
    // Carries the reason out of the write callback, which can only return a bool; the NotWritten
    // case below hands it to the caller.
    EntryResult written = EntryResult::Extracted;
    TReplaceRules rules;
    rules.tempPrefix = ".sfx";
    rules.folderEntries = true;
    rules.umaskBits = umask_;
    if (confirm_) {
        rules.confirm = [this](const std::string& path) {
            std::optional<bool> overwrite = ConfirmOverwrite(path);
            if (!overwrite) return ReplaceAnswer::NoAnswer;
            return *overwrite ? ReplaceAnswer::Replace : ReplaceAnswer::Keep;
        };
    }
    // Links leave before rules.write is set, because ExtractLink decodes the target itself and
    // needs only the naming and confirmation rules.
    if (IsSymbolicLink(entry)) return ExtractLink(entry, baseFd, baseText, rules, detail);
    rules.write = [&](int fd, unsigned baseMode) {
        written = WriteEntryData(entry, fd, detail);
        if (written != EntryResult::Extracted) return false;
        // Must follow the data: a later write would move the modification time to the present.
        SetTimeAndMode(entry, fd, baseMode);
        return true;
    };
    switch (ReplaceSafely(baseFd, baseText, entry.name, rules, detail)) {
        case PlaceResult::Written: return EntryResult::Extracted;
        case PlaceResult::FolderEntry: return EntryResult::FolderEntry;
        case PlaceResult::UnsafeName: return EntryResult::UnsafeName;
        case PlaceResult::NameTooLong: return EntryResult::NameTooLong;
        case PlaceResult::CannotCreateFolder: return EntryResult::CannotCreateFolder;
        case PlaceResult::CannotCreateFile: return EntryResult::CannotCreateFile;
        case PlaceResult::Kept: return EntryResult::NotOverwritten;
        case PlaceResult::KeptNoAnswer: return EntryResult::KeptNoAnswer;
        case PlaceResult::WriteFailed: return EntryResult::WriteFailed;
        case PlaceResult::NotWritten: break;
    }
    return written;
}

// Extracted here means only that the password fits and decryptor is ready for the data. Other
// results end the entry.
EntryResult TSelfExtractor::ObtainPassword(const TSfxEntry& entry, const uint8_t (&header)[12],
                                           TPkDecryptor* decryptor) {
    const uint8_t check = PasswordCheckByte(entry.flags, entry.crc32, entry.modTime);
    // The first check uses the remembered password_, without asking. It counts towards the limit,
    // so at most kPasswordRetries - 1 questions are put for one entry.
    for (int checks = 1;; ++checks) {
        if (CheckPassword(password_, header, check, decryptor)) return EntryResult::Extracted;
        // Tested after the check, so even after "skip all" an entry that the remembered password
        // opens is still extracted.
        if (checks >= kPasswordRetries || skipAllPwd_) return EntryResult::InvalidPassword;
        if (!ui_.CanAsk()) return EntryResult::NoPassword;
        bool mask = maskPassword_;
        std::string text;
        // Wrong: a password given for this entry did not open it.
        PasswordAnswer answer = ui_.AskPassword({entry.name, checks > 1}, &mask, &text);
        maskPassword_ = mask;
        switch (answer) {
            // Kept for the entries that follow, so an archive with one password asks once.
            case PasswordAnswer::Ok: password_ = text; break;
            case PasswordAnswer::Skip: return EntryResult::InvalidPassword;
            case PasswordAnswer::SkipAll: skipAllPwd_ = true; return EntryResult::InvalidPassword;
            case PasswordAnswer::Closed: break;  // the same password is checked again
        }
    }
}

// Takes entry by value because saturated sizes are replaced in the copy; the archive's list stays
// unchanged. The method, flags and CRC come from the central record. The local header gives the
// version, the position of the data and, if needed, the sizes.
EntryResult TSelfExtractor::WriteEntryData(TSfxEntry entry, int fd, std::string* detail) {
    namespace L = zip::local;
    uint8_t head[L::kSignatureSize + L::kFixedSize];
    if (!archive_.ReadAt(head, sizeof head, entry.localHeaderOffset) || zip::GetU32(head) != zip::kLocalHeaderSig)
        return EntryResult::BadLocalHeader;
    const uint8_t* fixed = head + L::kSignatureSize;
    if (!zip::IsDecodableMethod(entry.method)) {
        *detail = zip::MethodText(entry.method);
        return EntryResult::UnsupportedMethod;
    }
    // A version beyond ZIP64 and the method asks for features we do not
    // read (strong encryption); the method is checked first, so that the
    // reason names it.
    const unsigned version = zip::GetU16(fixed + L::kVersionNeeded) & 0xFF;
    // The version is stored as ten times its number, so 51 is shown as "5.1".
    if (version > zip::ExtractableVersion(entry.method)) {
        *detail = std::to_string(version / 10) + "." + std::to_string(version % 10);
        return EntryResult::UnsupportedVersion;
    }
    const uint16_t extraLen = zip::GetU16(fixed + L::kExtraLength);
    // The local name and extra lengths may differ from the central ones, so the position must come
    // from this header. At offset 1000, with a 30-byte header, a name of 8 and an extra field of
    // 28, the extra field starts at 1038 and the data at 1066.
    const uint64_t extraPos = entry.localHeaderOffset + sizeof head + zip::GetU16(fixed + L::kNameLength);
    uint64_t dataPos = extraPos + extraLen;
    if (entry.sizesFromLocal) {
        // Saturated sizes without their 64-bit values in the central record:
        // the local header's ZIP64 field, when it has them.
        std::vector<uint8_t> extra(extraLen);
        uint64_t unpacked = zip::GetU32(fixed + L::kUncompressedSize);
        uint64_t packed = zip::GetU32(fixed + L::kCompressedSize);
        // The nullptr is there because a local header has no offset field. ReadZip64Extra also
        // succeeds when the local sizes are not saturated, and the plain 32-bit local values are
        // then used.
        if (archive_.ReadAt(extra.data(), extra.size(), extraPos) &&
            ReadZip64Extra(extra.data(), extra.size(), &unpacked, &packed, nullptr)) {
            if (entry.uncompressedSize == kMax32) entry.uncompressedSize = unpacked;
            if (entry.compressedSize == kMax32) entry.compressedSize = packed;
        }
    }
    uint64_t packed = entry.compressedSize;
    // Checked before the password, so that no one is asked for an entry that would be refused
    // anyway.
    if (!zip::ExtractableSizes(entry.method, packed, entry.uncompressedSize)) return EntryResult::TooLarge;

    // Declared outside the block below because source keeps a pointer to it until decoding ends.
    TPkDecryptor keys("");
    TPkDecryptor* decryptor = nullptr;
    if (entry.flags & zip::kFlagEncrypted) {
        uint8_t header[kCryptHeaderSize];
        // The minimum size keeps the subtraction below from wrapping. The compressed size includes
        // the 12 header bytes, so a packed size of 112 leaves 100 bytes of data.
        if (packed < kCryptHeaderSize || !archive_.ReadAt(header, sizeof header, dataPos)) return EntryResult::BadData;
        EntryResult pw = ObtainPassword(entry, header, &keys);
        if (pw != EntryResult::Extracted) return pw;
        decryptor = &keys;
        dataPos += kCryptHeaderSize;
        packed -= kCryptHeaderSize;
    }

    TEntrySource source(archive_, dataPos, packed, decryptor);
    TEntryFileSink file(outputFiles_, fd, entry.uncompressedSize, *this);
    // Data flows from source through the decoder into checked, which takes the CRC and the count,
    // and on to file. Both are thus measured on the unpacked bytes.
    zip::Crc32Sink checked(&file);
    zip::DecodeResult r;
    if (entry.method == zip::kMethodStored) {
        r = CopyStored(source, checked, packed);
    } else {
        zip::DecodeParams params;
        params.method = entry.method;
        params.flags = entry.flags;
        params.compressedSize = static_cast<uint32_t>(packed);
        // Capped before the cast: a size of 4 GiB plus 5 would otherwise reach the decoder as 5.
        params.uncompressedSize = static_cast<uint32_t>(std::min(entry.uncompressedSize, kMax32));
        r = zip::DecodeEntryData(params, source, checked, decodeScratch_);
    }
    // The sink's own flags come first, since an abort or excess data also makes Put fail and would
    // otherwise be reported as a write error.
    if (file.Aborted()) return EntryResult::Aborted;
    if (file.TooLong()) return EntryResult::TooLong;
    // Writes the last bytes, fewer than kBlock, that Put left in the buffer; without this the end
    // of the file would be missing.
    if (!file.Flush() || r.status == zip::DecodeStatus::WriteFailed) {
        *detail = platform::ErrorText(file.Error());
        return EntryResult::WriteFailed;
    }
    if (r.status != zip::DecodeStatus::Done) return EntryResult::BadData;
    // The size as well: a wrong password that passed the one-byte check
    // must never leave a file that counts as good.
    if (checked.Crc() != entry.crc32 || checked.Count() != entry.uncompressedSize) return EntryResult::CrcMismatch;
    return EntryResult::Extracted;
}

EntryResult TSelfExtractor::ExtractLink(const TSfxEntry& entry, int baseFd, const std::string& baseText,
                                        const TReplaceRules& rules, std::string* detail) {
    TTargetName link;
    if (!SplitStoredName(entry.name, &link) || link.leaf.empty()) return EntryResult::UnsafeName;
    // A saturated size is refused here as well. WriteEntryData can thus not have replaced the size
    // in its copy, and the size used for the target below is the one it verified.
    if (entry.uncompressedSize > kMaxLinkTarget) {
        *detail = "its target is too long";
        return EntryResult::LinkRefused;
    }
    // The target is decoded as any entry's data is (methods, password,
    // CRC), into memory that no one else sees.
    platform::FdGuard data(::memfd_create("sfx-link", MFD_CLOEXEC));
    if (data.Get() < 0) {
        *detail = platform::ErrorText(errno);
        return EntryResult::CannotCreateFile;
    }
    const EntryResult decoded = WriteEntryData(entry, data.Get(), detail);
    if (decoded != EntryResult::Extracted) return decoded;
    std::string target(static_cast<size_t>(entry.uncompressedSize), '\0');
    // Reads from offset 0 explicitly, because the writes left the descriptor's position at the end
    // of the data.
    if (::pread(data.Get(), target.data(), target.size(), 0) != static_cast<ssize_t>(target.size())) {
        *detail = platform::ErrorText(errno);
        return EntryResult::WriteFailed;
    }
    // The target is judged before PlaceLinkSafely is called, so a refused link leaves an existing
    // file under that name alone.
    if (const char* problem = LinkTargetProblem(link, target)) {
        *detail = problem;
        return EntryResult::LinkRefused;
    }
    const struct timespec when = ModificationTime(entry);
    const struct timespec times[2] = {when, when};
    // A null times pointer stands for an entry without a usable time.
    switch (PlaceLinkSafely(baseFd, baseText, entry.name, target, rules, when.tv_sec == -1 ? nullptr : times, detail)) {
        case PlaceResult::Written: return EntryResult::Extracted;
        case PlaceResult::UnsafeName: return EntryResult::UnsafeName;
        case PlaceResult::NameTooLong: return EntryResult::NameTooLong;
        case PlaceResult::CannotCreateFolder: return EntryResult::CannotCreateFolder;
        case PlaceResult::Kept: return EntryResult::NotOverwritten;
        case PlaceResult::KeptNoAnswer: return EntryResult::KeptNoAnswer;
        default: return EntryResult::CannotCreateFile;
    }
}

void TSelfExtractor::SetTimeAndMode(const TSfxEntry& entry, int fd, unsigned baseMode) {
    const struct timespec when = ModificationTime(entry);
    if (when.tv_sec != -1) {
        struct timespec times[2] = {when, when};
        ::futimens(fd, times);
    }

    mode_t mode = static_cast<mode_t>(baseMode & 0777);
    const uint32_t unixMode = entry.externalAttributes >> 16;
    // A mode without type bits, such as plain 0644, is taken as a regular file's.
    const bool regularUnixMode = (unixMode & S_IFMT) == S_IFREG || (unixMode & S_IFMT) == 0;
    if ((entry.versionMadeBy >> 8) == kHostUnix && unixMode != 0 && regularUnixMode) {
        // Permission bits only: setuid, setgid and sticky from an archive
        // are never applied; the umask limits what the archive may grant.
        mode = static_cast<mode_t>(unixMode & 0777 & ~umask_);
    } else if (entry.externalAttributes & kDosReadOnly) {
        // Clears the three write bits, so 0644 becomes 0444. A Unix entry whose stored mode is 0
        // also gets here, while one with a usable mode ignores the DOS bit. With a umask of 022,
        // such a mode of 0777 ends as 0755.
        mode &= static_cast<mode_t>(~0222);
    }
    ::fchmod(fd, mode & 0777);
}

}  // namespace qm::sfx
