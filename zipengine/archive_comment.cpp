#include "zipengine/archive_comment.h"

#include <algorithm>
#include <string>

#include "zipengine/zip_layout.h"

namespace qm::zip {

namespace {
// The last 64 KiB and a record of the source, and where in them the last
// end record lies whose comment ends within the source (npos: none).
struct TTail {
    std::vector<uint8_t> bytes;
    size_t at = std::string::npos;
    int64_t start = 0;  // source position of bytes[0]
};

TTail ReadTail(const TFileBufferedStream64& source, int64_t sourceSize) {
    TTail t;
    // An end record with the longest comment starts this far before the
    // end of the file.
    const int64_t span = std::min<int64_t>(sourceSize, static_cast<int64_t>(eocd::kSize) + 0xFFFF);
    if (span < static_cast<int64_t>(eocd::kSize)) return t;
    t.bytes.resize(static_cast<size_t>(span));
    t.start = sourceSize - span;
    const int64_t got = source.Files().ReadAt(source.Handle(), t.bytes.data(), t.bytes.size(), t.start);
    if (got != span) return t;
    // From the end backwards: the archive's own end record is the last one,
    // and one inside an entry's data lies before it.
    for (size_t i = t.bytes.size() - eocd::kSize + 1; i-- > 0;) {
        if (GetU32(&t.bytes[i]) != kEndOfCentralSig) continue;
        const size_t length = GetU16(&t.bytes[i + eocd::kCommentLength]);
        if (length > t.bytes.size() - i - eocd::kSize) continue;
        t.at = i;
        break;
    }
    return t;
}
}  // namespace

std::vector<uint8_t> ReadArchiveComment(const TFileBufferedStream64& source, int64_t sourceSize) {
    const TTail t = ReadTail(source, sourceSize);
    if (t.at == std::string::npos) return {};
    const size_t start = t.at + eocd::kSize;
    const size_t length = GetU16(&t.bytes[t.at + eocd::kCommentLength]);
    return std::vector<uint8_t>(t.bytes.begin() + static_cast<long>(start),
                                t.bytes.begin() + static_cast<long>(start + length));
}

int64_t FindLastEndRecord(const TFileBufferedStream64& source, int64_t sourceSize) {
    const TTail t = ReadTail(source, sourceSize);
    return t.at == std::string::npos ? -1 : t.start + static_cast<int64_t>(t.at);
}

}  // namespace qm::zip
