// CFile64Ex: the cached, bad-sector-tolerant reader.
#include "tarengine/file64_ex.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/file_system.h"

namespace qm::tar {

CFile64Ex::CFile64Ex(uint32_t size, platform::FileSystem& files)
    : CFile64(files), cacheSize_(size == 0 ? kDefaultCacheSize : size) {
    cache_.reset(new uint8_t[2 * static_cast<size_t>(cacheSize_)]);
    blockA_.data = cache_.get();
    blockB_.data = cache_.get() + cacheSize_;
    blockA_.capacity = blockB_.capacity = cacheSize_;
}

void CFile64Ex::DropCache() {
    blockA_.offset = blockB_.offset = 0;
    blockA_.count = blockB_.count = 0;
    readAheadCount_ = 0;
}

// A read-ahead that fails (a bad sector anywhere in it) is dropped and the
// request goes to the disk as it stands, so the caller meets the failing
// sectors exactly as without it.
int64_t CFile64Ex::ReadSectors(uint8_t* dst, size_t n, uint64_t at) {
    // Small reads always take the read-ahead, also below a tiny cache's
    // block size (a header read past the cache, an 8-byte probe).
    if (n > std::max<size_t>(cacheSize_, kSmallRead) || n > kReadAheadSize)
        return files_.ReadAt(handle_, dst, n, static_cast<int64_t>(at));
    const bool held = readAheadCount_ > 0 && at >= readAheadOffset_ && at - readAheadOffset_ + n <= readAheadCount_;
    if (!held) {
        if (!readAhead_) readAhead_.reset(new uint8_t[kReadAheadSize]);
        int64_t got = files_.ReadAt(handle_, readAhead_.get(), kReadAheadSize, static_cast<int64_t>(at));
        if (got < 0) {
            readAheadCount_ = 0;
            return files_.ReadAt(handle_, dst, n, static_cast<int64_t>(at));
        }
        readAheadOffset_ = at;
        readAheadCount_ = static_cast<size_t>(got);
    }
    const size_t skip = static_cast<size_t>(at - readAheadOffset_);
    const size_t count = std::min(n, readAheadCount_ - skip);  // short only at the end of the file
    std::memcpy(dst, readAhead_.get() + skip, count);
    return static_cast<int64_t>(count);
}

bool CFile64Ex::Open(const std::string& name, uint32_t flags, CFileException* error) {
    position_ = 0;
    eof_ = false;
    DropCache();
    if (!CFile64::Open(name, flags, error)) return false;
    uint32_t reported = files_.SectorSizeOf(handle_);
    sectorSize_ = reported != 0 ? reported : kDefaultSectorSize;
    return true;
}

uint64_t CFile64Ex::Seek(int64_t offset, int from) {
    int64_t base;
    switch (from) {
        case begin: base = 0; break;
        case current: base = static_cast<int64_t>(position_); break;
        case end: {
            int64_t size = files_.SizeOf(handle_);
            if (size < 0) CFileException::ThrowOsError(errno);
            base = size;
            break;
        }
        default: throw CFileException(CFileException::badSeek, EINVAL);
    }
    int64_t target = base + offset;
    if (target < 0) throw CFileException(CFileException::badSeek, EINVAL);
    if (static_cast<uint64_t>(target) != position_) {
        position_ = static_cast<uint64_t>(target);
        eof_ = false;
    }
    return position_;
}

// Format notes: a request splits into a head (up to the next sector
// boundary), whole sectors and a tail, so that every piece lies inside one
// sector and a failing piece costs only that sector. The whole sectors are
// first tried as one read; only when that fails are they read one at a
// time, which gives the same bytes with far fewer system calls on a healthy
// disk. A failing piece reads as zeros, but never past the end of the file:
// a bad last sector must not make the file look longer than it is. Every
// piece is read at its own offset, so a refill costs one system call, not
// a seek and a read; the OS file pointer is left where it was.
size_t CFile64Ex::SectorRead(uint8_t* dst, size_t n) {
    if (n == 0) return 0;

    size_t total = 0;
    // Reads one piece; returns false when the end of the file was reached.
    auto piece = [&](size_t length) -> bool {
        uint64_t at = position_ + total;
        // Through the read-ahead block: a small cache refilled a piece at a
        // time must not cost a system call per piece.
        int64_t got = ReadSectors(dst + total, length, at);
        if (got < 0) {
            int64_t size = files_.SizeOf(handle_);
            uint64_t left =
                size < 0 ? length : (static_cast<uint64_t>(size) > at ? static_cast<uint64_t>(size) - at : 0);
            size_t zeros = static_cast<size_t>(std::min<uint64_t>(length, left));
            if (zeros == 0) return false;
            std::memset(dst + total, 0, zeros);
            total += zeros;
            return zeros == length;
        }
        if (got == 0) return false;
        total += static_cast<size_t>(got);
        return true;
    };

    const uint64_t sector = sectorSize_;
    size_t head = static_cast<size_t>(std::min<uint64_t>((sector - position_ % sector) % sector, n));
    if (head > 0 && !piece(head)) return total;
    size_t whole = static_cast<size_t>((n - head) / sector * sector);
    if (whole > 0) {
        int64_t got = ReadSectors(dst + total, whole, position_ + total);
        if (got >= 0) {
            total += static_cast<size_t>(got);
            if (static_cast<size_t>(got) < whole) return total;  // end of file
        } else {
            for (size_t done = 0; done < whole; done += sector) {
                if (!piece(sector)) return total;
            }
        }
    }
    size_t tail = n - head - whole;
    if (tail > 0) piece(tail);
    return total;
}

CFile64Ex::CacheBlock& CFile64Ex::BlockToRefill() {
    if (blockA_.count == 0 || blockB_.count == 0) return blockA_.count != 0 ? blockB_ : blockA_;
    if (blockA_.offset >= position_ || blockB_.offset >= position_)
        return blockB_.offset >= position_ ? blockB_ : blockA_;
    return blockA_.offset < blockB_.offset ? blockA_ : blockB_;  // a tie refills blockB
}

size_t CFile64Ex::Read(void* buffer, size_t count) {
    if (count == 0) return 0;
    auto* out = static_cast<uint8_t*>(buffer);
    size_t delivered = 0;
    while (delivered < count) {
        size_t remaining = count - delivered;
        const uint8_t* run = nullptr;
        if (size_t held = CachedRun(position_, run)) {
            size_t n = std::min(remaining, held);
            std::memcpy(out + delivered, run, n);
            delivered += n;
            position_ += n;
        } else if (remaining > cacheSize_) {
            // Large reads bypass the cache rather than evict both blocks.
            size_t want = remaining / cacheSize_ * cacheSize_;
            size_t got = SectorRead(out + delivered, want);
            delivered += got;
            position_ += got;
            if (got < want) break;
        } else {
            CacheBlock& block = BlockToRefill();
            block.offset = position_;
            block.count = static_cast<uint32_t>(SectorRead(block.data, block.capacity));
            if (block.count == 0) break;
        }
    }
    eof_ = delivered < count;
    return delivered;
}

void CFile64Ex::Write(const void* buffer, size_t count) {
    readAheadCount_ = 0;  // later refills must see what is written here
    if (files_.Seek(handle_, static_cast<int64_t>(position_), 0) < 0) return;
    uint64_t before = position_;
    auto settle = [&] {
        int64_t at = files_.Seek(handle_, 0, 1);
        if (at >= 0) position_ = static_cast<uint64_t>(at);
        if (position_ != before) eof_ = false;
    };
    try {
        CFile64::Write(buffer, count);
    } catch (...) {
        settle();
        throw;
    }
    settle();
}

void CFile64Ex::SetLength(uint64_t length) {
    CFile64::SetLength(length);
    DropCache();  // the blocks may hold bytes that no longer exist
    position_ = 0;
    eof_ = false;
}

void CFile64Ex::Flush() {
    if (handle_ == kInvalidHandle) return;
    if (files_.Seek(handle_, static_cast<int64_t>(position_), 0) < 0) CFileException::ThrowOsError(errno);
    CFile64::Flush();
}

void CFile64Ex::Close() {
    eof_ = false;
    DropCache();
    CFile64::Close();
}

void CFile64Ex::Abort() {
    eof_ = false;
    DropCache();
    CFile64::Abort();
}

std::unique_ptr<CFile64> CFile64Ex::Duplicate() const { throw CNotSupportedException(); }
void CFile64Ex::LockRange(uint64_t, uint64_t) { throw CNotSupportedException(); }
void CFile64Ex::UnlockRange(uint64_t, uint64_t) { throw CNotSupportedException(); }

}  // namespace qm::tar
