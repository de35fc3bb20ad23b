#include "zipengine/fbstream64.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "platform/errors.h"
#include "platform/os_file.h"
#include "platform/temp_file.h"
#include "platform/text_format.h"
#include "zipengine/messages.h"
#include "zipengine/zip_layout.h"

namespace qm::zip {

namespace pf = qm::platform;

namespace {
constexpr int32_t kCopyBlock = 1048576;  // bounds copy memory whatever the entry size
// A kernel copy that reports between stretches: a few reports a second on
// a fast disk.
constexpr int64_t kCopyStretch = 64 * 1048576;
constexpr int32_t kDefaultBuffer = 512;

// The copy block: at most 1 MiB, no larger than the bytes to move, and left
// uninitialised (every byte is read into before it is written out). The
// data of a small entry goes through a block on the stack, not the heap.
class CopyBlock {
public:
    explicit CopyBlock(int64_t bytes) : size_(static_cast<size_t>(std::clamp<int64_t>(bytes, 1, kCopyBlock))) {
        if (size_ > sizeof small_) data_.reset(new uint8_t[size_]);
    }
    uint8_t* Data() { return data_ ? data_.get() : small_; }

private:
    size_t size_;
    std::unique_ptr<uint8_t[]> data_;
    uint8_t small_[4096];
};
}  // namespace

// ---- TBuffer --------------------------------------------------------------

TReadAhead::Block* TReadAhead::Find(int64_t position, int64_t need) {
    for (Block& b : blocks_) {
        if (b.count > 0 && b.start <= position && position + need <= b.start + b.count) {
            b.used = ++clock_;
            return &b;
        }
    }
    return nullptr;
}

TReadAhead::Block* TReadAhead::Load(pf::FileSystem& files, int handle, int64_t start) {
    Block* oldest = &blocks_[0];
    for (Block& b : blocks_)
        if (b.used < oldest->used) oldest = &b;
    if (oldest->bytes.empty()) oldest->bytes.resize(kBlockSize);
    const int64_t n = files.ReadAt(handle, oldest->bytes.data(), kBlockSize, start);
    NoteRead(files, handle, start, kBlock, n);
    oldest->start = start;
    oldest->count = n < 0 ? 0 : n;
    oldest->used = ++clock_;
    end_ = std::max(end_, start + oldest->count);
    return n < 0 ? nullptr : oldest;
}

void TReadAhead::NoteRead(pf::FileSystem& files, int handle, int64_t start, int64_t wanted, int64_t got) {
    if (got < 0 || got >= wanted || start + got >= expected_) return;
    const int64_t size = files.SizeOf(handle);
    if (size >= 0 && size < expected_) shrunkTo_ = shrunkTo_ < 0 ? size : std::min(shrunkTo_, size);
}

int64_t TReadAhead::ReadAt(pf::FileSystem& files, int handle, void* destination, size_t count, int64_t position) {
    if (count >= kBlockSize) {
        const int64_t n = files.ReadAt(handle, destination, count, position);
        NoteRead(files, handle, position, static_cast<int64_t>(count), n);
        return n;
    }
    // Blocks start at multiples of their size, so that every reader in the
    // same part of the file shares them; a read across a block's end takes
    // its bytes from two.
    auto* out = static_cast<uint8_t*>(destination);
    const auto want = static_cast<int64_t>(count);
    int64_t done = 0;
    while (done < want) {
        const int64_t at = position + done;
        const Block* b = Find(at, 1);
        if (b == nullptr) b = Load(files, handle, at / kBlock * kBlock);
        if (b == nullptr) return done > 0 ? done : -1;
        const int64_t avail = std::min(want - done, b->start + b->count - at);
        if (avail <= 0) break;  // the end of the file
        std::memcpy(out + done, b->bytes.data() + (at - b->start), static_cast<size_t>(avail));
        done += avail;
        if (b->count < kBlock) break;  // nothing lies beyond a block the file cut short
    }
    return done;
}

int64_t TReadAhead::Window(pf::FileSystem& files, int handle, int64_t position, int64_t need, const uint8_t*& bytes) {
    bytes = nullptr;
    const Block* b = Find(position, need);
    const int64_t slot = position / kBlock * kBlock;
    if (b == nullptr && position - slot + need <= kBlock) {
        b = Load(files, handle, slot);
        // A failed read serves nothing; the bytes across a block's end
        // below are only ever the few before it.
        if (b == nullptr) return 0;
    }
    if (b != nullptr) {
        bytes = b->bytes.data() + (position - b->start);
        return std::max<int64_t>(0, b->start + b->count - position);
    }
    // The few positions before a block's end: their bytes and the next
    // block's first ones, copied side by side.
    const int64_t seamNeed = std::min<int64_t>(need, kSeamNeed);
    const int64_t got =
        ReadAt(files, handle, seam_, static_cast<size_t>(slot + kBlock - position + seamNeed), position);
    if (got < 0) return 0;
    bytes = seam_;
    return got;
}

TBuffer::TBuffer(int32_t size, TReadAhead* readAhead) : readAhead_(readAhead), size_(size > 0 ? size : kDefaultBuffer) {
    memory_.resize(static_cast<size_t>(size_));
}

int32_t TBuffer::ReadAt(void* destination, int32_t length, int64_t position) const {
    if (position + length > start_ + count_) length = static_cast<int32_t>(start_ + count_ - position);
    std::memcpy(destination, memory_.data() + (position - start_), static_cast<size_t>(length));
    return length;
}

bool TBuffer::Fill(pf::FileSystem& files, int handle, int64_t position) {
    start_ = (position >= 4 && size_ > 4) ? position - 4 : position;
    // A positional read stands for "seek, then read"; a start the system
    // cannot seek to is retried at the position itself, as a failed seek is.
    auto read = [&](int64_t at) {
        return readAhead_ ? readAhead_->ReadAt(files, handle, memory_.data(), static_cast<size_t>(size_), at)
                          : files.ReadAt(handle, memory_.data(), static_cast<size_t>(size_), at);
    };
    int64_t n = read(start_);
    if (n < 0 && start_ != position) {
        start_ = position;
        n = read(start_);
    }
    count_ = n < 0 ? 0 : n;
    return position < start_ + count_;
}

// ---- TFileBufferedStream64 ------------------------------------------------

TFileBufferedStream64::TFileBufferedStream64(const std::string& fileName, int32_t bufferSize, uint16_t mode,
                                             pf::FileSystem& files)
    : TFileStream64(fileName, mode, files), buffer_(bufferSize, &readAhead_) {
    length_ = std::max<int64_t>(0, THandleStream64::Seek64(0, kFromEnd));
    readAhead_.SetExpectedLength(length_);
}

int32_t TFileBufferedStream64::Read(void* buffer, int32_t count) {
    auto* dest = static_cast<uint8_t*>(buffer);
    int32_t total = 0;
    int32_t remaining = static_cast<int32_t>(std::clamp<int64_t>(length_ - position_, 0, std::max(count, 0)));
    while (remaining > 0) {
        if (buffer_.Contains(position_)) {
            int32_t n = buffer_.ReadAt(dest, remaining, position_);
            position_ += n;
            dest += n;
            total += n;
            remaining -= n;
        } else if (remaining > buffer_.Size()) {
            // Large requests go straight into the caller's memory: all the
            // whole capacity-sized pieces that fit, in one system call (a
            // piece per call would cost one call per 512 bytes of entry data),
            // or none when the read-ahead block already holds them (the
            // data of a small entry lies in the block its header came from).
            int32_t span = remaining / buffer_.Size() * buffer_.Size();
            int64_t n = readAhead_.ReadAt(files_, handle_, dest, static_cast<size_t>(span), position_);
            if (n <= 0) return total;
            position_ += n;
            dest += n;
            total += static_cast<int32_t>(n);
            remaining -= static_cast<int32_t>(n);
            if (n < span) return total;  // end of file
        } else if (!buffer_.Fill(files_, handle_, position_)) {
            break;
        }
    }
    return total;
}

int32_t TFileBufferedStream64::Write(const void* buffer, int32_t count) {
    THandleStream64::Seek64(position_, kFromBeginning);
    int32_t n = THandleStream64::Write(buffer, count);
    position_ = THandleStream64::Seek64(0, kFromCurrent);
    length_ = std::max(length_, position_);
    readAhead_.SetExpectedLength(length_);
    // The buffered bytes may no longer be what the file holds.
    buffer_.Clear();
    readAhead_.Clear();
    return n;
}

int64_t TFileBufferedStream64::Seek64(int64_t offset, uint16_t origin) {
    position_ = SeekTarget(position_, length_, offset, origin);
    return position_;
}

ScanResult TFileBufferedStream64::FindSignature(const uint32_t* sigs, int count, int64_t span) {
    // The search runs over the read-ahead block directly, whatever the
    // buffer's capacity: one memchr per block rather than a buffer refill
    // every capacity - 4 positions (or, below 8 bytes, a system call per
    // position). The positions found are the same.
    int64_t end = position_ + span;  // first position not to examine
    while (position_ < end) {
        const uint8_t* mem = nullptr;
        int64_t avail = std::min(readAhead_.Window(files_, handle_, position_, 4, mem), length_ - position_);
        if (avail < 4) return ScanResult::EndOfData;
        // Candidates are positions whose four bytes lie in the block.
        int64_t last = std::min(end - position_, avail - 3);  // exclusive, relative to mem
        const uint8_t* p = mem;
        const uint8_t* stop = mem + last;
        while (p < stop) {
            p = static_cast<const uint8_t*>(std::memchr(p, 0x50, static_cast<size_t>(stop - p)));
            if (!p) break;
            uint32_t v = GetU32(p);
            for (int k = 0; k < count; ++k) {
                if (v == sigs[k]) {
                    position_ += p - mem;
                    return ScanResult::Found;
                }
            }
            ++p;
        }
        position_ += last;
    }
    return ScanResult::NotFound;
}

// ---- TStreamView ----------------------------------------------------------

TStreamView::TStreamView(TStream64* source, int64_t length, int64_t start)
    : source_(source), start_(start), length_(length) {
    if (source_ && start >= 0 && length >= 0) {
        // A window inside bytes already read needs no clipping, and so no
        // question to the system about the size (one per entry otherwise).
        auto* buffered = dynamic_cast<TFileBufferedStream64*>(source_);
        if (buffered && start + length <= buffered->SizeSeen()) {
            SetPosition(*source_, start + length);
            return;
        }
        int64_t size = GetSize(*source_);
        if (size > start) SetPosition(*source_, start + std::min(length, size - start));
    }
}

int32_t TStreamView::Read(void* destination, int32_t count) {
    if (position_ < 0 || count < 0 || !source_ || length_ - position_ <= 0) return 0;
    int64_t n64 = std::min<int64_t>(count, length_ - position_);
    int32_t n = static_cast<int32_t>(n64);
    int64_t saved = GetPosition(*source_);
    int32_t got = 0;
    try {
        SetPosition(*source_, start_ + position_);
        got = source_->Read(destination, n);
    } catch (...) {
        SetPosition(*source_, saved);
        throw;
    }
    if (got < n)
        std::memset(static_cast<uint8_t*>(destination) + std::max(got, 0), 0,
                    static_cast<size_t>(n - std::max(got, 0)));
    SetPosition(*source_, saved);
    position_ += n;
    return n;
}

int64_t TStreamView::Seek(int64_t offset, uint16_t origin) {
    position_ = SeekTarget(position_, length_, offset, origin);
    return position_;
}

namespace {
// Moves what it can of count bytes at position at of a buffered source file
// to a plain output file inside the kernel, so that entry data crosses
// memory once instead of three times. Returns the bytes moved; the
// source's logical position is left alone. Whatever is left goes through
// memory, which also meets a full disk or a short source in the usual way.
int64_t CopyFileToFile(TStream64& source, int64_t at, TStream64& destination, int64_t count) {
    auto* from = dynamic_cast<TFileBufferedStream64*>(&source);
    // An output that gathers its writes decides itself, after what it holds.
    if (auto* gathering = dynamic_cast<TBufferedOutputStream64*>(&destination))
        return from == nullptr || count <= 0 || &from->Files() != &gathering->Files()
                   ? 0
                   : gathering->CopyFromFile(from->Handle(), at, count);
    auto* to = dynamic_cast<THandleStream64*>(&destination);
    // A buffered destination keeps a position of its own, not the handle's;
    // handles of two file systems share no kernel.
    if (from == nullptr || to == nullptr || dynamic_cast<TFileBufferedStream64*>(&destination) != nullptr ||
        &from->Files() != &to->Files() || count <= 0 || at < 0)
        return 0;
    count = std::min(count, from->Length() - at);  // bytes appended since the open are not copied
    if (count <= 0) return 0;
    return std::max<int64_t>(from->Files().CopyRange(from->Handle(), at, to->Handle(), static_cast<size_t>(count)), 0);
}
}  // namespace

bool TStreamView::CopyTo(TStream64& destination, const std::function<void(int64_t position)>& moved) {
    if (length_ == 0) return true;
    try {
        if (source_ && position_ >= 0) {
            // With someone to tell, the kernel copies in stretches; a
            // stretch it takes short leaves the rest to the loop below.
            const int64_t stretch = moved ? kCopyStretch : length_ - position_;
            for (int64_t got = stretch; got == stretch && position_ < length_;) {
                got = CopyFileToFile(*source_, start_ + position_, destination, std::min(stretch, length_ - position_));
                position_ += got;
                if (moved && got > 0) moved(position_);
            }
        }
        const int64_t left = length_ - position_;
        if (left <= 0) return true;
        CopyBlock block(left);
        int64_t whole = left / kCopyBlock;
        int32_t rest = static_cast<int32_t>(left % kCopyBlock);
        for (int64_t i = 0; i < whole; ++i) {
            Read(block.Data(), kCopyBlock);
            destination.Write(block.Data(), kCopyBlock);
            if (moved) moved(position_);
        }
        if (rest > 0) {
            Read(block.Data(), rest);
            destination.Write(block.Data(), rest);
        }
        return true;
    } catch (const EAppError&) {
        return false;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

// ---- byte movers ----------------------------------------------------------

bool CopyStreamBytes(TStream64& source, TStream64& destination, uint32_t count) {
    try {
        const int64_t at = GetPosition(source);
        const int64_t moved = CopyFileToFile(source, at, destination, count);
        if (moved > 0) SetPosition(source, at + moved);
        count -= static_cast<uint32_t>(moved);
        if (count == 0) return true;
        CopyBlock block(count);
        // A short read is not an error here: the block is written in full,
        // its unread part as zeros (never as stale memory).
        auto move = [&](int32_t n) {
            int32_t got = std::max(source.Read(block.Data(), n), 0);
            if (got < n) std::memset(block.Data() + got, 0, static_cast<size_t>(n - got));
            destination.Write(block.Data(), n);
        };
        for (uint32_t i = 0; i < count / kCopyBlock; ++i) move(kCopyBlock);
        int32_t rest = static_cast<int32_t>(count % kCopyBlock);
        if (rest != 0) move(rest);
        return true;
    } catch (const EAppError&) {
        return false;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

bool WriteZeroBytes(TStream64& destination, uint64_t count) {
    try {
        std::vector<uint8_t> block(static_cast<size_t>(std::min<uint64_t>(count, kCopyBlock)), 0);
        for (uint64_t i = 0; i < count / kCopyBlock; ++i) destination.Write(block.data(), kCopyBlock);
        int32_t rest = static_cast<int32_t>(count % kCopyBlock);
        if (rest != 0) destination.Write(block.data(), rest);
        return true;
    } catch (const EAppError&) {
        return false;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

}  // namespace qm::zip
