// The scan that rebuilds a TAR archive.
#include "tarengine/scan.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <optional>
#include <vector>

#include "platform/os_file.h"
#include "platform/text_format.h"
#include "qm/progress_sink.h"
#include "tarengine/exceptions.h"
#include "tarengine/file64.h"
#include "tarengine/file64_ex.h"
#include "tarengine/messages.h"
#include "tarengine/pax_records.h"
#include "tarengine/percent_tracker.h"
#include "tarengine/signature.h"
#include "tarengine/tar_header.h"

namespace qm::tar {
namespace {

// Copy buffer for entry data; with the source's two cache blocks this is
// all the memory a run holds, whatever the archive's size.
constexpr size_t kCopyBufferSize = 64 * 1024;
constexpr uint32_t kSourceCacheSize = 4096;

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
    if (moved > 0) {
        left -= static_cast<uint64_t>(moved);
        destination.NoteWritten(static_cast<uint64_t>(moved));
    }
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

// Extended header data larger than this is copied as it stands and its
// records are not read: real ones hold a few names and numbers.
constexpr uint64_t kMaxExtendedData = 1024 * 1024;

// Appends a header and its data held in memory, padded to a block.
void WriteHeld(CFile64& destination, const TarHeader& header, const std::string& data) {
    destination.Write(header.bytes.data(), header.bytes.size());
    destination.Write(data.data(), data.size());
    static constexpr uint8_t kZeros[layout::kBlockSize] = {};
    destination.Write(kZeros, (layout::kBlockSize - data.size() % layout::kBlockSize) % layout::kBlockSize);
}

// size bytes of the source at dataStart; unreadable or missing bytes are
// zeros, as when an entry is copied.
std::string ReadData(CFile64Ex& source, uint64_t dataStart, size_t size) {
    std::string data(size, '\0');
    source.Seek(static_cast<int64_t>(dataStart), CFile64::begin);
    source.Read(data.data(), size);
    source.Seek(static_cast<int64_t>(dataStart), CFile64::begin);
    return data;
}

// A pax 'x' header waits for the member it describes: its path and size
// records settle that member's name and data, and when the data has to be
// cut its size record is rewritten to match, so that readers that honour
// it stop where the data does; name records spoilt by a NUL byte are
// dropped. Otherwise it is written byte for byte.
struct HeldExtended {
    bool held = false;
    TarHeader header;
    std::string data;
    PaxRecords records;

    void Write(CFile64& destination) {
        if (held) WriteHeld(destination, header, data);
        held = false;
    }
};

// The POSIX headers of a source in which no GNU header was found, counted
// by a silent search, so that the log can point to the option that
// repairs them.
uint32_t CountPosixHeaders(CFile64Ex& source) {
    CSignatureList posix;
    posix.FromText(layout::kPosixSignatureText);
    uint32_t count = 0;
    for (uint64_t at = 0; posix.FindNext(source, at, nullptr, 0) >= 0; ++at) ++count;
    return count;
}

}  // namespace

int ScanAndRebuild(const std::string& sourcePath, const std::string& destPath, CProgressSink& sink,
                   const ScanOptions& options) {
    uint32_t found = 0;      // members found so far; numbers the entries from 1
    bool completed = false;  // the fixed archive got its end blocks and was closed
    try {
        CFile64Ex source(kSourceCacheSize);
        COutputFile64 destination;
        CSignatureList signatures;
        signatures.FromText(options.posix ? std::string(layout::kSignatureText) + " " + layout::kPosixSignatureText
                                          : std::string(layout::kSignatureText));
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
            std::string longName;   // from a long-name header, for the member that follows
            HeldExtended extended;  // a pax header waiting for its member
            int kind;               // which signature was found
            while ((kind = signatures.FindNext(source, searchAt, &sink, length)) >= 0) {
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

                // Long-name, long-link and pax headers travel with the
                // member they describe: copied as they stand (a pax size
                // record aside), not reported apart.
                const bool posix = kind == layout::kPosixSignatureIndex;
                const uint8_t type = header.bytes[layout::kTypeflag];
                const bool carriesLongText = type == layout::kLongNameType || type == layout::kLongLinkType;
                const bool paxHeader = posix && (layout::IsPaxNextType(type) || type == layout::kPaxGlobalType);
                const bool describesNext = carriesLongText || paxHeader;
                const uint32_t number = describesNext ? found + 1 : ++found;
                const uint64_t extension =
                    type == layout::kSparseType && !posix ? SparseExtensionBytes(source, header, dataStart, length) : 0;
                const uint64_t storedStart = dataStart + extension;
                TarHeader::Rules rules{.posix = posix, .extendedSize = std::nullopt};
                if (!describesNext && extended.held) rules.extendedSize = extended.records.size;
                const TarHeader::Sized sized = header.Repair(
                    number, storedStart, length, [&] { return NextHeaderDistance(source, signatures, storedStart); },
                    rules);
                entry = CEntryData{&source, dataStart, extension + sized.size};

                if (paxHeader) {
                    // One whose member was lost goes out as it stands.
                    extended.Write(destination);
                    if (sized.size > kMaxExtendedData) {
                        WriteEntry(destination, header, entry, buffer);
                    } else if (type == layout::kPaxGlobalType) {
                        // Kept for the readers, which apply it to every
                        // later member as they see fit; its records are
                        // not taken for any one member.
                        WriteHeld(destination, header, ReadData(source, dataStart, static_cast<size_t>(sized.size)));
                    } else {
                        extended.header = header;
                        extended.data = ReadData(source, dataStart, static_cast<size_t>(sized.size));
                        extended.records = ReadPaxRecords(extended.data);
                        extended.held = true;
                    }
                } else if (carriesLongText) {
                    if (type == layout::kLongNameType) longName = LongName(source, dataStart, sized.size, buffer);
                    WriteEntry(destination, header, entry, buffer);
                } else {
                    std::string name = !longName.empty() ? longName : posix ? header.PosixName() : header.Name();
                    if (extended.held) {
                        const PaxRecords& records = extended.records;
                        if (records.sparseName) {
                            name = *records.sparseName;
                        } else if (records.path) {
                            name = *records.path;
                        }
                        // Readers would take a spoilt name as cut or empty:
                        // they get the header's name, as the log does.
                        const bool cut = records.size && *records.size != sized.size;
                        if (records.nulName) extended.data = WithoutNulNames(extended.data);
                        if (cut) extended.data = WithPaxSize(extended.data, sized.size);
                        if (records.nulName || cut) extended.header.SetSize(extended.data.size());
                        extended.Write(destination);
                    }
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
            extended.Write(destination);

            if (found == 0 && !options.posix && !sink.Stopped()) {
                if (const uint32_t posixHeaders = CountPosixHeaders(source); posixHeaders > 0) {
                    sink.Send(MSG_LOG, Format(text::kOnlyPosixHeaders, posixHeaders));
                    sink.Send(MSG_LOG, text::kPosixOptionHint);
                }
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
