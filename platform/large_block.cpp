/*
 * Takes requests below one piece from the heap and larger ones from an anonymous mapping trimmed
 * to aligned whole pieces. The mapped_ flag records which, so that Release frees the block the
 * matching way. A move empties its source, leaving one owner.
 */
#include "platform/large_block.h"

#include <sys/mman.h>

#include <new>
#include <utility>

namespace qm::platform {

TLargeBlock::TLargeBlock(size_t bytes) {
    if (bytes == 0) return;
    if (bytes < kPiece) {
        data_ = new uint8_t[bytes];
        size_ = bytes;
        return;
    }
    // Keeps the rounding up and the extra piece below from wrapping past SIZE_MAX.
    if (bytes > SIZE_MAX - 2 * kPiece) throw std::bad_alloc();
    const size_t size = (bytes + kPiece - 1) / kPiece * kPiece;
    // One piece more than needed, so that an aligned start lies inside;
    // what lies outside the aligned block is given back at once.
    const size_t mapped = size + kPiece;
    void* p = ::mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    auto* base = static_cast<uint8_t*>(p);
    const auto misalignment = reinterpret_cast<uintptr_t>(base) % kPiece;
    // A 3 MiB request has size 4 MiB and mapped 6 MiB; a base 0.5 MiB past a boundary then gives a
    // 1.5 MiB head and a 0.5 MiB tail.
    const size_t head = misalignment == 0 ? 0 : kPiece - misalignment;
    if (head != 0) ::munmap(base, head);
    if (mapped - head - size != 0) ::munmap(base + head + size, mapped - head - size);
    data_ = base + head;
    size_ = size;
    mapped_ = true;
#ifdef MADV_HUGEPAGE
    // Only advice: a system without large pages keeps ordinary ones.
    ::madvise(data_, size_, MADV_HUGEPAGE);
#endif
}

TLargeBlock::~TLargeBlock() { Release(); }

TLargeBlock::TLargeBlock(TLargeBlock&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      mapped_(std::exchange(other.mapped_, false)) {}

TLargeBlock& TLargeBlock::operator=(TLargeBlock&& other) noexcept {
    if (this != &other) {
        Release();
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
        mapped_ = std::exchange(other.mapped_, false);
    }
    return *this;
}

void TLargeBlock::Release() noexcept {
    // An empty block takes the delete[] branch, which does nothing on null.
    if (mapped_)
        ::munmap(data_, size_);
    else
        delete[] data_;
    data_ = nullptr;
    size_ = 0;
    mapped_ = false;
}

}  // namespace qm::platform
