// Percentages of a position in a total, as the TAR engine reports its
// progress.
#pragma once

#include <cstdint>

namespace qm::tar {

// position * 100 / total, truncated, as a percentage byte (never above 100).
inline uint8_t PercentOf(uint64_t position, uint64_t total) {
    double percent = static_cast<double>(position) * 100.0 / static_cast<double>(total);
    return percent >= 100.0 ? 100 : static_cast<uint8_t>(percent);
}

// PercentOf for a position that mostly moves forward one byte at a time,
// without a division per byte: the answer is kept for the range of
// positions that share it. PercentOf is monotonic, so the range found from
// one position holds for every position up to the next change.
class PercentTracker {
public:
    explicit PercentTracker(uint64_t total) : total_(total) {}

    uint8_t At(uint64_t position) {
        if (position < from_ || position >= until_) Recompute(position);
        return percent_;
    }

    // The first position past the last At's range: every position from the
    // one At was asked about up to (not including) this one has the same
    // answer.
    uint64_t Until() const { return until_; }

private:
    void Recompute(uint64_t position) {
        percent_ = PercentOf(position, total_);
        from_ = position;
        if (percent_ >= 100) {
            until_ = UINT64_MAX;
            return;
        }
        // First guess by integer arithmetic, then settled against PercentOf
        // itself so that rounding never makes the two disagree.
        unsigned __int128 guess = (static_cast<unsigned __int128>(percent_ + 1) * total_ + 99) / 100;
        uint64_t next = guess > UINT64_MAX ? UINT64_MAX : static_cast<uint64_t>(guess);
        if (next <= position) next = position + 1;
        while (next > position + 1 && PercentOf(next - 1, total_) > percent_) --next;
        while (next < UINT64_MAX && PercentOf(next, total_) <= percent_) ++next;
        until_ = next;
    }

    uint64_t total_;       // the 100% position; not 0
    uint8_t percent_ = 0;  // answer for [from_, until_)
    uint64_t from_ = 1;    // empty range until the first call
    uint64_t until_ = 0;
};

}  // namespace qm::tar
