/*
 * Decodes one run of folder blocks by letting libmspack extract a single file from a cabinet that
 * exists nowhere as a whole. DecodeWithMspack builds the cabinet's records in memory, and the
 * callbacks below present them and the source's own blocks as one readable file. What libmspack
 * extracts comes back through Write, which passes it to the sink. All callbacks share one
 * VirtualSystem, which therefore has to outlive the decompressor; its written count is both the
 * next sink offset and the final result.
 */
#include "cabengine/cab_mspack.h"

#include <mspack.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "cabengine/cab_records.h"

namespace qm::cab {

namespace {

constexpr const char* kCabinetName = "folder.cab";
constexpr const char* kOutputName = "folder.out";

// The made-up cabinet: head bytes in memory, then a stretch of the source.
struct VirtualSystem {
    mspack_system system;  // first, so that libmspack's pointer is ours
    CSource* source = nullptr;
    std::vector<uint8_t> head;
    uint64_t rangeStart = 0;
    uint64_t rangeLength = 0;
    const DataSink* sink = nullptr;
    const PollFunction* stop = nullptr;
    uint64_t limit = 0;
    uint64_t written = 0;
};

// Each open handle keeps its own position, while the data and the output count belong to the
// owner.
struct VirtualFile {
    VirtualSystem* owner = nullptr;
    bool output = false;
    uint64_t position = 0;
};

VirtualFile* FileOf(mspack_file* file) { return reinterpret_cast<VirtualFile*>(file); }

// Two names exist here: the cabinet, which opens for reading, and the output. Others get null,
// which libmspack takes as a failed open.
mspack_file* Open(mspack_system* self, const char* name, int mode) {
    auto* owner = reinterpret_cast<VirtualSystem*>(self);
    const bool output = std::strcmp(name, kOutputName) == 0;
    if (!output && (std::strcmp(name, kCabinetName) != 0 || mode != MSPACK_SYS_OPEN_READ)) return nullptr;
    auto* file = new (std::nothrow) VirtualFile{owner, output, 0};
    return reinterpret_cast<mspack_file*>(file);
}

void Close(mspack_file* file) { delete FileOf(file); }

// Serves a read that may straddle the two parts. With a head of 62 bytes, reading 100 bytes from
// position 0 copies 62 from the head and 38 from rangeStart on.
int Read(mspack_file* handle, void* buffer, int bytes) {
    VirtualFile* file = FileOf(handle);
    if (file->output || bytes < 0) return -1;
    VirtualSystem& v = *file->owner;
    const uint64_t total = v.head.size() + v.rangeLength;
    auto* out = static_cast<uint8_t*>(buffer);
    size_t done = 0;
    // The inner min keeps the subtraction from wrapping; at the end want is 0, and the returned 0
    // means end of file.
    const size_t want =
        static_cast<size_t>(std::min<uint64_t>(static_cast<uint64_t>(bytes), total - std::min(total, file->position)));
    while (done < want) {
        const uint64_t at = file->position;
        if (at < v.head.size()) {
            const size_t n = std::min(want - done, v.head.size() - static_cast<size_t>(at));
            std::memcpy(out + done, v.head.data() + at, n);
            done += n;
            file->position += n;
        } else {
            const size_t n = want - done;
            v.source->ReadAt(v.rangeStart + (at - v.head.size()), out + done, n);
            done += n;
            file->position += n;
        }
    }
    return static_cast<int>(done);
}

// Bytes beyond the limit are dropped yet reported as written, so libmspack sees no error. With
// limit 100 and 90 written, a piece of 32 gives the sink 10 and returns 32.
int Write(mspack_file* handle, void* buffer, int bytes) {
    VirtualFile* file = FileOf(handle);
    if (!file->output || bytes < 0) return -1;
    VirtualSystem& v = *file->owner;
    // Asked before anything is counted, so written still matches what was handed over when -1 ends
    // the extraction.
    if (v.stop != nullptr && *v.stop && (*v.stop)()) return -1;
    const uint64_t room = v.limit - std::min(v.limit, v.written);
    const size_t n = static_cast<size_t>(std::min<uint64_t>(room, static_cast<uint64_t>(bytes)));
    if (n > 0 && v.sink != nullptr && *v.sink) (*v.sink)(v.written, static_cast<const uint8_t*>(buffer), n);
    v.written += n;
    return bytes;
}

int Seek(mspack_file* handle, off_t offset, int mode) {
    VirtualFile* file = FileOf(handle);
    const int64_t total = static_cast<int64_t>(file->owner->head.size() + file->owner->rangeLength);
    int64_t to = offset;
    if (mode == MSPACK_SYS_SEEK_CUR) to += static_cast<int64_t>(file->position);
    if (mode == MSPACK_SYS_SEEK_END) to += total;
    if (to < 0 || to > total) return -1;
    file->position = static_cast<uint64_t>(to);
    return 0;
}

off_t Tell(mspack_file* handle) { return static_cast<off_t>(FileOf(handle)->position); }

void Message(mspack_file*, const char*, ...) {}

void* Alloc(mspack_system*, size_t bytes) { return std::malloc(bytes); }
void Free(void* p) { std::free(p); }
// libmspack passes the origin first, memmove the destination.
void Copy(void* from, void* to, size_t bytes) { std::memmove(to, from, bytes); }

}  // namespace

uint64_t DecodeWithMspack(CSource& source, const Folder& folder, const Segment& segment, uint64_t limit,
                          const DataSink& sink, const PollFunction& stop) {
    using namespace layout;
    // front() and back() below need at least one block.
    if (segment.blocks.empty() || limit == 0) return 0;
    VirtualSystem v;
    v.system = mspack_system{&Open, &Close, &Read, &Write, &Seek, &Tell, &Message, &Alloc, &Free, &Copy, nullptr};
    v.source = &source;
    v.sink = &sink;
    v.stop = &stop;
    v.limit = limit;
    const Block& last = segment.blocks.back();
    v.rangeStart = segment.blocks.front().position;
    // One stretch from the first block's header to the end of the last block's data, so the blocks
    // must adjoin in the source.
    v.rangeLength = last.position + kDataHeaderSize + folder.dataReserve + last.compressedSize - v.rangeStart;

    const bool reserve = folder.dataReserve != 0;
    const size_t headerSize = kHeaderSize + (reserve ? kHeaderReserveFieldsSize : 0);
    const size_t filesAt = headerSize + kFolderSize;
    // The 2 bytes hold the one-letter name and its NUL. Fields not set below stay 0, among them
    // the file's folder index and offset.
    v.head.assign(filesAt + kFileName + 2, 0);
    uint8_t* h = v.head.data();
    std::memcpy(h, kSignature, 4);
    Put32(h + kHeaderCabinetSize, static_cast<uint32_t>(v.head.size() + v.rangeLength));
    Put32(h + kHeaderFilesOffset, static_cast<uint32_t>(filesAt));
    h[kHeaderVersionMinor] = kVersionMinor;
    h[kHeaderVersionMajor] = kVersionMajor;
    Put16(h + kHeaderFolderCount, 1);
    Put16(h + kHeaderFileCount, 1);
    if (reserve) {
        Put16(h + kHeaderFlags, kFlagReservePresent);
        // Tells libmspack how many reserved bytes to skip in each block; the header's and folder's
        // own reserved sizes stay 0.
        h[kHeaderReserveData] = folder.dataReserve;
    }
    uint8_t* f = h + headerSize;
    // The blocks follow the head directly, at the position where Read switches to the source.
    Put32(f + kFolderDataOffset, static_cast<uint32_t>(v.head.size()));
    Put16(f + kFolderBlockCount, static_cast<uint16_t>(segment.blocks.size()));
    Put16(f + kFolderCompression, folder.compression);
    uint8_t* r = h + filesAt;
    Put32(r + kFileSize, static_cast<uint32_t>(std::min<uint64_t>(limit, UINT32_MAX)));
    r[kFileName] = 'x';

    mscab_decompressor* reader = mspack_create_cab_decompressor(&v.system);
    if (reader == nullptr) return 0;
    // With both repair modes off, extraction ends at an error instead of carrying on past damaged
    // data.
    reader->set_param(reader, MSCABD_PARAM_FIXMSZIP, 0);
    reader->set_param(reader, MSCABD_PARAM_SALVAGE, 0);
    if (mscabd_cabinet* cabinet = reader->open(reader, kCabinetName)) {
        // The status is not needed: written tells how far the decoding got.
        if (cabinet->files != nullptr) reader->extract(reader, cabinet->files, kOutputName);
        reader->close(reader, cabinet);
    }
    mspack_destroy_cab_decompressor(reader);
    return v.written;
}

}  // namespace qm::cab
