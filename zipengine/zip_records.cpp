/*
 * Converts local and central ZIP headers between their fixed little-endian bytes and in-memory
 * entries, and reads, strips and builds the ZIP64 blocks that carry values too large for the fixed
 * fields. Reading takes two steps: ReadFixed fills the fields, then, once the caller has filled
 * Extra, ApplyZip64Extra replaces all-ones markers with the block's 64-bit values.
 * TakeCentralAttributes then copies onto a local entry what only the central record knows.
 * WriteFixed goes the other way and puts the markers back.
 */
#include "zipengine/zip_records.h"

#include "zipengine/extra_field.h"

namespace qm::zip {

namespace {

// Strict UTF-8: no overlong forms, no surrogates, nothing past U+10FFFF.
bool IsValidUtf8(const std::vector<uint8_t>& s) {
    size_t i = 0;
    while (i < s.size()) {
        const uint8_t c = s[i];
        size_t more = 0;
        uint32_t cp = 0;
        if (c < 0x80) {
            ++i;
            continue;
        } else if (c >= 0xC2 && c <= 0xDF) {
            // Lead bytes 0xC0 and 0xC1 could only start overlong forms, so the range begins at
            // 0xC2 and two-byte results need no check below. For E2 82 AC, more is 2 and cp grows
            // from 0x2 to 0x82 to 0x20AC.
            more = 1;
            cp = c & 0x1Fu;
        } else if (c >= 0xE0 && c <= 0xEF) {
            more = 2;
            cp = c & 0x0Fu;
        } else if (c >= 0xF0 && c <= 0xF4) {
            more = 3;
            cp = c & 0x07u;
        } else {
            return false;
        }
        // Since i is below the size, the subtraction cannot wrap; a sequence cut off by the end of
        // the name is invalid.
        if (s.size() - i <= more) return false;
        for (size_t k = 1; k <= more; ++k) {
            if ((s[i + k] & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (s[i + k] & 0x3Fu);
        }
        if ((more == 2 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) ||
            (more == 3 && (cp < 0x10000 || cp > 0x10FFFF)))
            return false;
        i += more + 1;
    }
    return true;
}

// Reads the ZIP64 block's values one after the other; a value the block is
// too short for is absent.
class Zip64Reader {
public:
    // Keeps a pointer into extra, not a copy, so the vector must outlive the reader and stay
    // unchanged.
    explicit Zip64Reader(const std::vector<uint8_t>& extra) { found_ = FindZip64Block(extra, data_, size_); }
    bool Found() const { return found_; }
    bool Next64(uint64_t& value) {
        // A failed read leaves value and the position untouched. used_ advances only after this
        // check, so it never passes size_ and the subtraction cannot wrap.
        if (!found_ || size_ - used_ < 8) return false;
        value = GetU64(data_ + used_);
        used_ += 8;
        return true;
    }
    bool Next32(uint32_t& value) {
        if (!found_ || size_ - used_ < 4) return false;
        value = GetU32(data_ + used_);
        used_ += 4;
        return true;
    }

private:
    const uint8_t* data_ = nullptr;
    size_t size_ = 0;
    size_t used_ = 0;
    bool found_ = false;
};

uint32_t Clip32(uint64_t v) { return v >= kZip64Marker32 ? kZip64Marker32 : static_cast<uint32_t>(v); }

}  // namespace

bool FindZip64Block(const std::vector<uint8_t>& extra, const uint8_t*& data, size_t& size) {
    bool found = false;
    // A block that runs past the field is not trusted, nor any after it.
    WalkExtraBlocks(extra.data(), extra.size(), Overrun::Stop, [&](const TExtraBlock& block) {
        // The first ZIP64 block wins; later ones are ignored although the walk goes on. data
        // points into extra, and both outputs keep their old values when nothing is found.
        if (found || block.id != kZip64ExtraId) return;
        data = block.data;
        size = block.size;
        found = true;
    });
    return found;
}

std::vector<uint8_t> WithoutZip64Blocks(const std::vector<uint8_t>& extra, bool keepMalformedTail) {
    std::vector<uint8_t> out;
    // The walk ends at a malformed tail, which the caller keeps or drops.
    const TExtraWalk walk = WalkExtraBlocks(extra.data(), extra.size(), Overrun::Stop, [&](const TExtraBlock& block) {
        // Copying starts at the block's header, which lies just before its data, so kept blocks
        // stay byte for byte and in order.
        if (block.id != kZip64ExtraId)
            out.insert(out.end(), block.data - extrablock::kHeaderSize, block.data + block.size);
    });
    if (keepMalformedTail) out.insert(out.end(), extra.begin() + static_cast<long>(walk.wholeEnd), extra.end());
    return out;
}

std::vector<uint8_t> Zip64Block(const std::vector<uint64_t>& values) {
    // Two values give 16 data bytes after the header. The length field has 16 bits, so the list
    // must stay below 8192 values.
    std::vector<uint8_t> block(extrablock::kHeaderSize + 8 * values.size());
    PutU16(block.data() + extrablock::kId, kZip64ExtraId);
    PutU16(block.data() + extrablock::kDataSize, static_cast<uint16_t>(8 * values.size()));
    for (size_t k = 0; k < values.size(); ++k) PutU64(block.data() + extrablock::kHeaderSize + 8 * k, values[k]);
    return block;
}

// Sizes equal to the marker are still unresolved after this call. Name and Extra are not touched;
// NameLength and ExtraLength tell how many bytes belong to them.
void TLocalEntry::ReadFixed(const uint8_t (&f)[local::kFixedSize]) {
    VersionNeeded = GetU16(f + local::kVersionNeeded);
    Flags = GetU16(f + local::kFlags);
    Method = GetU16(f + local::kMethod);
    ModTime = GetU16(f + local::kModTime);
    ModDate = GetU16(f + local::kModDate);
    Crc32 = GetU32(f + local::kCrc32);
    CompressedSize = GetU32(f + local::kCompressedSize);
    UncompressedSize = GetU32(f + local::kUncompressedSize);
    NameLength = GetU16(f + local::kNameLength);
    ExtraLength = GetU16(f + local::kExtraLength);
}

void TLocalEntry::WriteFixed(uint8_t (&f)[local::kFixedSize]) const {
    // Once either size needs ZIP64, both fields get the marker, even if the other size is small,
    // so the block written for this entry must hold both. The name and extra lengths are written
    // as they stand and must already match the bytes that follow.
    const bool zip64 = NeedsZip64();
    PutU16(f + local::kVersionNeeded, VersionNeeded);
    // A name that is not UTF-8 (a damaged byte) is not announced as UTF-8:
    // readers that trust the flag refuse the whole archive over one name.
    const bool utf8Claim = (Flags & kFlagUtf8Name) != 0;
    PutU16(f + local::kFlags, utf8Claim && !IsValidUtf8(Name) ? static_cast<uint16_t>(Flags & ~kFlagUtf8Name) : Flags);
    PutU16(f + local::kMethod, Method);
    PutU16(f + local::kModTime, ModTime);
    PutU16(f + local::kModDate, ModDate);
    PutU32(f + local::kCrc32, Crc32);
    PutU32(f + local::kCompressedSize, zip64 ? kZip64Marker32 : Clip32(CompressedSize));
    PutU32(f + local::kUncompressedSize, zip64 ? kZip64Marker32 : Clip32(UncompressedSize));
    PutU16(f + local::kNameLength, NameLength);
    PutU16(f + local::kExtraLength, ExtraLength);
}

void TLocalEntry::ApplyZip64Extra() {
    Zip64Reader z(Extra);
    // Both markers are noted before any size is overwritten, because Zip64 depends on them too.
    // Unmarked sizes take nothing from the block: if only the compressed size is marked, it gets
    // the first 8 bytes. With both marked and an 8-byte block, the uncompressed size is filled and
    // the compressed one becomes 0.
    const bool wideUncompressed = UncompressedSize == kZip64Marker32;
    const bool wideCompressed = CompressedSize == kZip64Marker32;
    Zip64 = z.Found() || wideUncompressed || wideCompressed;
    if (wideUncompressed && !z.Next64(UncompressedSize)) UncompressedSize = 0;
    if (wideCompressed && !z.Next64(CompressedSize)) CompressedSize = 0;
}

void TLocalEntry::TakeCentralAttributes(const TCentralEntry& central) {
    HasCentral = true;
    VersionMadeBy = central.VersionMadeBy;
    CentralVersionNeeded = central.VersionNeeded;
    InternalAttributes = central.InternalAttributes;
    ExternalAttributes = central.ExternalAttributes;
    HasCentralExtra = central.HasExtra;
    CentralExtra = central.HasExtra ? central.Extra : std::vector<uint8_t>{};
    CentralZip64Marks = central.Zip64Marks;
    // The offsets follow from name, extra field and comment standing back to back. With FieldsAt
    // 1000, an 8-byte name and 20 extra bytes, the extra field is at 1008 and the comment at 1028.
    CentralExtraAt =
        central.HasExtra && central.FieldsAt >= 0 ? central.FieldsAt + static_cast<int64_t>(central.Name.size()) : -1;
    if (central.HasComment) {
        Comment = central.Comment;
        CommentAt = central.FieldsAt < 0
                        ? -1
                        : central.FieldsAt + static_cast<int64_t>(central.Name.size() + central.Extra.size());
    }
}

void TCentralEntry::ReadFixed(const uint8_t (&f)[central::kFixedSize]) {
    VersionMadeBy = GetU16(f + central::kVersionMadeBy);
    VersionNeeded = GetU16(f + central::kVersionNeeded);
    Flags = GetU16(f + central::kFlags);
    Method = GetU16(f + central::kMethod);
    ModTime = GetU16(f + central::kModTime);
    ModDate = GetU16(f + central::kModDate);
    Crc32 = GetU32(f + central::kCrc32);
    CompressedSize = GetU32(f + central::kCompressedSize);
    UncompressedSize = GetU32(f + central::kUncompressedSize);
    NameLength = GetU16(f + central::kNameLength);
    ExtraLength = GetU16(f + central::kExtraLength);
    CommentLength = GetU16(f + central::kCommentLength);
    DiskNumberStart = GetU16(f + central::kDiskNumberStart);
    InternalAttributes = GetU16(f + central::kInternalAttributes);
    ExternalAttributes = GetU32(f + central::kExternalAttributes);
    LocalHeaderOffset = GetU32(f + central::kLocalHeaderOffset);
}

void TCentralEntry::ApplyZip64Extra() {
    Zip64Reader z(Extra);
    // The marks are recorded before the reads below, which overwrite the all-ones values they are
    // derived from. Without a block they stay 0 and the fields keep what ReadFixed stored.
    Zip64Marks = 0;
    if (!z.Found()) return;
    if (UncompressedSize == kZip64Marker32) Zip64Marks |= kZip64MarkUncompressed;
    if (CompressedSize == kZip64Marker32) Zip64Marks |= kZip64MarkCompressed;
    if (LocalHeaderOffset == kZip64Marker32) Zip64Marks |= kZip64MarkOffset;
    if (DiskNumberStart == kZip64Marker16) Zip64Marks |= kZip64MarkDisk;
    // The block holds only the fields marked, in this order; one it is too
    // short for stops the rest.
    if (UncompressedSize == kZip64Marker32 && !z.Next64(UncompressedSize)) return;
    // An unmarked field uses up no bytes: with only the uncompressed size and the offset marked, a
    // 16-byte block gives its second 8 bytes to the offset.
    if (CompressedSize == kZip64Marker32 && !z.Next64(CompressedSize)) return;
    if (LocalHeaderOffset == kZip64Marker32 && !z.Next64(LocalHeaderOffset)) return;
    // The disk number takes 4 bytes in the block, not 8, and comes last, so a failed read needs no
    // handling.
    if (DiskNumberStart == kZip64Marker16) z.Next32(DiskNumberStart);
}

}  // namespace qm::zip
