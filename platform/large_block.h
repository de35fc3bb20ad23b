// Memory for the long lists a run fills record by record (the central
// records collected, the entries written): blocks of whole 2 MiB pieces,
// aligned so that the system may back each piece with one large page.
// Filling such a block then costs one page fault per piece instead of one
// per 4 KiB page, and on virtual machines a page fault can cost more than
// the record written into it. Where large pages are not offered the block
// is ordinary memory, touched page by page as it fills. A block of less than
// a piece is ordinary memory too, so that a short list stays small.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qm::platform {

class TLargeBlock {
public:
    static constexpr size_t kPiece = size_t{2} << 20;

    TLargeBlock() = default;  // no memory
    // At least bytes, from a piece on rounded up to whole pieces, left
    // uninitialised. Throws std::bad_alloc when the memory cannot be had.
    explicit TLargeBlock(size_t bytes);
    ~TLargeBlock();
    TLargeBlock(TLargeBlock&& other) noexcept;
    TLargeBlock& operator=(TLargeBlock&& other) noexcept;
    TLargeBlock(const TLargeBlock&) = delete;
    TLargeBlock& operator=(const TLargeBlock&) = delete;

    uint8_t* Data() const { return data_; }
    size_t Size() const { return size_; }

private:
    void Release() noexcept;

    uint8_t* data_ = nullptr;
    size_t size_ = 0;
    bool mapped_ = false;  // pieces of their own, not from the heap
};

}  // namespace qm::platform
