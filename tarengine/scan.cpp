// The scan that rebuilds a TAR archive.
#include "scan.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <optional>
#include <vector>

#include "exceptions.h"
#include "file64.h"
#include "file64_ex.h"
#include "messages.h"
#include "platform/os_file.h"
#include "progress_sink.h"
#include "signature.h"
#include "tar_header.h"

namespace qm::tar {
namespace {

// Copy buffer for entry data; with the source's two cache blocks this is
// all the memory a run holds, whatever the archive's size.
constexpr size_t kCopyBufferSize = 64 * 1024;
constexpr uint32_t kSourceCacheSize = 4096;

template <typename... Args>
std::string Format(const char* format, Args... args) {
    char line[128];
    std::snprintf(line, sizeof line, format, args...);
    return line;
}

std::string GeneralErrorText(const std::string& failure) {
    std::string text = text::kGeneralError;
    text.replace(text.find("%1"), 2, failure.substr(0, text::kMaxFailureText));
    return text;
}

// Distance from an entry's data to the next header, or nothing when none
// follows. This search cannot be stopped and reports nothing.
std::optional<uint64_t> NextHeaderDistance(CFile64Ex& source, const CSignatureList& signatures, uint64_t dataStart) {
    uint64_t next = dataStart;
    std::optional<uint64_t> distance;
    if (signatures.FindNext(source, next, nullptr, 0) >= 0) {
        distance = next >= dataStart + layout::kMagicOffset ? next - dataStart - layout::kMagicOffset : 0;
    }
    source.Seek(static_cast<int64_t>(dataStart), CFile64::begin);
    return distance;
}

// Bytes of the extension blocks that follow an old GNU sparse header
// before its data (they carry the rest of the map of stored parts). Each
// block says whether another follows; the chain ends at the source's end.
uint64_t SparseExtensionBytes(CFile64Ex& source, const TarHeader& header, uint64_t dataStart, uint64_t length) {
    uint64_t bytes = 0;
    uint8_t more = header.bytes[layout::kSparseIsExtended];
    while (more != 0 && dataStart + bytes + layout::kBlockSize <= length) {
        source.Seek(static_cast<int64_t>(dataStart + bytes + layout::kSparseExtensionIsExtended), CFile64::begin);
        if (source.Read(&more, 1) != 1) more = 0;
        bytes += layout::kBlockSize;
    }
    source.Seek(static_cast<int64_t>(dataStart), CFile64::begin);
    return bytes;
}

// The long name a long-name entry carries: its data up to the first NUL,
// read through buffer (a longer name is shown cut to the buffer's size).
std::string LongName(CFile64Ex& source, uint64_t dataStart, uint64_t size, std::vector<uint8_t>& buffer) {
    source.Seek(static_cast<int64_t>(dataStart), CFile64::begin);
    const size_t got = source.Read(buffer.data(), static_cast<size_t>(std::min<uint64_t>(size, buffer.size())));
    source.Seek(static_cast<int64_t>(dataStart), CFile64::begin);
    const char* text = reinterpret_cast<const char*>(buffer.data());
    return std::string(text, strnlen(text, got));
}

// Appends the header, size data bytes from the source at dataStart, and
// zeros up to the next block boundary. Bytes the source no longer has
// (it shrank during the run) are written as zeros so that the archive
// still holds what the header promises.
void WriteEntry(CFile64& destination, const TarHeader& header, const CEntryData& entry, std::vector<uint8_t>& buffer) {
    destination.Write(header.bytes.data(), header.bytes.size());
    // The data moves file to file inside the kernel as far as it can (a
    // third of a healthy archive's run otherwise goes to copying it through
    // memory); what is left, from a failing sector or the source's end on,
    // takes the reads below, which turn unreadable sectors into zeros.
    uint64_t left = entry.size;
    const int64_t moved = left == 0
                              ? 0
                              : platform::CopyFileRange(entry.file->GetHandle(), static_cast<int64_t>(entry.offset),
                                                        destination.GetHandle(), static_cast<size_t>(left));
    if (moved > 0) left -= static_cast<uint64_t>(moved);
    entry.file->Seek(static_cast<int64_t>(entry.offset + entry.size - left), CFile64::begin);
    while (left > 0) {
        size_t want = static_cast<size_t>(std::min<uint64_t>(left, buffer.size()));
        size_t got = entry.file->Read(buffer.data(), want);
        if (got < want) std::memset(buffer.data() + got, 0, want - got);
        destination.Write(buffer.data(), want);
        left -= want;
    }
    size_t padding = static_cast<size_t>((layout::kBlockSize - entry.size % layout::kBlockSize) % layout::kBlockSize);
    if (padding > 0) {
        std::memset(buffer.data(), 0, padding);
        destination.Write(buffer.data(), padding);
    }
    entry.file->Seek(static_cast<int64_t>(entry.offset), CFile64::begin);
}

}  // namespace

int ScanAndRebuild(const std::string& sourcePath, const std::string& destPath, CProgressSink& sink) {
    uint32_t found = 0;      // members found so far; numbers the entries from 1
    bool completed = false;  // the fixed archive got its end blocks and was closed
    try {
        CFile64Ex source(kSourceCacheSize);
        COutputFile64 destination;
        CSignatureList signatures;
        signatures.FromText(layout::kSignatureText);
        CEntryData entry;
        std::vector<uint8_t> buffer(kCopyBufferSize);

        sink.SendProgress(0);
        sink.Send(MSG_SOURCE, sourcePath);

        if (!source.Open(sourcePath, CFile64::modeRead | CFile64::shareDenyWrite | CFile64::typeBinary)) {
            sink.Send(MSG_ERROR, text::kCannotOpenSource);
        } else if (!destination.Create(destPath)) {
            // Also the answer when the destination is the source under any
            // name: the source is held with writers denied, so it is
            // refused before anything is truncated.
            sink.Send(MSG_ERROR, text::kCannotCreateDest);
            source.Close();
        } else {
            const uint64_t length = source.GetLength();
            source.Seek(0, CFile64::begin);
            uint64_t searchAt = 0;  // where the search for the next magic resumes
            for (const char* cell : text::kReportHeading) sink.Send(MSG_REPORT, cell);

            TarHeader header;
            std::string longName;  // from a long-name header, for the member that follows
            while (signatures.FindNext(source, searchAt, &sink, length) >= 0) {
                // Read the block around the magic; what lies before the
                // start or past the end of the source stays zero.
                header.Clear();
                if (searchAt >= layout::kMagicOffset) {
                    source.Seek(static_cast<int64_t>(searchAt - layout::kMagicOffset), CFile64::begin);
                    source.Read(header.bytes.data(), layout::kBlockSize);
                } else {
                    source.Seek(0, CFile64::begin);
                    source.Read(header.bytes.data() + layout::kMagicOffset - searchAt,
                                static_cast<size_t>(searchAt) + layout::kBytesAfterMagic);
                }
                // The entry's data starts right after its header block.
                const uint64_t dataStart = source.GetPosition();
                searchAt = dataStart;

                // Long-name and long-link headers travel with the member
                // they describe: copied as they stand, not reported apart.
                const uint8_t type = header.bytes[layout::kTypeflag];
                const bool carriesLongText = type == layout::kLongNameType || type == layout::kLongLinkType;
                const uint32_t number = carriesLongText ? found + 1 : ++found;
                const uint64_t extension =
                    type == layout::kSparseType ? SparseExtensionBytes(source, header, dataStart, length) : 0;
                const uint64_t storedStart = dataStart + extension;
                const TarHeader::Sized sized = header.Repair(
                    number, storedStart, length, [&] { return NextHeaderDistance(source, signatures, storedStart); });
                entry = CEntryData{&source, dataStart, extension + sized.size};

                if (carriesLongText) {
                    if (type == layout::kLongNameType) longName = LongName(source, dataStart, sized.size, buffer);
                    WriteEntry(destination, header, entry, buffer);
                } else {
                    const std::string name = longName.empty() ? header.Name() : longName;
                    longName.clear();
                    sink.Send(MSG_LOG, Format(text::kStartProcessing, found));
                    sink.Send(MSG_LOG, text::kCollectInformation);
                    sink.Send(MSG_LOG, text::kFileNamePrefix + name);
                    sink.Send(MSG_LOG, Format(text::kSize, sized.size));
                    if (sized.cutShort) sink.Send(MSG_LOG, Format(text::kCutShort, sized.size, sized.recorded));
                    WriteEntry(destination, header, entry, buffer);
                    sink.Send(MSG_LOG, Format(text::kFinishProcessing, found));
                    sink.Send(MSG_LOG, text::kSeparatorRequest);

                    sink.Send(MSG_REPORT, std::to_string(found));
                    sink.Send(MSG_REPORT, name);
                    sink.Send(MSG_REPORT, std::to_string(sized.size));
                }
                if (length != 0) sink.SendProgress(PercentOf(dataStart, length));
            }

            std::memset(buffer.data(), 0, 2 * layout::kBlockSize);
            destination.Write(buffer.data(), 2 * layout::kBlockSize);
            // Without a member the destination is left as it was.
            if (found > 0) destination.Commit();
            destination.Close();
            source.Close();
            completed = true;
        }
        // Leaving the block closes whatever is still open; after a failure
        // the unfinished archive is removed and the destination left as it
        // was.
    } catch (const CException& failure) {
        std::string message;
        failure.GetErrorMessage(message);
        sink.Send(MSG_ERROR, GeneralErrorText(message));
    } catch (const std::bad_alloc&) {
        sink.Send(MSG_ERROR, GeneralErrorText("Out of memory."));
    } catch (...) {
        sink.Send(MSG_ERROR, text::kUnknownError);
    }
    sink.SendProgress(100);
    // A run that failed part way left an archive without its end and
    // perhaps without the last entry's data: never report it as repaired.
    return found > 0 && completed ? 1 : 0;
}

}  // namespace qm::tar
