// Large blocks: the size asked for is there, writable to its last byte,
// whether it comes from the heap (under a piece) or as whole pieces of its
// own; moves hand the memory over and leave the source empty.
#include "platform/large_block.h"

#include <gtest/gtest.h>

#include <cstring>
#include <utility>

namespace qm::platform {
namespace {

TEST(LargeBlock, HoldsWhatWasAskedAndMovesWhole) {
    constexpr size_t kPiece = TLargeBlock::kPiece;
    struct Case {
        size_t asked, size;
    };
    const Case cases[] = {
        {0, 0},
        {1, 1},
        {4096, 4096},
        {kPiece - 1, kPiece - 1},
        {kPiece, kPiece},
        {kPiece + 1, 2 * kPiece},
        {3 * kPiece, 3 * kPiece},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.asked);
        TLargeBlock block(c.asked);
        ASSERT_EQ(block.Size(), c.size);
        EXPECT_EQ(block.Data() == nullptr, c.size == 0);
        if (c.size >= kPiece) {
            EXPECT_EQ(reinterpret_cast<uintptr_t>(block.Data()) % kPiece, 0u);
        }
        if (c.size == 0) continue;
        std::memset(block.Data(), 0x5A, block.Size());
        uint8_t* data = block.Data();
        TLargeBlock moved(std::move(block));
        EXPECT_EQ(block.Data(), nullptr);
        EXPECT_EQ(block.Size(), 0u);
        ASSERT_EQ(moved.Data(), data);
        EXPECT_EQ(moved.Data()[moved.Size() - 1], 0x5A);
        TLargeBlock other(100);
        other = std::move(moved);
        EXPECT_EQ(other.Data(), data);
        EXPECT_EQ(other.Size(), c.size);
        EXPECT_EQ(moved.Size(), 0u);
    }
}

TEST(LargeBlock, AnImpossibleSizeIsBadAlloc) { EXPECT_THROW(TLargeBlock(SIZE_MAX - 10), std::bad_alloc); }

}  // namespace
}  // namespace qm::platform
