#include "cabengine/cab_writer.h"

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <new>
#include <utility>

#include "cabengine/cab_folder.h"
#include "cabengine/cab_records.h"
#include "cabengine/exceptions.h"
#include "platform/os_file.h"

namespace qm::cab {

void ThrowOsError(const std::string& what, int osError) {
    throw CCabException(what + ": " + platform::ErrorText(osError));
}

namespace {

using namespace layout;

// Reserved bytes the output has and the source does not give: zeros (a
// block's or folder's area holds at most 255).
constexpr uint8_t kNoReserve[255] = {};

// The most data moved between two questions whether to stop.
constexpr size_t kPollBytes = 64 * 1024;

// Keeps track of the output's length; every write is checked.
class COutput {
public:
    COutput(platform::FileSystem& files, int handle, const PollFunction& stop)
        : files_(files), handle_(handle), stop_(stop) {}
    // Ends the write when the run is to stop.
    void Poll() const {
        if (stop_ && stop_()) throw CWriteStopped();
    }
    void Write(const void* data, size_t size) {
        if (size == 0) return;
        const int64_t done = files_.Write(handle_, data, size);
        if (done != static_cast<int64_t>(size))
            ThrowOsError("Cannot write the fixed cabinet", done < 0 ? errno : ENOSPC);
        position_ += size;
    }
    // size bytes of the source at from, moved inside the kernel where it
    // can: only between two files of one file system.
    void CopyFrom(CSource& source, uint64_t from, uint64_t size) {
        uint64_t left = size;
        while (left > 0 && &source.Files() == &files_) {
            Poll();
            const int64_t moved = files_.CopyRange(source.Handle(), static_cast<int64_t>(from + size - left), handle_,
                                                   static_cast<size_t>(std::min<uint64_t>(left, kPollBytes)));
            if (moved <= 0) break;
            left -= static_cast<uint64_t>(moved);
            position_ += static_cast<uint64_t>(moved);
        }
        std::vector<uint8_t> buffer(kPollBytes);
        while (left > 0) {
            Poll();
            const size_t n = static_cast<size_t>(std::min<uint64_t>(left, buffer.size()));
            source.ReadAt(from + size - left, buffer.data(), n);
            Write(buffer.data(), n);
            left -= n;
        }
    }
    void Patch(uint64_t at, const void* data, size_t size) {
        if (files_.Seek(handle_, static_cast<int64_t>(at), SEEK_SET) < 0) ThrowOsError("Cannot seek", errno);
        const int64_t done = files_.Write(handle_, data, size);
        if (done != static_cast<int64_t>(size))
            ThrowOsError("Cannot write the fixed cabinet", done < 0 ? errno : ENOSPC);
        if (files_.Seek(handle_, static_cast<int64_t>(position_), SEEK_SET) < 0) ThrowOsError("Cannot seek", errno);
    }
    uint64_t Position() const { return position_; }

private:
    platform::FileSystem& files_;
    int handle_;
    const PollFunction& stop_;
    uint64_t position_ = 0;
};

// Rebuilt blocks are deflated for speed: the data that must be encoded
// again is mostly what the source encoded, and zlib falls back to a stored
// block by itself where deflating would not shrink it.
constexpr int kRebuildLevel = 1;

// Gathers a rebuilt folder's data into 32 KiB blocks, each an MSZIP block
// of its own (no reference to the blocks before it).
class CBlockWriter {
public:
    CBlockWriter(COutput& output, uint8_t reserve) : output_(output), reserve_(reserve) {
        std::memset(&stream_, 0, sizeof stream_);
        if (deflateInit2(&stream_, kRebuildLevel, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
            throw std::bad_alloc();
        pending_.reserve(kMaxUncompressedBlock);
        packed_.resize(kDataHeaderSize + 2 + deflateBound(&stream_, kMaxUncompressedBlock));
    }
    ~CBlockWriter() { deflateEnd(&stream_); }
    CBlockWriter(const CBlockWriter&) = delete;
    CBlockWriter& operator=(const CBlockWriter&) = delete;

    void Add(const uint8_t* data, size_t size) {
        while (size > 0) {
            const size_t n = std::min(size, kMaxUncompressedBlock - pending_.size());
            pending_.insert(pending_.end(), data, data + n);
            data += n;
            size -= n;
            if (pending_.size() == kMaxUncompressedBlock) Flush();
        }
    }
    void AddZeros(uint64_t size) {
        static const uint8_t kZeros[4096] = {};
        while (size > 0) {
            const size_t n = static_cast<size_t>(std::min<uint64_t>(size, sizeof kZeros));
            Add(kZeros, n);
            size -= n;
        }
    }
    void Flush() {
        if (pending_.empty()) return;
        output_.Poll();
        deflateReset(&stream_);
        uint8_t* header = packed_.data();
        uint8_t* body = header + kDataHeaderSize;
        std::memcpy(body, kMszipSignature, 2);
        stream_.next_in = pending_.data();
        stream_.avail_in = static_cast<uInt>(pending_.size());
        stream_.next_out = body + 2;
        stream_.avail_out = static_cast<uInt>(packed_.size() - kDataHeaderSize - 2);
        if (deflate(&stream_, Z_FINISH) != Z_STREAM_END) throw CCabException("The compressor failed.");
        const size_t compressed = 2 + stream_.total_out;
        Put16(header + kDataCompressedSize, static_cast<uint16_t>(compressed));
        Put16(header + kDataUncompressedSize, static_cast<uint16_t>(pending_.size()));
        Put32(header + kDataChecksum, BlockChecksum(header, body, compressed));
        // The reserved bytes, which the checksum does not cover, are zeros.
        output_.Write(header, kDataHeaderSize);
        output_.Write(kNoReserve, reserve_);
        output_.Write(body, compressed);
        pending_.clear();
        ++blocks_;
    }
    uint32_t Blocks() const { return blocks_; }
    // Data gathered for the next block.
    size_t Pending() const { return pending_.size(); }

private:
    COutput& output_;
    const uint8_t reserve_;  // bytes reserved in each block
    z_stream stream_;
    std::vector<uint8_t> pending_;
    std::vector<uint8_t> packed_;
    uint32_t blocks_ = 0;
};

// Whether a rebuilt folder keeps the source's layout (MSZIP only: its
// blocks are worth keeping, and decoding them twice is what costs).
bool KeepsLayout(const PlannedFolder& folder) {
    return !folder.copy && folder.source != nullptr && folder.source->Method() == kCompressionMszip;
}

// Where a folder's files end in its data.
uint64_t FilesEnd(const PlannedFolder& folder) {
    uint64_t end = 0;
    for (const PlannedFile& file : folder.files)
        if (file.size > 0) end = std::max<uint64_t>(end, file.sourceOffset + file.size);
    return end;
}

// Format notes: an MSZIP block is a Deflate stream of its own, but it may
// copy from the 32 KiB of data before it, and readers (7-Zip among them)
// take every block but a folder's last to hold 32 KiB. So a rebuilt MSZIP
// folder keeps the source folder's layout: each file at its own offset, and
// what is lost in between (a block that failed, the files of no record)
// written as zeros, so that the source's blocks stand where they stood and
// every output block but the last still holds 32 KiB. A source block is
// then copied as it stands when it passed its checks whole, reads the same
// again, lies within the files' data and starts a block of the output, and
// its dictionary holds: the 32 KiB before it are the source's data (no
// zeros written for lost data among them), or it refers to none of them
// (it decodes alone, as a block after a lost one often does). Everything
// else is decoded and encoded again. A folder cut short or with files
// dropped from its middle keeps all its blocks but those the damage made.
// The blocks written.
uint32_t WriteKeptLayout(COutput& output, CSource& source, const PlannedFolder& folder, uint8_t outputReserve,
                         const PollFunction& stop) {
    const Folder& from = *folder.source;
    const uint64_t end = FilesEnd(folder);
    // The source block whose data starts at offset, or null: the decoder
    // hands the blocks over in the segments' order, so a cursor finds them.
    size_t si = 0, bi = 0;
    uint64_t at = from.segments.empty() ? 0 : from.segments.front().start;
    auto blockAt = [&](uint64_t offset) -> std::pair<const Segment*, const Block*> {
        while (si < from.segments.size()) {
            const Segment& segment = from.segments[si];
            if (bi == segment.blocks.size()) {
                if (++si < from.segments.size()) at = from.segments[si].start;
                bi = 0;
                continue;
            }
            if (at > offset) break;
            const Block& block = segment.blocks[bi++];
            const uint64_t start = at;
            at += block.uncompressedSize;
            if (start == offset) return {&segment, &block};
        }
        return {nullptr, nullptr};
    };
    const uint8_t reserve = from.dataReserve;
    const uint8_t keptReserve = std::min(reserve, outputReserve);
    CBlockWriter writer(output, outputReserve);
    std::vector<uint8_t> raw(kDataHeaderSize + 255 + kMaxCompressedBlock);
    uint32_t copied = 0;
    uint64_t cursor = 0;     // the output's data stands up to here
    uint64_t cleanFrom = 0;  // no zeros for lost data from here on
    bool done = false;       // the files' data is all written
    // The block whose data starts at offset, copied when it may be; false
    // when it is to be encoded again.
    auto copy = [&](uint64_t offset, size_t size) {
        const auto [segment, b] = blockAt(offset);
        if (b == nullptr || writer.Pending() != 0 || offset + size > end) return false;
        if (b->partial || size != b->uncompressedSize ||
            std::any_of(segment->unverified.begin(), segment->unverified.end(),
                        [&](const auto& stretch) { return stretch.first < offset + size && stretch.second > offset; }))
            return false;
        // Read as the walk reads a block: its header, then its data.
        uint8_t* head = raw.data();
        uint8_t* data = head + kDataHeaderSize + reserve;
        if (source.ReadAt(b->position, head, kDataHeaderSize + reserve) != kDataHeaderSize + reserve ||
            source.ReadAt(b->position + kDataHeaderSize + reserve, data, b->compressedSize) != b->compressedSize)
            return false;
        const uint32_t checksum = Get32(head + kDataChecksum);
        if (Get16(head + kDataCompressedSize) != b->compressedSize ||
            Get16(head + kDataUncompressedSize) != b->uncompressedSize ||
            (checksum != 0 && BlockChecksum(head, data, b->compressedSize) != checksum))
            return false;
        const bool dictionaryHolds = offset - cleanFrom >= kMaxUncompressedBlock || cleanFrom == 0;
        if (!dictionaryHolds && !MszipDecodesAlone(data, b->compressedSize, b->uncompressedSize)) return false;
        // The reserved bytes are fitted to the output's size; the checksum
        // does not cover them, so the block stays valid.
        output.Poll();
        output.Write(head, kDataHeaderSize + keptReserve);
        output.Write(kNoReserve, outputReserve - keptReserve);
        output.Write(data, b->compressedSize);
        ++copied;
        return true;
    };
    auto zeros = [&](uint64_t to) {
        if (to <= cursor) return;
        writer.AddZeros(to - cursor);
        cursor = to;
        cleanFrom = to;
    };
    const bool whole = DecodeSegments(
        source, from,
        [&](uint64_t offset, const uint8_t* data, size_t size) {
            if (offset >= end) {
                done = true;
                return;
            }
            zeros(offset);
            if (offset < cursor) return;  // a segment placed over data already written
            if (!copy(offset, size)) writer.Add(data, static_cast<size_t>(std::min<uint64_t>(size, end - offset)));
            cursor = std::min<uint64_t>(offset + size, end);
        },
        [&] { return done || (stop && stop()); });
    if (!whole && !done) throw CWriteStopped();
    zeros(end);
    writer.Flush();
    return copied + writer.Blocks();
}

// The fixed part, the name and its terminating zero. Plan charges the same amount for each file.
size_t FileRecordSize(const PlannedFile& file) { return kFileName + file.record.name.size() + 1; }

}  // namespace

CCabOutput::~CCabOutput() {
    if (inPlace_) Discard();
}

bool CCabOutput::Open(const std::string& destination) {
    if (!atomic_.Open(destination)) return false;
    handle_ = atomic_.Handle();
    return true;
}

bool CCabOutput::Commit() {
    if (!inPlace_) return atomic_.Commit();
    const bool closed = files_.Close(handle_);
    handle_ = -1;
    return closed;
}

void CCabOutput::Discard() {
    if (!inPlace_) {
        atomic_.Discard();
        return;
    }
    if (handle_ < 0) return;
    files_.Truncate(handle_, 0);
    files_.Close(handle_);
    handle_ = -1;
}

uint64_t FoldersAt(const KeptHeader& header) {
    return kHeaderSize + (header.reservePresent ? kHeaderReserveFieldsSize + header.headerReserve.size() : 0);
}

uint64_t RecordBytes(const KeptHeader& header, const std::vector<PlannedFolder>& folders) {
    uint64_t bytes = FoldersAt(header) + folders.size() * (kFolderSize + header.folderReserve);
    for (const PlannedFolder& folder : folders)
        for (const PlannedFile& file : folder.files) bytes += FileRecordSize(file);
    return bytes;
}

void CopyCabinet(CSource& source, int handle, uint64_t from, uint64_t size, const PollFunction& stop,
                 platform::FileSystem& files) {
    COutput output(files, handle, stop);
    output.CopyFrom(source, from, size);
}

void WriteCabinet(CSource& source, int handle, const KeptHeader& header, std::vector<PlannedFolder>& folders,
                  const std::function<void(unsigned percent)>& progress, const PollFunction& stop,
                  platform::FileSystem& files) {
    COutput output(files, handle, stop);
    size_t fileCount = 0;
    for (PlannedFolder& folder : folders) {
        fileCount += folder.files.size();
        // Offsets in the output folder: the source's for a copied one,
        // one after the other for a rebuilt one.
        uint64_t next = 0;
        const bool kept = KeepsLayout(folder);
        const uint64_t end = kept ? FilesEnd(folder) : 0;
        for (PlannedFile& file : folder.files) {
            // An empty file past the data would have an offset readers refuse.
            file.offset = static_cast<uint32_t>(folder.copy ? file.sourceOffset
                                                : kept      ? std::min<uint64_t>(file.sourceOffset, end)
                                                            : next);
            next += file.size;
        }
    }
    const uint64_t recordBytes = RecordBytes(header, folders);
    const size_t foldersAt = static_cast<size_t>(FoldersAt(header));
    const size_t folderRecord = kFolderSize + header.folderReserve;
    std::vector<uint8_t> records(static_cast<size_t>(recordBytes), 0);
    uint8_t* h = records.data();
    std::memcpy(h, kSignature, 4);
    Put32(h + kHeaderFilesOffset, static_cast<uint32_t>(foldersAt + folders.size() * folderRecord));
    h[kHeaderVersionMinor] = kVersionMinor;
    h[kHeaderVersionMajor] = kVersionMajor;
    Put16(h + kHeaderFolderCount, static_cast<uint16_t>(folders.size()));
    Put16(h + kHeaderFileCount, static_cast<uint16_t>(fileCount));
    Put16(h + kHeaderSetId, header.setId);
    if (header.reservePresent) {
        Put16(h + kHeaderFlags, kFlagReservePresent);
        Put16(h + kHeaderReserveHeader, static_cast<uint16_t>(header.headerReserve.size()));
        h[kHeaderReserveFolder] = header.folderReserve;
        h[kHeaderReserveData] = header.dataReserve;
        std::copy(header.headerReserve.begin(), header.headerReserve.end(), h + kHeaderSize + kHeaderReserveFieldsSize);
    }
    size_t at = foldersAt;
    for (const PlannedFolder& folder : folders) {
        const uint16_t compression = folder.copy ? folder.source->compression : kCompressionMszip;
        Put16(h + at + kFolderCompression, compression);
        // A folder's reserved bytes as the source has them (zeros where the
        // source has fewer, or none).
        if (folder.source != nullptr)
            std::copy_n(folder.source->reserve.begin(),
                        std::min<size_t>(folder.source->reserve.size(), header.folderReserve), h + at + kFolderSize);
        at += folderRecord;
    }
    for (size_t i = 0; i < folders.size(); ++i) {
        for (const PlannedFile& file : folders[i].files) {
            uint8_t* r = h + at;
            Put32(r + kFileSize, file.size);
            Put32(r + kFileFolderOffset, file.offset);
            Put16(r + kFileFolder, static_cast<uint16_t>(i));
            Put16(r + kFileDate, file.record.date);
            Put16(r + kFileTime, file.record.time);
            Put16(r + kFileAttributes, file.record.attributes);
            std::memcpy(r + kFileName, file.record.name.data(), file.record.name.size());
            at += FileRecordSize(file);
        }
    }
    output.Write(records.data(), records.size());

    for (size_t i = 0; i < folders.size(); ++i) {
        if (progress) progress(static_cast<unsigned>(i * 100 / folders.size()));
        PlannedFolder& folder = folders[i];
        const uint64_t start = output.Position();
        uint32_t blocks = 0;
        if (folder.copy && folder.source->segments.empty()) {
            // A folder of empty files only: no blocks.
        } else if (folder.copy) {
            const Segment& segment = folder.source->segments.front();
            const uint8_t reserve = folder.source->dataReserve;
            if (reserve == header.dataReserve) {
                const Block& last = segment.blocks.back();
                const uint64_t from = segment.blocks.front().position;
                output.CopyFrom(source, from, last.position + kDataHeaderSize + reserve + last.compressedSize - from);
            } else {
                // The reserved bytes are fitted to the output's size; the
                // checksum does not cover them, so each block stays valid.
                const uint8_t kept = std::min(reserve, header.dataReserve);
                for (const Block& block : segment.blocks) {
                    output.CopyFrom(source, block.position, kDataHeaderSize + kept);
                    output.Write(kNoReserve, header.dataReserve - kept);
                    output.CopyFrom(source, block.position + kDataHeaderSize + reserve, block.compressedSize);
                }
            }
            blocks = static_cast<uint32_t>(segment.blocks.size());
        } else if (KeepsLayout(folder)) {
            blocks = WriteKeptLayout(output, source, folder, header.dataReserve, stop);
        } else if (folder.source != nullptr) {
            CBlockWriter writer(output, header.dataReserve);
            std::vector<uint64_t> done(folder.files.size(), 0);
            size_t k = 0;
            // Asked once a block, each at most 32 KiB decoded and encoded.
            const bool whole = DecodeSegments(
                source, *folder.source,
                [&](uint64_t offset, const uint8_t* data, size_t size) {
                    const uint64_t end = offset + size;
                    while (k < folder.files.size()) {
                        const PlannedFile& file = folder.files[k];
                        if (done[k] == file.size) {
                            ++k;
                            continue;
                        }
                        const uint64_t want = file.sourceOffset + done[k];
                        if (want >= end) break;
                        if (want < offset) {
                            // Data the walk found but this pass did not get.
                            const uint64_t zeros = std::min<uint64_t>(offset - want, file.size - done[k]);
                            writer.AddZeros(zeros);
                            done[k] += zeros;
                            continue;
                        }
                        const uint64_t n = std::min<uint64_t>(file.sourceOffset + file.size, end) - want;
                        writer.Add(data + (want - offset), static_cast<size_t>(n));
                        done[k] += n;
                    }
                },
                stop);
            if (!whole) throw CWriteStopped();
            for (size_t j = 0; j < folder.files.size(); ++j) writer.AddZeros(folder.files[j].size - done[j]);
            writer.Flush();
            blocks = writer.Blocks();
        }
        uint8_t record[kFolderSize - 2];
        Put32(record + kFolderDataOffset, static_cast<uint32_t>(start));
        Put16(record + kFolderBlockCount, static_cast<uint16_t>(blocks));
        output.Patch(foldersAt + i * folderRecord, record, sizeof record);
    }
    uint8_t size[4];
    Put32(size, static_cast<uint32_t>(output.Position()));
    output.Patch(kHeaderCabinetSize, size, sizeof size);
    if (progress) progress(100);
}

}  // namespace qm::cab
