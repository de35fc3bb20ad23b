#include "cabengine/cab_source.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace qm::cab {

namespace {
constexpr size_t kCacheSize = 64 * 1024;
// The unit a disk fails in: a read that fails is tried again in these, so
// that one bad sector costs its own bytes and not the whole read's.
constexpr size_t kSectorSize = 512;
}  // namespace

CSource::~CSource() { Close(); }

bool CSource::Open(const std::string& path) {
    Close();
    platform::OpenOptions options;
    options.access = platform::Access::Read;
    options.share = platform::Share::DenyWrite;
    options.filesOnly = true;
    handle_ = files_.Open(path, options);
    if (handle_ < 0) return false;
    const int64_t size = files_.SizeOf(handle_);
    length_ = size > 0 ? static_cast<uint64_t>(size) : 0;
    cache_.assign(kCacheSize, 0);
    cacheStart_ = 0;
    cacheFill_ = 0;
    return true;
}

void CSource::Close() {
    if (handle_ >= 0) files_.Close(handle_);
    handle_ = -1;
    memory_.clear();
}

void CSource::Adopt(std::vector<uint8_t> bytes) {
    Close();
    memory_ = std::move(bytes);
    length_ = memory_.size();
    cache_.assign(kCacheSize, 0);
    cacheStart_ = 0;
    cacheFill_ = 0;
}

int64_t CSource::ReadRaw(void* buffer, size_t count, uint64_t position) {
    if (handle_ >= 0) return files_.ReadAt(handle_, buffer, count, static_cast<int64_t>(position));
    if (position >= memory_.size()) return 0;
    const size_t n = static_cast<size_t>(std::min<uint64_t>(count, memory_.size() - position));
    std::memcpy(buffer, memory_.data() + position, n);
    return static_cast<int64_t>(n);
}

void CSource::ReadOrZero(uint8_t* out, size_t count, uint64_t position) {
    const int64_t got = ReadRaw(out, count, position);
    size_t done = got > 0 ? static_cast<size_t>(got) : 0;
    // A sector that cannot be read is taken as zeros, so that the checks
    // of whatever lies there fail instead of the run; the sectors around
    // it are read one by one and keep their bytes.
    while (done < count) {
        const uint64_t at = position + done;
        const size_t n = std::min<size_t>(count - done, kSectorSize - static_cast<size_t>(at % kSectorSize));
        const int64_t part = ReadRaw(out + done, n, at);
        const size_t good = part > 0 ? static_cast<size_t>(part) : 0;
        if (good < n) std::memset(out + done + good, 0, n - good);
        done += n;
    }
}

void CSource::Fill(uint64_t position) {
    cacheStart_ = position;
    const size_t want = static_cast<size_t>(std::min<uint64_t>(kCacheSize, length_ - position));
    ReadOrZero(cache_.data(), want, position);
    cacheFill_ = want;
}

size_t CSource::ReadAt(uint64_t position, void* buffer, size_t count) {
    if (position >= length_) return 0;
    const size_t have = static_cast<size_t>(std::min<uint64_t>(count, length_ - position));
    auto* out = static_cast<uint8_t*>(buffer);
    if (have <= kCacheSize / 2) {
        size_t done = 0;
        while (done < have) {
            const uint64_t at = position + done;
            if (at < cacheStart_ || at >= cacheStart_ + cacheFill_) Fill(at);
            const size_t offset = static_cast<size_t>(at - cacheStart_);
            const size_t n = std::min(have - done, cacheFill_ - offset);
            std::memcpy(out + done, cache_.data() + offset, n);
            done += n;
        }
        return have;
    }
    ReadOrZero(out, have, position);
    return have;
}

}  // namespace qm::cab
