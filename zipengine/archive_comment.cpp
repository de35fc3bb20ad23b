#include "zipengine/archive_comment.h"

#include <algorithm>

#include "zipengine/zip_layout.h"

namespace qm::zip {

std::vector<uint8_t> ReadArchiveComment(const TFileBufferedStream64& source, int64_t sourceSize) {
    // An end record with the longest comment starts this far before the
    // end of the file.
    const int64_t span = std::min<int64_t>(sourceSize, static_cast<int64_t>(eocd::kSize) + 0xFFFF);
    if (span < static_cast<int64_t>(eocd::kSize)) return {};
    std::vector<uint8_t> tail(static_cast<size_t>(span));
    const int64_t got = source.Files().ReadAt(source.Handle(), tail.data(), tail.size(), sourceSize - span);
    if (got != span) return {};
    // From the end backwards: the archive's own end record is the last one,
    // and one inside an entry's data lies before it.
    for (size_t i = tail.size() - eocd::kSize + 1; i-- > 0;) {
        if (GetU32(&tail[i]) != kEndOfCentralSig) continue;
        const size_t length = GetU16(&tail[i + eocd::kCommentLength]);
        const size_t start = i + eocd::kSize;
        if (length > tail.size() - start) continue;
        return std::vector<uint8_t>(tail.begin() + static_cast<long>(start),
                                    tail.begin() + static_cast<long>(start + length));
    }
    return {};
}

}  // namespace qm::zip
