#include "zipengine/zip_records.h"

namespace qm::zip {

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
    PutU16(f + local::kVersionNeeded, VersionNeeded);
    PutU16(f + local::kFlags, Flags);
    PutU16(f + local::kMethod, Method);
    PutU16(f + local::kModTime, ModTime);
    PutU16(f + local::kModDate, ModDate);
    PutU32(f + local::kCrc32, Crc32);
    PutU32(f + local::kCompressedSize, CompressedSize);
    PutU32(f + local::kUncompressedSize, UncompressedSize);
    PutU16(f + local::kNameLength, NameLength);
    PutU16(f + local::kExtraLength, ExtraLength);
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

}  // namespace qm::zip
