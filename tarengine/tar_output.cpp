// Writing the fixed archive.
#include "tarengine/tar_output.h"

#include <algorithm>
#include <cstring>

#include "platform/file_system.h"
#include "tarengine/file64.h"
#include "tarengine/file64_ex.h"
#include "tarengine/tar_header.h"
#include "tarengine/tar_layout.h"

namespace qm::tar {
namespace {

constexpr uint8_t kZeros[2 * layout::kBlockSize] = {};

// Zeros from the end of size data bytes up to the next block boundary.
void WritePadding(CFile64& destination, uint64_t size) {
    const size_t padding = static_cast<size_t>((layout::kBlockSize - size % layout::kBlockSize) % layout::kBlockSize);
    if (padding > 0) destination.Write(kZeros, padding);
}

}  // namespace

void WriteEntry(CFile64& destination, const TarHeader& header, const CEntryData& entry, std::vector<uint8_t>& buffer,
                std::string_view blocks) {
    // A member that fits in the buffer with its header and padding goes out
    // in one write: with many small members the system calls, not the
    // bytes, are the cost (three calls a member took three times as long).
    const uint64_t whole = header.bytes.size() + blocks.size() + layout::Padded(entry.size);
    if (whole <= buffer.size()) {
        uint8_t* out = buffer.data();
        std::memcpy(out, header.bytes.data(), header.bytes.size());
        out += header.bytes.size();
        if (!blocks.empty()) std::memcpy(out, blocks.data(), blocks.size());
        out += blocks.size();
        const size_t size = static_cast<size_t>(entry.size);
        entry.file->Seek(static_cast<int64_t>(entry.offset), CFile64::begin);
        const size_t got = size == 0 ? 0 : entry.file->Read(out, size);
        std::memset(out + got, 0, static_cast<size_t>(whole) - header.bytes.size() - blocks.size() - got);
        destination.Write(buffer.data(), static_cast<size_t>(whole));
        entry.file->Seek(static_cast<int64_t>(entry.offset), CFile64::begin);
        return;
    }
    destination.Write(header.bytes.data(), header.bytes.size());
    if (!blocks.empty()) destination.Write(blocks.data(), blocks.size());
    // The data moves file to file inside the kernel as far as it can (a
    // third of a healthy archive's run otherwise goes to copying it through
    // memory); what is left, from a failing sector or the source's end on,
    // takes the reads below, which turn unreadable sectors into zeros. Two
    // files of different file systems always copy through memory.
    uint64_t left = entry.size;
    if (left > 0) destination.WriteHeldBack();
    const int64_t moved =
        left == 0 || &entry.file->Files() != &destination.Files()
            ? 0
            : destination.Files().CopyRange(entry.file->GetHandle(), static_cast<int64_t>(entry.offset),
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
    WritePadding(destination, entry.size);
    entry.file->Seek(static_cast<int64_t>(entry.offset), CFile64::begin);
}

CBatchedOutput::CBatchedOutput(CFile64& file, size_t capacity)
    : CFile64(file.Files()), file_(file), capacity_(capacity), start_(file.GetLength()) {
    handle_ = file.GetHandle();  // for copies inside the kernel, which come after WriteHeldBack
    held_.reserve(capacity);
}

void CBatchedOutput::Write(const void* buffer, size_t count) {
    if (held_.size() + count > capacity_) WriteHeldBack();
    accepted_ += count;
    if (count >= capacity_) {
        held_.assign(static_cast<const uint8_t*>(buffer), static_cast<const uint8_t*>(buffer) + count);
        WriteHeldBack();
        return;
    }
    held_.insert(held_.end(), static_cast<const uint8_t*>(buffer), static_cast<const uint8_t*>(buffer) + count);
}

void CBatchedOutput::NoteWritten(uint64_t count) {
    file_.NoteWritten(count);
    accepted_ += count;
    written_ += count;
}

void CBatchedOutput::WriteHeldBack() {
    if (held_.empty()) return;
    try {
        file_.Write(held_.data(), held_.size());
    } catch (...) {
        // What reached the file before the failure.
        try {
            const uint64_t length = file_.GetLength();
            written_ = length > start_ ? std::min(length - start_, accepted_) : 0;
        } catch (...) {
        }
        held_.clear();
        throw;
    }
    written_ += held_.size();
    held_.clear();
    if (onWritten != nullptr) onWritten(context);
}

void WriteHeld(CFile64& destination, const TarHeader& header, const std::string& data) {
    // As one write when small, as the extended headers of a pax archive
    // are: one before nearly every member.
    uint8_t whole[8 * layout::kBlockSize];
    const uint64_t size = header.bytes.size() + layout::Padded(data.size());
    if (size <= sizeof whole) {
        std::memcpy(whole, header.bytes.data(), header.bytes.size());
        std::memcpy(whole + header.bytes.size(), data.data(), data.size());
        std::memset(whole + header.bytes.size() + data.size(), 0, size - header.bytes.size() - data.size());
        destination.Write(whole, size);
        return;
    }
    destination.Write(header.bytes.data(), header.bytes.size());
    destination.Write(data.data(), data.size());
    WritePadding(destination, data.size());
}

void WriteEndBlocks(CFile64& destination) { destination.Write(kZeros, sizeof kZeros); }

}  // namespace qm::tar
