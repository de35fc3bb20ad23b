#include "zipengine/central_output.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "platform/errors.h"
#include "zipengine/extra_field.h"
#include "zipengine/field_bytes.h"
#include "zipengine/messages.h"

namespace qm::zip {

namespace {
constexpr uint32_t kMax32 = 0xFFFFFFFFu;
constexpr uint32_t kMaxEntries16 = 0xFFFFu;
constexpr size_t kMaxExtra = 0xFFFFu;

// The extra field with a ZIP64 block of the given values in place of any
// the entry brought along (and of a damaged tail that would hide it); no
// block when there are no values. The block goes where the field's first
// one stood when inPlace (a central record kept as its writer laid it out),
// else last. Should the field then outgrow its 16-bit length, the other
// blocks give way: without the sizes the entry could not be read at all.
std::vector<uint8_t> WithZip64Block(const std::vector<uint8_t>& extra, const std::vector<uint64_t>& values,
                                    bool inPlace = false) {
    if (values.empty()) return WithoutZip64Blocks(extra, false);
    const std::vector<uint8_t> block = Zip64Block(values);
    std::vector<uint8_t> out;
    bool placed = false;
    WalkExtraBlocks(extra.data(), extra.size(), Overrun::Stop, [&](const TExtraBlock& b) {
        if (b.id != kZip64ExtraId) {
            out.insert(out.end(), b.data - extrablock::kHeaderSize, b.data + b.size);
        } else if (inPlace && !placed) {
            out.insert(out.end(), block.begin(), block.end());
            placed = true;
        }
    });
    if (!placed) out.insert(out.end(), block.begin(), block.end());
    if (out.size() > kMaxExtra) return block;
    return out;
}

// A reader needs at least version 4.5 for ZIP64 records.
uint16_t VersionNeededFor(const TLocalEntry& entry, bool zip64) {
    return zip64 && entry.VersionNeeded < kZip64Version ? kZip64Version : entry.VersionNeeded;
}
}  // namespace

void WriteAll(TStream64& output, const void* data, size_t size) {
    const auto* p = static_cast<const uint8_t*>(data);
    while (size > 0) {
        int32_t chunk = static_cast<int32_t>(std::min<size_t>(size, 1u << 30));
        int32_t n = output.Write(p, chunk);
        if (n != chunk) throw EWriteFailed(text::kCannotWriteOutput);
        p += n;
        size -= static_cast<size_t>(n);
    }
}

namespace {
constexpr size_t kKeptRecordBuffer = 64 * 1024;

// A header's fixed part, name, extra field and comment in one write: an
// archive of many small entries otherwise spends much of its time in tiny
// writes. The bytes are gathered in record, the writer's buffer kept for
// its next record, so that a record costs no allocation.
void WriteRecord(TStream64& output, std::vector<uint8_t>& record, const uint8_t* head, size_t headSize,
                 const std::vector<uint8_t>& name, const std::vector<uint8_t>& extra,
                 const std::vector<uint8_t>& comment = {}) {
    record.clear();
    record.insert(record.end(), head, head + headSize);
    record.insert(record.end(), name.begin(), name.end());
    record.insert(record.end(), extra.begin(), extra.end());
    record.insert(record.end(), comment.begin(), comment.end());
    WriteAll(output, record.data(), record.size());
    // A record with an unusually long field does not keep its size.
    if (record.capacity() > kKeptRecordBuffer) std::vector<uint8_t>().swap(record);
}
}  // namespace

// A ZIP64 entry (from a ZIP64 source, or with a size past 32 bits) carries
// all ones in both size fields and both 64-bit sizes in its ZIP64 block, as
// the local header of such an entry must.
void WriteLocalHeader(TStream64& output, const TLocalEntry& entry, TZipScratch& scratch) {
    const bool zip64 = entry.NeedsZip64();
    const std::vector<uint8_t>& extra =
        zip64 ? WithZip64Block(entry.Extra, {entry.UncompressedSize, entry.CompressedSize}) : entry.Extra;
    uint8_t head[local::kSignatureSize + local::kFixedSize];
    PutU32(head, kLocalHeaderSig);
    uint8_t fixed[local::kFixedSize];
    entry.WriteFixed(fixed);
    PutU16(fixed + local::kVersionNeeded, VersionNeededFor(entry, zip64));
    PutU16(fixed + local::kExtraLength, static_cast<uint16_t>(extra.size()));
    std::memcpy(head + local::kSignatureSize, fixed, sizeof fixed);
    WriteRecord(output, scratch.record, head, sizeof head, entry.Name, extra);
}

void WriteDataDescriptor(TStream64& output, const TLocalEntry& entry) {
    if (!(entry.Flags & kFlagDataDescriptor)) return;
    if (entry.NeedsZip64()) {
        uint8_t dd[kDataDescriptor64Size];
        PutU32(dd + descriptor64::kCrc32, entry.Crc32);
        PutU64(dd + descriptor64::kCompressedSize, entry.CompressedSize);
        PutU64(dd + descriptor64::kUncompressedSize, entry.UncompressedSize);
        WriteAll(output, dd, sizeof dd);
        return;
    }
    uint8_t dd[kDataDescriptorSize];
    PutU32(dd + descriptor::kCrc32, entry.Crc32);
    PutU32(dd + descriptor::kCompressedSize, static_cast<uint32_t>(entry.CompressedSize));
    PutU32(dd + descriptor::kUncompressedSize, static_cast<uint32_t>(entry.UncompressedSize));
    WriteAll(output, dd, sizeof dd);
}

bool IsTextByExtension(const std::vector<uint8_t>& name) {
    size_t dot = std::string::npos;
    for (size_t i = name.size(); i-- > 0;) {
        uint8_t c = name[i];
        if (c == '\\' || c == ':') return false;
        if (c == '.') {
            dot = i;
            break;
        }
    }
    if (dot == std::string::npos || name.size() - dot != 4) return false;
    char ext[4];
    for (int k = 0; k < 4; ++k) ext[k] = static_cast<char>(std::toupper(name[dot + static_cast<size_t>(k)]));
    return std::memcmp(ext, ".TXT", 4) == 0 || std::memcmp(ext, ".ASC", 4) == 0;
}

namespace {
// The first block is small, so that an archive of a few entries stays
// small; the others are large blocks.
constexpr size_t kFirstWrittenBlock = 256 * 1024;
constexpr size_t kWrittenBlock = platform::TLargeBlock::kPiece;

// The fixed-size part of a written entry: every field of TLocalEntry the
// central record needs, then the name, extra field and comment, or
// (inSource) their places in the source. Packed narrow, in 60 bytes, when
// sizes and offset fit 32 bits and the fields' sizes 16 (nearly every
// entry), else in 80; the first byte tells which.
struct PackedHead {
    uint8_t narrow, zip64, hasCentral, inSource, hasCentralExtra, centralZip64Marks;
    uint64_t compressedSize, uncompressedSize, localHeaderOffset;
    uint32_t crc32, externalAttributes, nameSize, extraSize, commentSize, centralExtraSize;
    uint32_t listed;  // the entry's ListedIndex, when it has one
    uint16_t versionNeeded, flags, method, modTime, modDate, versionMadeBy, nameLength, extraLength;
    uint16_t centralVersionNeeded, internalAttributes;
};
struct NarrowHead {
    uint8_t narrow, zip64, hasCentral, inSource, hasCentralExtra, centralZip64Marks;
    uint32_t compressedSize, uncompressedSize, localHeaderOffset;
    uint32_t crc32, externalAttributes, listed;
    uint16_t nameSize, extraSize, commentSize, centralExtraSize;
    uint16_t versionNeeded, flags, method, modTime, modDate, versionMadeBy, nameLength, extraLength;
    uint16_t centralVersionNeeded, internalAttributes;
};
static_assert(sizeof(NarrowHead) == 60);

// The head at p; returns the bytes it takes.
size_t LoadHead(const uint8_t* p, PackedHead& head) {
    if (p[0] == 0) {
        std::memcpy(&head, p, sizeof head);
        return sizeof head;
    }
    NarrowHead n;
    std::memcpy(&n, p, sizeof n);
    head = PackedHead{n.narrow,
                      n.zip64,
                      n.hasCentral,
                      n.inSource,
                      n.hasCentralExtra,
                      n.centralZip64Marks,
                      n.compressedSize,
                      n.uncompressedSize,
                      n.localHeaderOffset,
                      n.crc32,
                      n.externalAttributes,
                      n.nameSize,
                      n.extraSize,
                      n.commentSize,
                      n.centralExtraSize,
                      n.listed,
                      n.versionNeeded,
                      n.flags,
                      n.method,
                      n.modTime,
                      n.modDate,
                      n.versionMadeBy,
                      n.nameLength,
                      n.extraLength,
                      n.centralVersionNeeded,
                      n.internalAttributes};
    return sizeof n;
}

// Stores head at out (room for a PackedHead), narrow where it fits;
// returns the bytes it takes.
size_t StoreHead(const PackedHead& head, uint8_t* out) {
    constexpr uint64_t kMax16 = 0xFFFFu;
    const bool fits = head.compressedSize <= kMax32 && head.uncompressedSize <= kMax32 &&
                      head.localHeaderOffset <= kMax32 && head.nameSize <= kMax16 && head.extraSize <= kMax16 &&
                      head.commentSize <= kMax16 && head.centralExtraSize <= kMax16;
    if (!fits) {
        PackedHead wide = head;
        wide.narrow = 0;
        std::memcpy(out, &wide, sizeof wide);
        return sizeof wide;
    }
    const NarrowHead n{1,
                       head.zip64,
                       head.hasCentral,
                       head.inSource,
                       head.hasCentralExtra,
                       head.centralZip64Marks,
                       static_cast<uint32_t>(head.compressedSize),
                       static_cast<uint32_t>(head.uncompressedSize),
                       static_cast<uint32_t>(head.localHeaderOffset),
                       head.crc32,
                       head.externalAttributes,
                       head.listed,
                       static_cast<uint16_t>(head.nameSize),
                       static_cast<uint16_t>(head.extraSize),
                       static_cast<uint16_t>(head.commentSize),
                       static_cast<uint16_t>(head.centralExtraSize),
                       head.versionNeeded,
                       head.flags,
                       head.method,
                       head.modTime,
                       head.modDate,
                       head.versionMadeBy,
                       head.nameLength,
                       head.extraLength,
                       head.centralVersionNeeded,
                       head.internalAttributes};
    std::memcpy(out, &n, sizeof n);
    return sizeof n;
}

struct FieldPlaces {
    int64_t name, extra, comment, centralExtra;
};

// The bytes an entry whose head takes headBytes takes in the packed blocks.
size_t PackedSize(const PackedHead& head, size_t headBytes) {
    return headBytes + (head.inSource
                            ? sizeof(FieldPlaces)
                            : size_t{head.nameSize} + head.extraSize + head.commentSize + head.centralExtraSize);
}

bool FieldsInSource(const TLocalEntry& entry) {
    return (entry.Name.empty() || entry.NameAt >= 0) && (entry.Extra.empty() || entry.ExtraAt >= 0) &&
           (entry.Comment.empty() || entry.CommentAt >= 0) && (entry.CentralExtra.empty() || entry.CentralExtraAt >= 0);
}
}  // namespace

void TWrittenEntryList::Append(const TLocalEntry& entry) {
    const size_t fields = entry.Name.size() + entry.Extra.size() + entry.Comment.size() + entry.CentralExtra.size();
    const bool inSource =
        source_ != nullptr && KeepsFieldsInSource(fieldBytes_, count_, fields) && FieldsInSource(entry);
    const size_t need = sizeof(PackedHead) + (inSource ? sizeof(FieldPlaces) : fields);
    if (blocks_.empty() || blocks_.back().memory.Size() - blocks_.back().used < need) {
        const size_t size = std::max(blocks_.empty() ? kFirstWrittenBlock : kWrittenBlock, need);
        blocks_.push_back(TBlock{platform::TLargeBlock(size), 0});
    }
    TBlock& b = blocks_.back();
    // Where each entry lies, once every one so far is listed but not in
    // the directory's order: the directory may then follow the source's.
    // While they come in order nothing is kept, the blocks are walked
    // when the order first breaks.
    if (entry.ListedIndex < 0) {
        if (unlisted_++ == 0) std::vector<TListedPlace>().swap(places_);
    } else if (unlisted_ == 0) {
        if (entry.ListedIndex <= lastListed_ && listedInOrder_) {
            listedInOrder_ = false;
            PlaceEntriesSoFar();
        }
        lastListed_ = entry.ListedIndex;
        if (!listedInOrder_)
            places_.push_back(
                {entry.ListedIndex, static_cast<uint32_t>(blocks_.size() - 1), static_cast<uint32_t>(b.used)});
    }
    auto put = [&b](const void* data, size_t size) {
        if (size != 0) std::memcpy(b.memory.Data() + b.used, data, size);
        b.used += size;
    };
    PackedHead head{};
    head.compressedSize = entry.CompressedSize;
    head.uncompressedSize = entry.UncompressedSize;
    head.localHeaderOffset = entry.LocalHeaderOffset;
    head.crc32 = entry.Crc32;
    head.externalAttributes = entry.ExternalAttributes;
    head.nameSize = static_cast<uint32_t>(entry.Name.size());
    head.extraSize = static_cast<uint32_t>(entry.Extra.size());
    head.commentSize = static_cast<uint32_t>(entry.Comment.size());
    head.centralExtraSize = static_cast<uint32_t>(entry.CentralExtra.size());
    head.versionNeeded = entry.VersionNeeded;
    head.flags = entry.Flags;
    head.method = entry.Method;
    head.modTime = entry.ModTime;
    head.modDate = entry.ModDate;
    head.versionMadeBy = entry.VersionMadeBy;
    head.centralVersionNeeded = entry.CentralVersionNeeded;
    head.internalAttributes = entry.InternalAttributes;
    head.nameLength = entry.NameLength;
    head.extraLength = entry.ExtraLength;
    head.zip64 = entry.Zip64 ? 1 : 0;
    head.hasCentral = entry.HasCentral ? 1 : 0;
    head.inSource = inSource ? 1 : 0;
    head.hasCentralExtra = entry.HasCentralExtra ? 1 : 0;
    head.centralZip64Marks = entry.CentralZip64Marks;
    head.listed = static_cast<uint32_t>(std::max<int64_t>(entry.ListedIndex, 0));
    uint8_t stored[sizeof head];
    put(stored, StoreHead(head, stored));
    if (inSource) {
        const FieldPlaces places{entry.NameAt, entry.ExtraAt, entry.CommentAt, entry.CentralExtraAt};
        put(&places, sizeof places);
    } else {
        put(entry.Name.data(), entry.Name.size());
        put(entry.Extra.data(), entry.Extra.size());
        put(entry.Comment.data(), entry.Comment.size());
        put(entry.CentralExtra.data(), entry.CentralExtra.size());
        fieldBytes_ += fields;
    }
    ++count_;
}

void TWrittenEntryList::Clear() {
    blocks_.clear();
    count_ = readBlock_ = readOffset_ = fieldBytes_ = unlisted_ = nextListed_ = 0;
    listedInOrder_ = true;
    lastListed_ = -1;
    places_.clear();
}

void TWrittenEntryList::PlaceEntriesSoFar() {
    places_.reserve(count_ + 1);
    for (size_t block = 0; block < blocks_.size(); ++block)
        for (size_t offset = 0; offset < blocks_[block].used;) {
            PackedHead head;
            const size_t headBytes = LoadHead(blocks_[block].memory.Data() + offset, head);
            places_.push_back({head.listed, static_cast<uint32_t>(block), static_cast<uint32_t>(offset)});
            offset += PackedSize(head, headBytes);
        }
}

bool TWrittenEntryList::TakeNextListed(TLocalEntry& entry) {
    if (nextListed_ == 0)
        std::sort(places_.begin(), places_.end(),
                  [](const TListedPlace& a, const TListedPlace& b) { return a.listed < b.listed; });
    if (nextListed_ >= places_.size()) return false;
    const TListedPlace& p = places_[nextListed_++];
    ReadAt(p.block, p.offset, entry);
    return true;
}

bool TWrittenEntryList::TakeNext(TLocalEntry& entry) {
    while (readBlock_ < blocks_.size() && readOffset_ >= blocks_[readBlock_].used) {
        blocks_[readBlock_] = TBlock{};  // read through: released
        ++readBlock_;
        readOffset_ = 0;
    }
    if (readBlock_ >= blocks_.size()) return false;
    readOffset_ += ReadAt(readBlock_, readOffset_, entry);
    return true;
}

size_t TWrittenEntryList::ReadAt(size_t block, size_t offset, TLocalEntry& entry) {
    const uint8_t* p = blocks_[block].memory.Data() + offset;
    PackedHead head;
    const size_t headBytes = LoadHead(p, head);
    entry.CompressedSize = head.compressedSize;
    entry.UncompressedSize = head.uncompressedSize;
    entry.LocalHeaderOffset = head.localHeaderOffset;
    entry.Crc32 = head.crc32;
    entry.ExternalAttributes = head.externalAttributes;
    entry.VersionNeeded = head.versionNeeded;
    entry.Flags = head.flags;
    entry.Method = head.method;
    entry.ModTime = head.modTime;
    entry.ModDate = head.modDate;
    entry.VersionMadeBy = head.versionMadeBy;
    entry.CentralVersionNeeded = head.centralVersionNeeded;
    entry.InternalAttributes = head.internalAttributes;
    entry.HasCentralExtra = head.hasCentralExtra != 0;
    entry.CentralZip64Marks = head.centralZip64Marks;
    entry.NameLength = head.nameLength;
    entry.ExtraLength = head.extraLength;
    entry.Zip64 = head.zip64 != 0;
    entry.HasCentral = head.hasCentral != 0;
    p += headBytes;
    if (head.inSource) {
        FieldPlaces places;
        std::memcpy(&places, p, sizeof places);
        auto reread = [this](std::vector<uint8_t>& field, int64_t at, size_t size) {
            field.resize(size);
            ReadFieldBytes(*source_, at, size, field.data());
        };
        reread(entry.Name, places.name, head.nameSize);
        reread(entry.Extra, places.extra, head.extraSize);
        reread(entry.Comment, places.comment, head.commentSize);
        reread(entry.CentralExtra, places.centralExtra, head.centralExtraSize);
        return PackedSize(head, headBytes);
    }
    entry.Name.assign(p, p + head.nameSize);
    p += head.nameSize;
    entry.Extra.assign(p, p + head.extraSize);
    p += head.extraSize;
    entry.Comment.assign(p, p + head.commentSize);
    p += head.commentSize;
    entry.CentralExtra.assign(p, p + head.centralExtraSize);
    return PackedSize(head, headBytes);
}

namespace {
// What a central record says beyond the local header's fixed part.
struct TCentralFields {
    uint16_t versionNeeded, internalAttributes;
    uint32_t compressedSize, uncompressedSize, localHeaderOffset;  // all ones: in the ZIP64 block
    std::vector<uint8_t> extra;
};

TCentralFields CentralFieldsOf(const TLocalEntry& entry, const RepairOptions& setting) {
    // An entry matched to the source's central record keeps what that
    // record says: the system that made it (how readers take its name and
    // attributes), its attributes (the text flag, permissions, symbolic
    // links), its extra field (times and owners the local one may lack),
    // its version needed and its comment. Otherwise nothing is known of
    // them: made on MS-DOS, no attributes, the local extra field, no
    // comment.
    const bool keepExtra = entry.HasCentral && entry.HasCentralExtra;
    const std::vector<uint8_t>& base = keepExtra ? entry.CentralExtra : entry.Extra;
    const uint8_t marked = keepExtra ? entry.CentralZip64Marks : 0;
    // The ZIP64 block holds the values that do not fit their classic field
    // and those the source's record put there, in the block's order, with
    // the output's values: offsets and sizes are this archive's own.
    std::vector<uint64_t> wide;
    auto field32 = [&wide](uint64_t v, bool inBlock) {
        if (!inBlock && v < kMax32) return static_cast<uint32_t>(v);
        wide.push_back(v);
        return kMax32;
    };
    TCentralFields out{};
    out.uncompressedSize = field32(entry.UncompressedSize, (marked & kZip64MarkUncompressed) != 0);
    out.compressedSize = field32(entry.CompressedSize, (marked & kZip64MarkCompressed) != 0);
    out.localHeaderOffset = field32(entry.LocalHeaderOffset, (marked & kZip64MarkOffset) != 0);
    // A kept field loses a ZIP64 block only when it had one: its other
    // blocks stay as they were written.
    const uint8_t* block = nullptr;
    size_t blockSize = 0;
    const bool zip64Source = keepExtra ? FindZip64Block(base, block, blockSize) : entry.Zip64;
    out.extra = zip64Source || !wide.empty() ? WithZip64Block(base, wide, keepExtra) : base;
    // The source record's version stands when it is no more than the
    // local header's, which the scan has checked against what the entry
    // uses (a damaged record must not make readers refuse the entry);
    // unless this archive's own values need the ZIP64 block it lacks. A
    // block only copied from the source (a writer that marks small sizes,
    // stating 1.0 beside it) keeps its version.
    const bool valuesNeedZip64 =
        entry.UncompressedSize >= kMax32 || entry.CompressedSize >= kMax32 || entry.LocalHeaderOffset >= kMax32;
    uint16_t version = VersionNeededFor(entry, entry.NeedsZip64() || !wide.empty());
    const unsigned stated = entry.CentralVersionNeeded & 0xFFu;
    if (entry.HasCentral && stated <= (entry.VersionNeeded & 0xFFu))
        version = valuesNeedZip64 && stated < kZip64Version
                      ? static_cast<uint16_t>((entry.CentralVersionNeeded & 0xFF00u) | kZip64Version)
                      : entry.CentralVersionNeeded;
    out.versionNeeded = version;
    const uint16_t textFlag = setting.ChkText && IsTextByExtension(entry.Name) ? 1 : 0;
    out.internalAttributes = static_cast<uint16_t>((entry.HasCentral ? entry.InternalAttributes : 0) | textFlag);
    return out;
}
}  // namespace

namespace {
// The central records of the entries `next` hands out in order, while no
// stop is requested, and the end records with the archive comment.
template <typename Next>
void WriteDirectoryOf(TStream64& output, Next next, const RepairOptions& setting, RepairHost& host, OnStop onStop,
                      const std::vector<uint8_t>& archiveComment) {
    const uint64_t dirOffset = static_cast<uint64_t>(GetPosition(output));
    uint64_t written = 0;
    TLocalEntry taken;
    std::vector<uint8_t> record;  // the directory's records, one after the other
    for (;;) {
        if (onStop == OnStop::EndsDirectory && host.AbortRequested()) break;
        if (!next(taken)) break;
        const TLocalEntry* entry = &taken;
        const TCentralFields fields = CentralFieldsOf(*entry, setting);
        uint8_t head[central::kSignatureSize + central::kFixedSize] = {};
        PutU32(head, kCentralHeaderSig);
        uint8_t* f = head + central::kSignatureSize;
        uint8_t fixed[local::kFixedSize];
        entry->WriteFixed(fixed);
        // The local fixed part (version needed .. extra length) is the same
        // 26 bytes at central offsets 2..27; the central record then takes
        // its own version, sizes and extra field length.
        std::memcpy(f + central::kVersionNeeded, fixed, local::kFixedSize);
        PutU16(f + central::kVersionNeeded, fields.versionNeeded);
        PutU32(f + central::kCompressedSize, fields.compressedSize);
        PutU32(f + central::kUncompressedSize, fields.uncompressedSize);
        PutU16(f + central::kExtraLength, static_cast<uint16_t>(fields.extra.size()));
        static const std::vector<uint8_t> kNoComment;
        const std::vector<uint8_t>& comment = entry->HasCentral ? entry->Comment : kNoComment;
        PutU16(f + central::kVersionMadeBy, entry->HasCentral ? entry->VersionMadeBy : entry->VersionNeeded);
        PutU16(f + central::kCommentLength, static_cast<uint16_t>(comment.size()));
        PutU16(f + central::kDiskNumberStart, 0);
        PutU16(f + central::kInternalAttributes, fields.internalAttributes);
        PutU32(f + central::kExternalAttributes, entry->HasCentral ? entry->ExternalAttributes : 0);
        PutU32(f + central::kLocalHeaderOffset, fields.localHeaderOffset);
        const std::vector<uint8_t>& extra = fields.extra;
        WriteRecord(output, record, head, sizeof head, entry->Name, extra, comment);
        ++written;
    }
    const uint64_t dirEnd = static_cast<uint64_t>(GetPosition(output));
    const uint64_t dirSize = dirEnd - dirOffset;
    const bool zip64 = written > kMaxEntries16 || dirOffset >= kMax32 || dirSize >= kMax32;
    if (zip64) {
        // The end record and its locator in one write; disk numbers stay 0.
        uint8_t z[zip64end::kSize + zip64locator::kSize] = {};
        PutU32(z, kZip64EndSig);
        PutU64(z + zip64end::kRecordSize, zip64end::kSize - zip64end::kUncountedSize);
        PutU16(z + zip64end::kVersionMadeBy, kZip64Version);
        PutU16(z + zip64end::kVersionNeeded, kZip64Version);
        PutU64(z + zip64end::kEntriesOnDisk, written);
        PutU64(z + zip64end::kEntriesTotal, written);
        PutU64(z + zip64end::kCentralSize, dirSize);
        PutU64(z + zip64end::kCentralOffset, dirOffset);
        uint8_t* loc = z + zip64end::kSize;
        PutU32(loc, kZip64LocatorSig);
        PutU64(loc + zip64locator::kEndOffset, dirEnd);  // the end record starts where the directory ends
        PutU32(loc + zip64locator::kTotalDisks, 1);
        WriteAll(output, z, sizeof z);
    }
    uint8_t end[eocd::kSize] = {};
    PutU32(end, kEndOfCentralSig);
    uint16_t count16 = written > kMaxEntries16 ? kMaxEntries16 : static_cast<uint16_t>(written);
    PutU16(end + eocd::kEntriesOnDisk, count16);
    PutU16(end + eocd::kEntriesTotal, count16);
    PutU32(end + eocd::kCentralSize, dirSize >= kMax32 ? kMax32 : static_cast<uint32_t>(dirSize));
    PutU32(end + eocd::kCentralOffset, dirOffset >= kMax32 ? kMax32 : static_cast<uint32_t>(dirOffset));
    const size_t commentSize = std::min<size_t>(archiveComment.size(), kMaxEntries16);
    PutU16(end + eocd::kCommentLength, static_cast<uint16_t>(commentSize));
    WriteRecord(output, record, end, sizeof end, {}, {},
                std::vector<uint8_t>(archiveComment.begin(), archiveComment.begin() + static_cast<long>(commentSize)));
}
}  // namespace

void WriteCentralDirectory(TStream64& output, TLocalEntryList& entries, const RepairOptions& setting, RepairHost& host,
                           OnStop onStop, const std::vector<uint8_t>& archiveComment) {
    // Each entry is released once its record is written.
    size_t i = 0;
    auto next = [&](TLocalEntry& out) {
        for (; i < entries.size(); ++i) {
            if (!entries[i]) continue;
            out = std::move(*entries[i]);
            entries[i++].reset();
            return true;
        }
        return false;
    };
    WriteDirectoryOf(output, next, setting, host, onStop, archiveComment);
}

void WriteCentralDirectory(TStream64& output, TWrittenEntryList& entries, const RepairOptions& setting,
                           RepairHost& host, OnStop onStop, const std::vector<uint8_t>& archiveComment) {
    // An intact source's entries are listed in its directory's order,
    // which may differ from the order of their headers in the file.
    if (entries.ListedOutOfOrder())
        WriteDirectoryOf(
            output, [&](TLocalEntry& out) { return entries.TakeNextListed(out); }, setting, host, onStop,
            archiveComment);
    else
        WriteDirectoryOf(
            output, [&](TLocalEntry& out) { return entries.TakeNext(out); }, setting, host, onStop, archiveComment);
}

}  // namespace qm::zip
