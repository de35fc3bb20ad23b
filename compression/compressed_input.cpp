/*
 * Reads a compressed file by offset, loads stretches of it into windows, searches them for byte
 * patterns, and passes a whole read on to the reader of the given format. FindMagic works through
 * an InputWindow of its own, which fills itself by CompressedFile::ReadAt, where reads are held to
 * the size in the request. CompressedFile keeps no position, so callers give the offset each time.
 */
#include "compression/compressed_input.h"

#include <cerrno>
#include <cstring>

namespace qm::compression {

const char* KindName(Kind kind) {
    switch (kind) {
        case Kind::Gzip: return "gzip";
        case Kind::Bzip2: return "bzip2";
        case Kind::Xz: return "xz";
        case Kind::Zstd: return "zstd";
    }
    return "?";
}

int64_t CompressedFile::ReadAt(uint8_t* buffer, size_t count, uint64_t offset) const {
    // Returning here first keeps the unsigned subtraction below from wrapping.
    if (offset >= request_.size) return 0;
    if (count > request_.size - offset) count = static_cast<size_t>(request_.size - offset);
    size_t done = 0;
    while (done < count) {
        const int64_t n =
            request_.files->ReadAt(request_.handle, buffer + done, count - done, static_cast<int64_t>(offset + done));
        if (n < 0) return -1;
        if (n == 0) break;  // the file shrank: what is left is what there is
        done += static_cast<size_t>(n);
    }
    return static_cast<int64_t>(done);
}

bool InputWindow::LoadAt(uint64_t offset) {
    base_ = offset;
    // Emptied before the read, so a failed load offers no bytes of the old window at the new
    // offset.
    count_ = 0;
    const int64_t n = file_.ReadAt(bytes_.data(), bytes_.size(), offset);
    if (n < 0) {
        error_ = errno;
        return false;
    }
    count_ = static_cast<size_t>(n);
    return true;
}

std::optional<uint64_t> FindMagic(const CompressedFile& file, uint64_t from, const uint8_t* magic, size_t length) {
    InputWindow search(file);
    uint64_t at = from;
    while (at < file.Size()) {
        if (!search.LoadAt(at) || search.Count() < length) return std::nullopt;
        const uint8_t* d = search.Data();
        const size_t n = search.Count();
        for (size_t i = 0; i + length <= n; ++i) {
            // Only starts with room for the whole magic are searched: with n 10 and length 4,
            // positions 0 to 6.
            const void* hit = std::memchr(d + i, magic[0], n - i - (length - 1));
            if (hit == nullptr) break;
            i = static_cast<size_t>(static_cast<const uint8_t*>(hit) - d);
            if (std::memcmp(d + i, magic, length) == 0) return search.Base() + i;
        }
        // The next window overlaps this one by what a magic across its end needs.
        at = search.Base() + n - (length - 1);
    }
    return std::nullopt;
}

ReadResult ReadCompressed(Kind kind, const ReadRequest& request, OutputSink& sink) {
    switch (kind) {
        case Kind::Gzip: return ReadGzip(request, sink);
        case Kind::Bzip2: return ReadBzip2(request, sink);
        case Kind::Xz: return ReadXz(request, sink);
        case Kind::Zstd: return ReadZstd(request, sink);
    }
    return ReadResult{};
}

}  // namespace qm::compression
