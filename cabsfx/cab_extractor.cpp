// The extraction loop over libmspack's cabinet decompressor. libmspack
// reaches files only through the mspack_system given here, which knows two
// names: the cabinet (read at its offset inside the program's own file,
// never past its end) and the current output (the temporary file prepared
// for the file being extracted). Every other name fails to open, so no
// cabinet can make the decoder read or write anything else.
#include "cabsfx/cab_extractor.h"

#include <fcntl.h>
#include <mspack.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <optional>
#include <set>

#include "cabengine/cab_records.h"
#include "platform/fd_guard.h"
#include "platform/os_file.h"
#include "platform/text_format.h"
#include "sfxstub/safe_target.h"

namespace qm::cabsfx {
namespace {

// The literal is cut in two after the escape because the letters c, a and b are hex digits: in one
// piece, "\x01cabinet" would be read as one longer escape.
constexpr const char* kCabinetName =
    "\x01"
    "cabinet";
constexpr const char* kOutputName =
    "\x01"
    "output";

// libmspack's view of the files. sys comes first: libmspack hands the
// address of sys back to open() and alloc(), which find the rest from it.
struct TContext {
    mspack_system sys{};
    int cabinetFd = -1;
    TCabPlacement placement;
    TCabSfxUi* ui = nullptr;
    int outputFd = -1;         // the current file's temporary file
    uint64_t outputLimit = 0;  // 0: none
    uint64_t outputTotal = 0;  // bytes written by every file so far
    uint64_t outputBytes = 0;  // bytes written of the current file
    int writeError = 0;        // errno of the failed write
    // Set by SysWrite or by the loop in ExtractCabinet and never cleared, so one stop ends the run
    // for all the files that follow.
    bool aborted = false;
    // Stays set too: once a write has been refused for the limit, WriteFileData reports
    // WriteFailed for each later file that it decodes, even one that would have fitted.
    bool limitReached = false;
};

// One open handle as libmspack sees it. SysOpen allocates it and SysClose frees it; the
// descriptors stay in TContext, so closing a handle closes no file.
struct TFile {
    TContext* context;
    bool output;
    // Counted from the cabinet's first byte, not from the start of the program file; SysRead adds
    // placement.offset. On the output handle it counts the bytes written, which SysTell reports.
    uint64_t position;  // in the cabinet, for the cabinet's handle
};

TContext* ContextOf(mspack_system* self) { return reinterpret_cast<TContext*>(self); }
TFile* FileOf(mspack_file* file) { return reinterpret_cast<TFile*>(file); }

// libmspack may hand the callbacks a null handle (a damaged cabinet leaves
// its input handle unset between files) and negative sizes: each answers
// those with a failure rather than touching them.
mspack_file* SysOpen(mspack_system* self, const char* name, int mode) {
    if (self == nullptr || name == nullptr) return nullptr;
    TContext* c = ContextOf(self);
    bool output;
    // Name and mode must both match, so the cabinet cannot be opened for writing. The output can
    // be opened only while WriteFileData has set outputFd.
    if (mode == MSPACK_SYS_OPEN_READ && std::strcmp(name, kCabinetName) == 0) {
        output = false;
    } else if (mode == MSPACK_SYS_OPEN_WRITE && std::strcmp(name, kOutputName) == 0 && c->outputFd >= 0) {
        output = true;
    } else {
        return nullptr;
    }
    // The caller is C code, which an exception must not cross, so a failed allocation comes back
    // as a null handle, the same answer as for a file that cannot be opened.
    auto* file = new (std::nothrow) TFile{c, output, 0};
    return reinterpret_cast<mspack_file*>(file);
}

void SysClose(mspack_file* file) { delete FileOf(file); }

// Reads at an explicit offset kept in the handle, so several handles on the one cabinet descriptor
// do not disturb each other's position.
int SysRead(mspack_file* handle, void* buffer, int bytes) {
    TFile* f = FileOf(handle);
    if (f == nullptr || (buffer == nullptr && bytes != 0) || f->output || bytes < 0) return -1;
    const TContext* c = f->context;
    // The min keeps the unsigned subtraction from wrapping. With a size of 1000 and a position of
    // 990, a request for 64 bytes is cut to 10, and the next one returns 0 as at the end of a
    // file. Without this cut the decoder would read on into the trailer.
    const uint64_t left = c->placement.size - std::min(f->position, c->placement.size);
    const size_t want = static_cast<size_t>(std::min<uint64_t>(static_cast<uint64_t>(bytes), left));
    if (want == 0) return 0;
    const int64_t got =
        platform::ReadFileAt(c->cabinetFd, buffer, want, static_cast<int64_t>(c->placement.offset + f->position));
    if (got < 0) return -1;
    // Advances by what was read, not by what was asked for, so a short read leaves the position
    // right for the next call.
    f->position += static_cast<uint64_t>(got);
    return static_cast<int>(got);
}

// Each refusal looks the same to libmspack, a plain -1. The reason is left in the context
// (aborted, limitReached or writeError), where WriteFileData picks it up after the decoder has
// returned.
int SysWrite(mspack_file* handle, void* buffer, int bytes) {
    TFile* f = FileOf(handle);
    if (f == nullptr || (buffer == nullptr && bytes != 0) || !f->output || bytes < 0) return -1;
    TContext* c = f->context;
    if (c->ui->AbortRequested()) {
        c->aborted = true;
        return -1;
    }
    const auto count = static_cast<uint64_t>(bytes);
    // Tested before anything is written, and without adding, so it cannot overflow. With a limit
    // of 100 and 90 bytes written, 20 more are refused because only 10 are left, while exactly 10
    // still pass.
    if (c->outputLimit != 0 && count > c->outputLimit - std::min(c->outputTotal, c->outputLimit)) {
        c->limitReached = true;
        return -1;
    }
    if (platform::WriteFile(c->outputFd, buffer, static_cast<size_t>(bytes)) != bytes) {
        // A short write may leave errno at zero, which would give no useful text; a full disk is
        // then assumed.
        c->writeError = errno ? errno : ENOSPC;
        return -1;
    }
    // The total runs over all files and serves the limit; bytes of a file that fails later stay
    // counted. outputBytes starts again with each file and is compared with the recorded length.
    c->outputTotal += count;
    c->outputBytes += count;
    f->position += count;
    return bytes;
}

// Only the cabinet's handle can seek; output is written strictly in order. A refused seek leaves
// the position as it was.
int SysSeek(mspack_file* handle, off_t offset, int mode) {
    TFile* f = FileOf(handle);
    if (f == nullptr || f->output) return -1;
    const auto size = static_cast<int64_t>(f->context->placement.size);
    int64_t from = 0;
    if (mode == MSPACK_SYS_SEEK_CUR)
        from = static_cast<int64_t>(f->position);
    else if (mode == MSPACK_SYS_SEEK_END)
        from = size;
    else if (mode != MSPACK_SYS_SEEK_START)
        return -1;
    // The first test comes before the additions so that a huge positive offset cannot overflow
    // from + offset. Landing exactly on the end is allowed: with a size of 1000, an offset of -8
    // from the end gives 992 and 0 gives 1000, but 1 is refused.
    if ((offset > 0 && from > size - offset) || from + offset < 0 || from + offset > size) return -1;
    f->position = static_cast<uint64_t>(from + offset);
    return 0;
}

off_t SysTell(mspack_file* handle) {
    const TFile* f = FileOf(handle);
    return f == nullptr ? -1 : static_cast<off_t>(f->position);
}

// The decoder's own messages are dropped; what the user sees comes from its error codes through
// MspackErrorText.
void SysMessage(mspack_file*, const char*, ...) {}

void* SysAlloc(mspack_system*, size_t bytes) { return std::malloc(bytes); }

void SysFree(void* p) { std::free(p); }

// The source comes first here, the reverse of memmove's order, so the arguments are swapped in the
// call.
void SysCopy(void* source, void* destination, size_t bytes) {
    if (source != nullptr && destination != nullptr) std::memmove(destination, source, bytes);
}

std::string MspackErrorText(int code) {
    switch (code) {
        case MSPACK_ERR_READ: return "the cabinet ends early";
        case MSPACK_ERR_SIGNATURE: return "no cabinet signature";
        case MSPACK_ERR_DATAFORMAT: return "the cabinet's records are damaged";
        case MSPACK_ERR_CHECKSUM: return "a data block's checksum does not match";
        case MSPACK_ERR_DECRUNCH: return "the compressed data is damaged";
        case MSPACK_ERR_NOMEMORY: return "out of memory";
        case MSPACK_ERR_SEEK: return "the cabinet ends early";
        default: return "error " + std::to_string(code);
    }
}

// Time and permissions of an extracted file. Only permission bits are ever
// set (never setuid, setgid or sticky): read-only takes the write bits
// away, the cabinet's execute attribute adds execute where read is given,
// within the umask.
void SetTimeAndMode(const mscabd_file& file, int fd, unsigned baseMode, unsigned umaskBits) {
    struct tm t {};
    // struct tm counts years from 1900 and months from 0, so March 2024 becomes 124 and 2.
    t.tm_year = file.date_y - 1900;
    t.tm_mon = file.date_m - 1;
    t.tm_mday = file.date_d;
    t.tm_hour = file.time_h;
    t.tm_min = file.time_m;
    t.tm_sec = file.time_s;
    t.tm_isdst = -1;  // cabinet times are local
    // mktime would not refuse a month or day out of range but shift it, turning day 0 of March
    // into the last day of February. Such a date is skipped and the file keeps the time at which
    // it was written.
    if (t.tm_mon >= 0 && t.tm_mon < 12 && t.tm_mday >= 1 && t.tm_mday <= 31) {
        const time_t when = ::mktime(&t);
        if (when != static_cast<time_t>(-1)) {
            struct timespec times[2] = {{when, 0}, {when, 0}};
            ::futimens(fd, times);
        }
    }
    unsigned mode = baseMode & 0777;
    if (file.attribs & MSCAB_ATTRIB_RDONLY) mode &= ~0222u;
    // Shifting the read bits right by two puts them on the execute bits of the same class. 0644
    // gives 0111 and so 0755; 0600 gives only 0100 and so 0700. Together with read-only, 0644
    // first becomes 0444 and then 0555.
    if (file.attribs & MSCAB_ATTRIB_EXEC) mode |= ((mode & 0444) >> 2) & ~umaskBits;
    ::fchmod(fd, static_cast<mode_t>(mode & 0777));
}

// Lives for one run over a cabinet, so that a "to all" answer given for one file holds for those
// after it. It keeps references only: the context, options and user interface must outlive it.
class TExtraction {
public:
    TExtraction(TContext& context, mscab_decompressor* decoder, const TExtractOptions& options, TCabSfxUi& ui,
                unsigned umaskBits)
        : context_(context), decoder_(decoder), options_(options), ui_(ui), umask_(umaskBits) {}

    FileResult ExtractFile(mscabd_file& file, int baseFd, const std::string& baseText, std::string* detail);

private:
    FileResult Confirm(const std::string& path);
    FileResult WriteFileData(mscabd_file& file, int fd, std::string* detail);

    TContext& context_;
    mscab_decompressor* decoder_;
    const TExtractOptions& options_;
    TCabSfxUi& ui_;
    unsigned umask_;
    bool yesToAll_ = false;
    bool noToAll_ = false;
};

// Decides about a target that already exists. Extracted means "go ahead" here, not that anything
// has been written.
FileResult TExtraction::Confirm(const std::string& path) {
    if (options_.overwrite == OverwriteMode::Always || yesToAll_) return FileResult::Extracted;
    if (noToAll_) return FileResult::NotOverwritten;
    // Comes after the settled answers, so that OverwriteMode::Always works where no one can be
    // asked.
    if (!ui_.CanAsk()) return FileResult::KeptNoAnswer;
    switch (ui_.AskOverwrite("File '" + PrintableName(path) + "' already exists, overwrite it?")) {
        case OverwriteAnswer::Yes: return FileResult::Extracted;
        case OverwriteAnswer::YesToAll: yesToAll_ = true; return FileResult::Extracted;
        case OverwriteAnswer::NoToAll: noToAll_ = true; return FileResult::NotOverwritten;
        case OverwriteAnswer::No:
        // Cancel keeps this one file and the run goes on to the next; stopping the run goes
        // through AbortRequested.
        case OverwriteAnswer::Cancel: break;
    }
    return FileResult::NotOverwritten;
}

// Leaves names, folders and the replacing to ReplaceSafely and gives it two callbacks: confirm,
// which asks about an existing target, and write, which fills the descriptor it is handed. written
// carries the decoder's exact result past ReplaceSafely, whose own result only says that nothing
// was written.
FileResult TExtraction::ExtractFile(mscabd_file& file, int baseFd, const std::string& baseText, std::string* detail) {
    FileResult written = FileResult::Extracted;
    sfx::TReplaceRules rules;
    rules.tempPrefix = ".cabsfx";
    rules.umaskBits = umask_;
    rules.confirm = [this](const std::string& path) {
        switch (Confirm(path)) {
            case FileResult::Extracted: return sfx::ReplaceAnswer::Replace;
            case FileResult::KeptNoAnswer: return sfx::ReplaceAnswer::NoAnswer;
            default: return sfx::ReplaceAnswer::Keep;
        }
    };
    rules.write = [&](int fd, unsigned baseMode) {
        written = WriteFileData(file, fd, detail);
        if (written != FileResult::Extracted) return false;
        // Has to follow the data, since each write would set the modification time to now again.
        SetTimeAndMode(file, fd, baseMode, umask_);
        return true;
    };
    switch (sfx::ReplaceSafely(baseFd, baseText, file.filename ? file.filename : "", rules, detail)) {
        case sfx::PlaceResult::Written: return FileResult::Extracted;
        case sfx::PlaceResult::FolderEntry:
        case sfx::PlaceResult::UnsafeName: return FileResult::UnsafeName;
        case sfx::PlaceResult::NameTooLong: return FileResult::NameTooLong;
        case sfx::PlaceResult::CannotCreateFolder: return FileResult::CannotCreateFolder;
        case sfx::PlaceResult::CannotCreateFile: return FileResult::CannotCreateFile;
        case sfx::PlaceResult::Kept: return FileResult::NotOverwritten;
        case sfx::PlaceResult::KeptNoAnswer: return FileResult::KeptNoAnswer;
        case sfx::PlaceResult::WriteFailed: return FileResult::WriteFailed;
        // The write callback returned false, so the reason is the one it stored in written.
        case sfx::PlaceResult::NotWritten: break;
    }
    return written;
}

// One file's data from libmspack into fd.
FileResult TExtraction::WriteFileData(mscabd_file& file, int fd, std::string* detail) {
    // Opens the way for SysOpen to accept the output name; it is shut again as soon as the decoder
    // returns, so no later call can reach a descriptor that belongs to an earlier file.
    context_.outputFd = fd;
    context_.writeError = 0;
    context_.outputBytes = 0;
    const int error = decoder_->extract(decoder_, &file, kOutputName);
    context_.outputFd = -1;
    // A stop and the limit also reach libmspack as a failed write, so both are tested before
    // MSPACK_ERR_WRITE. In the other order they would be reported as a disk error, with writeError
    // still 0.
    if (context_.aborted) return FileResult::Aborted;
    if (context_.limitReached) {
        *detail = "output limit reached";
        return FileResult::WriteFailed;
    }
    if (error == MSPACK_ERR_WRITE) {
        *detail = platform::ErrorText(context_.writeError);
        return FileResult::WriteFailed;
    }
    if (error != MSPACK_ERR_OK) {
        *detail = MspackErrorText(error);
        return FileResult::BadData;
    }
    // Fewer bytes than the record says is a damaged file, whatever the
    // decoder thinks of it.
    if (context_.outputBytes != file.length) {
        *detail = MspackErrorText(MSPACK_ERR_DATAFORMAT);
        return FileResult::BadData;
    }
    return FileResult::Extracted;
}

// size bytes at at of the cabinet; false where the cabinet ends before.
bool ReadCabinetAt(const TContext& c, uint64_t at, uint8_t* buffer, size_t size) {
    // Compares by subtracting, after at is known to lie within the cabinet, because at + size
    // could wrap around for a large offset.
    if (at > c.placement.size || size > c.placement.size - at) return false;
    return platform::ReadFileAt(c.cabinetFd, buffer, size, static_cast<int64_t>(c.placement.offset + at)) ==
           static_cast<int64_t>(size);
}

// Each folder's data size as its blocks' headers give it, in the order of
// the folder records (libmspack's order too); none where a block lies past
// the cabinet's end or carries on in another cabinet.
std::vector<std::optional<uint64_t>> FolderSizes(const TContext& c, size_t folders) {
    using namespace cab::layout;
    // Every entry starts out unknown, so leaving early, here or in the loop, means "no size" for
    // the folders not reached, not a size of zero.
    std::vector<std::optional<uint64_t>> sizes(folders);
    uint8_t header[kHeaderSize + kHeaderReserveFieldsSize];
    if (!ReadCabinetAt(c, 0, header, sizeof header)) return sizes;
    uint64_t at = kHeaderSize;
    unsigned folderReserve = 0, dataReserve = 0;
    // When the flag is set, the folder records start further on, and each folder record and data
    // header is followed by its own reserved bytes. Those two lengths are needed for every step
    // below.
    if (Get16(header + kHeaderFlags) & kFlagReservePresent) {
        at += kHeaderReserveFieldsSize + Get16(header + kHeaderReserveHeader);
        folderReserve = header[kHeaderReserveFolder];
        dataReserve = header[kHeaderReserveData];
    }
    for (size_t k = 0; k < folders; ++k, at += kFolderSize + folderReserve) {
        uint8_t record[kFolderSize];
        if (!ReadCabinetAt(c, at, record, sizeof record)) break;
        uint64_t block = Get32(record + kFolderDataOffset);
        uint64_t total = 0;
        bool known = true;
        for (unsigned b = 0; b < Get16(record + kFolderBlockCount) && known; ++b) {
            uint8_t data[kDataHeaderSize];
            // A block recorded with no uncompressed bytes is one that continues in another
            // cabinet, so the folder's full size cannot be told from this one.
            known = ReadCabinetAt(c, block, data, sizeof data) && Get16(data + kDataUncompressedSize) != 0;
            if (!known) break;
            total += Get16(data + kDataUncompressedSize);
            // Only headers are read; the compressed data is stepped over. Two blocks that unpack
            // to 32768 and 1000 bytes make a total of 33768.
            block += kDataHeaderSize + dataReserve + Get16(data + kDataCompressedSize);
        }
        // The loop has checked that each header lies inside the cabinet, but not the data of the
        // last block; this does. Ending exactly at the cabinet's end is fine.
        if (known && block <= c.placement.size) sizes[k] = total;
    }
    return sizes;
}

// Files whose recorded size the records beside them contradict. In one
// folder each file's data ends where the next file's begins, the last one's
// where the folder's data ends: a file running past that, or one ending
// short of it, has a damaged size (an empty file standing at the end of a
// gap is the one whose size was lost).
std::set<const mscabd_file*> ContradictedSizes(const mscabd_cabinet& cab, const TContext& c) {
    std::vector<const mscabd_folder*> folders;
    for (const mscabd_folder* f = cab.folders; f; f = f->next) folders.push_back(f);
    const auto sizes = FolderSizes(c, folders.size());
    std::set<const mscabd_file*> damaged;
    for (size_t k = 0; k < folders.size(); ++k) {
        // Empty files are kept apart: they take no room, so they cannot take part in the chain of
        // ends and beginnings, but they may explain a gap in it.
        std::vector<const mscabd_file*> data, empty;
        for (const mscabd_file* f = cab.files; f; f = f->next)
            if (f->folder == folders[k]) (f->length > 0 ? data : empty).push_back(f);
        std::stable_sort(data.begin(), data.end(),
                         [](const mscabd_file* a, const mscabd_file* b) { return a->offset < b->offset; });
        for (size_t i = 0; i < data.size(); ++i) {
            // Files that start at the same offset share data, so the next beginning is the first
            // offset that differs.
            size_t j = i + 1;
            while (j < data.size() && data[j]->offset == data[i]->offset) ++j;
            std::optional<uint64_t> next = sizes[k];
            if (j < data.size()) next = data[j]->offset;
            // Last in a folder of unknown size: there is nothing to compare with, so the file is
            // not blamed.
            if (!next) continue;
            const uint64_t end = uint64_t{data[i]->offset} + data[i]->length;
            if (end == *next) continue;
            // If a file covers 0 to 100 and the next begins at 150, an empty file recorded at 100
            // is blamed for the gap, and without one the first file is. If the first file ran to
            // 200 instead, it would be blamed itself.
            const mscabd_file* blamed = data[i];
            if (end < *next)
                for (const mscabd_file* e : empty)
                    if (e->offset == end) blamed = e;
            damaged.insert(blamed);
        }
    }
    return damaged;
}

}  // namespace

// A file kept because the user said so is no failure, but one kept because no one could be asked
// is, so SummaryText lists it.
bool IsFailure(FileResult result) { return result != FileResult::Extracted && result != FileResult::NotOverwritten; }

std::string PrintableName(const std::string& name) {
    std::string text;
    for (char ch : name) {
        // Where char is signed, bytes from 0x80 up would be negative and pass for control
        // characters. As unsigned they are copied unchanged, which keeps UTF-8 names readable.
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x20 || c == 0x7F) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
            text += escaped;
        } else {
            text += static_cast<char>(c);
        }
    }
    return text;
}

namespace {

// The detail is added only to the results that can have a cause from the system or the decoder, as
// in "damaged data (out of memory)".
std::string ResultText(const TFileOutcome& o) {
    auto with = [&](const std::string& text) { return o.detail.empty() ? text : text + " (" + o.detail + ")"; };
    switch (o.result) {
        case FileResult::Extracted: return "extracted";
        case FileResult::NotOverwritten: return "existing file kept";
        case FileResult::KeptNoAnswer: return "existing file kept, no one to ask whether to overwrite it";
        case FileResult::UnsafeName: return "unsafe name, not extracted";
        case FileResult::NameTooLong: return "name too long";
        case FileResult::CannotCreateFolder: return with("cannot create its folder");
        case FileResult::CannotCreateFile: return with("cannot create the file");
        case FileResult::BadData: return with("damaged data");
        case FileResult::WriteFailed: return with("write failed");
        case FileResult::Aborted: return "stopped by the user";
    }
    return "not extracted";
}

}  // namespace

// Files kept by the user's choice appear in neither count. With five extracted, one kept and one
// damaged, the text says 5 extracted and 1 not extracted, followed by one line for the damaged
// file. Names go through PrintableName so that a line break in one cannot forge another line.
std::string SummaryText(const std::vector<TFileOutcome>& outcomes) {
    int done = 0;
    int failed = 0;
    std::string lines;
    for (const auto& o : outcomes) {
        if (o.result == FileResult::Extracted) {
            ++done;
        } else if (IsFailure(o.result)) {
            ++failed;
            lines += "\n" + PrintableName(o.name) + ": " + ResultText(o);
        }
    }
    std::string text = Format("%d file(s) extracted successfully", {done});
    if (failed > 0) text += "\n" + Format("%d file(s) not extracted:", {failed}) + lines;
    return text;
}

std::vector<TFileOutcome> ExtractCabinet(const std::string& path, const TCabPlacement& placement,
                                         const TExtractOptions& options, TCabSfxUi& ui) {
    platform::FdGuard cabinet(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (cabinet.Get() < 0) throw ECabSfxError("Cannot read '" + path + "': " + platform::ErrorText(errno));

    // Declared before the decoder and the open cabinet, because both call back into it.
    // Destruction runs in reverse: the cabinet is closed, then the decoder destroyed, and only
    // then do the context and the descriptor go.
    TContext context;
    context.sys = mspack_system{SysOpen,    SysClose, SysRead, SysWrite, SysSeek, SysTell,
                                SysMessage, SysAlloc, SysFree, SysCopy,  nullptr};
    context.cabinetFd = cabinet.Get();
    context.placement = placement;
    context.ui = &ui;
    context.outputLimit = options.outputLimit;

    std::unique_ptr<mscab_decompressor, void (*)(mscab_decompressor*)> decoder(
        mspack_create_cab_decompressor(&context.sys), mspack_destroy_cab_decompressor);
    if (!decoder) throw std::bad_alloc();
    mscab_decompressor* d = decoder.get();
    auto closeCabinet = [d](mscabd_cabinet* c) { d->close(d, c); };
    std::unique_ptr<mscabd_cabinet, decltype(closeCabinet)> cab(d->open(d, kCabinetName), closeCabinet);
    if (!cab) throw ECabSfxError("The cabinet in this program cannot be read: " + MspackErrorText(d->last_error(d)));

    std::string base = options.folder;
    struct stat st {};
    if (!base.empty() && ::stat(base.c_str(), &st) != 0) sfx::ForceFolders(base);
    // A single closing slash is dropped, but "/" itself stays, as it would otherwise turn into the
    // current folder.
    if (base.size() > 1 && base.back() == '/') base.pop_back();
    // The chosen folder itself may be a link: the user named it.
    platform::FdGuard baseFd(::open(base.empty() ? "." : base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (baseFd.Get() < 0)
        throw ECabSfxError("Cannot use the folder '" + PrintableName(base) + "': " + platform::ErrorText(errno));

    // umask gives the old value only while setting a new one, so it is set to zero and put back at
    // once.
    const mode_t umaskBits = ::umask(0);
    ::umask(umaskBits);
    TExtraction extraction(context, d, options, ui, umaskBits);
    // Worked out from the records before anything is decoded, so a file with a contradicted size
    // is never handed to the decoder and its target is not touched.
    const auto contradicted = ContradictedSizes(*cab, context);
    std::vector<TFileOutcome> outcomes;
    for (mscabd_file* file = cab->files; file; file = file->next) {
        // Starts as Aborted, so once a stop is seen the remaining files go through the loop
        // untouched and are each listed with that result.
        TFileOutcome outcome{file->filename ? file->filename : "", FileResult::Aborted};
        // Not asked again once a stop is known, whether it was seen here or by SysWrite in the
        // middle of a file.
        if (!context.aborted && ui.AbortRequested()) context.aborted = true;
        if (!context.aborted && contradicted.count(file) != 0) {
            outcome.result = FileResult::BadData;
            outcome.detail = MspackErrorText(MSPACK_ERR_DATAFORMAT);
        } else if (!context.aborted) {
            outcome.result = extraction.ExtractFile(*file, baseFd.Get(), base, &outcome.detail);
        }
        outcomes.push_back(std::move(outcome));
    }
    return outcomes;
}

}  // namespace qm::cabsfx
