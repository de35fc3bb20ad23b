// Stub and paddings of self-extracting output.
//
// Format notes (PE image end). The MS-DOS header's 32-bit value at offset
// 60 points at the "PE\0\0" signature, which the 20-byte COFF file header
// follows. An image with a COFF symbol table ends after that table (18
// bytes per symbol) and the string table behind it, whose first 4 bytes
// give its size. Otherwise the image ends after the furthest section's raw
// data; the 40-byte section headers follow the optional header.
#include "zipengine/exe_stub.h"

#include <algorithm>

#include "platform/errors.h"
#include "platform/os_file.h"
#include "platform/resources.h"
#include "platform/text_format.h"
#include "zipengine/central_output.h"
#include "zipengine/decoder.h"
#include "zipengine/fbstream64.h"
#include "zipengine/messages.h"
#include "zipengine/repair_zip.h"
#include "zipengine/zip_layout.h"

namespace qm::zip {
namespace {

namespace pe {
constexpr int32_t kDosHeaderSize = 64;
constexpr size_t kNewHeaderOffset = 60;  // in the MS-DOS header: position of the PE signature
constexpr int32_t kSignatureSize = 4;    // "PE\0\0"
constexpr int32_t kCoffHeaderSize = 20;
// In the COFF file header (after the signature).
constexpr size_t kNumberOfSections = 2;
constexpr size_t kPointerToSymbolTable = 8;
constexpr size_t kNumberOfSymbols = 12;
constexpr size_t kSizeOfOptionalHeader = 16;
constexpr uint32_t kSymbolSize = 18;
constexpr int32_t kSectionHeaderSize = 40;
// In a section header.
constexpr size_t kSizeOfRawData = 16;
constexpr size_t kPointerToRawData = 20;
}  // namespace pe

// A read that comes short is an error for the image-end reading.
void ReadExactly(TStream64& s, void* buffer, int32_t count) {
    if (s.Read(buffer, count) != count) throw EStreamError(text::kStreamRead);
}

int64_t ImageEnd(TStream64& source) {
    uint8_t dos[pe::kDosHeaderSize];
    SetPosition(source, 0);
    ReadExactly(source, dos, sizeof dos);
    const int64_t sigPos = GetU32(dos + pe::kNewHeaderOffset);
    uint8_t head[pe::kSignatureSize + pe::kCoffHeaderSize];
    SetPosition(source, sigPos);
    ReadExactly(source, head, sizeof head);
    if (!(head[0] == 'P' && head[1] == 'E' && head[2] == 0 && head[3] == 0)) throw EStreamError(text::kNoPeSignature);
    const uint8_t* coff = head + pe::kSignatureSize;

    const uint32_t symbols = GetU32(coff + pe::kNumberOfSymbols);
    if (symbols != 0) {
        // 32-bit arithmetic, as the header's fields are.
        const uint32_t end = GetU32(coff + pe::kPointerToSymbolTable) + symbols * pe::kSymbolSize;
        uint32_t stringTableSize = 0;
        try {
            uint8_t size[4];
            SetPosition(source, end);
            if (source.Read(size, sizeof size) == sizeof size) stringTableSize = GetU32(size);
        } catch (const EAppError&) {
            stringTableSize = 0;
        }
        return int64_t{end} + stringTableSize;
    }

    const int64_t table = sigPos + pe::kSignatureSize + pe::kCoffHeaderSize + GetU16(coff + pe::kSizeOfOptionalHeader);
    int64_t end = table;
    SetPosition(source, table);
    for (unsigned i = 0, n = GetU16(coff + pe::kNumberOfSections); i < n; ++i) {
        uint8_t section[pe::kSectionHeaderSize];
        ReadExactly(source, section, sizeof section);
        end = std::max(end, int64_t{GetU32(section + pe::kPointerToRawData)} + GetU32(section + pe::kSizeOfRawData));
    }
    return end;
}

}  // namespace

int64_t GetPEImageEnd(TStream64& source) {
    const int64_t saved = GetPosition(source);
    int64_t result = GetSize(source);
    try {
        result = ImageEnd(source);
    } catch (const EAppError&) {
        // No PE file, or headers cut short: the whole source is the image.
    }
    SetPosition(source, saved);
    return result;
}

bool AddExeStub(TStream64& source, const std::string& sourcePath, TStream64& output, int64_t headerStart,
                const RepairOptions& setting, RepairHost& host) {
    if (!setting.FVNStub && HasExeExtension(sourcePath) && headerStart > 0) {
        bool copied = true;
        try {
            SetPosition(source, 0);
            // CopyStreamBytes takes 32-bit counts.
            for (int64_t left = headerStart; left > 0 && copied;) {
                const uint32_t part = static_cast<uint32_t>(std::min<int64_t>(left, int64_t{1} << 30));
                copied = CopyStreamBytes(source, output, part);
                left -= part;
            }
        } catch (...) {
            SetPosition(source, headerStart + 4);
            throw;
        }
        SetPosition(source, headerStart + 4);
        host.AddLogLine(copied ? text::kStubAdded : text::kStubFailed);
        return false;
    }
    const auto stub = platform::LoadResource(kSfxResourceType, kSfxResourceId);
    WriteAll(output, stub.data(), stub.size());
    if (auto* file = dynamic_cast<THandleStream64*>(&output)) platform::MakeExecutable(file->Handle());
    host.AddLogLine(text::kStubAdded);
    return true;
}

void TStubCoverage::Note(const TLocalEntry& entry) {
    if (!armed_) return;
    std::string reason;
    const unsigned version = entry.VersionNeeded & 0xFFu;
    if (!IsDecodableMethod(entry.Method))
        reason = MethodText(entry.Method);
    else if (version > ExtractableVersion(entry.Method))
        reason = Format(text::kStubReasonVersion, {version / 10, version % 10});
    else if (!ExtractableSizes(entry.Method, entry.CompressedSize, entry.UncompressedSize))
        reason = text::kStubReasonSize;
    else
        return;
    if (count_++ < kNamesLogged) lines_.push_back(Format(text::kStubCannotExtractEntry, {entry.NameText(), reason}));
}

void TStubCoverage::Warn(RepairHost& host) const {
    if (count_ == 0) return;
    host.AddLogLine(Format(text::kStubCannotExtract, {count_}));
    for (const std::string& line : lines_) host.AddLogLine(line);
    if (count_ > lines_.size()) host.AddLogLine(Format(text::kStubCannotExtractMore, {count_ - lines_.size()}));
}

void AddPaddings(TStream64& source, const std::string& sourcePath, TStream64& output,
                 const std::string& destinationPath, const RepairOptions& setting, RepairHost& host) {
    if (!setting.AddPadding || !HasExeExtension(sourcePath) || !HasExeExtension(destinationPath)) return;
    const int64_t imageEnd = GetPEImageEnd(source);
    const int64_t position = GetPosition(output);
    if (position >= imageEnd) return;
    const bool written = WriteZeroBytes(output, static_cast<uint64_t>(imageEnd - position));
    host.AddLogLine(written ? text::kPaddingsAdded : text::kPaddingsFailed);
}

}  // namespace qm::zip
