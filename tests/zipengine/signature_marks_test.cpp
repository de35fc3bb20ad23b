// The compact list of signature marks: positions and kinds come back as
// appended across index groups and storage blocks, whatever the distances;
// the look-up agrees with a plain sorted list; the sentinel sits where a
// stable sort by position puts it; appends that would break the order are
// refused. (The values a mark reads from the source are tested with the
// collection pass.)
#include "zipengine/signature_marks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "zipengine/zip_layout.h"

using namespace qm::zip;

namespace {

const uint32_t kSigs[] = {kDataDescriptorSig, kLocalHeaderSig, kCentralHeaderSig, kEndOfCentralSig};

using Mark = std::pair<uint32_t, int64_t>;  // signature, position

// The list of marks (then the sentinel, when given) and the plain list the
// collection used to build: the same marks stable-sorted by position.
struct Built {
    TSignatureMarkList list;
    std::vector<Mark> reference;
};
Built Build(const std::vector<Mark>& marks, std::optional<int64_t> sentinel) {
    Built b;
    for (const auto& [sig, pos] : marks) b.list.Append(sig, pos);
    b.reference = marks;
    if (sentinel) {
        b.list.AppendSentinel(*sentinel);
        b.reference.emplace_back(0u, *sentinel);
    }
    std::stable_sort(b.reference.begin(), b.reference.end(),
                     [](const Mark& x, const Mark& y) { return x.second < y.second; });
    return b;
}

int64_t ReferenceFind(const std::vector<Mark>& ref, int64_t position) {
    auto it = std::lower_bound(ref.begin(), ref.end(), position, [](const Mark& m, int64_t p) { return m.second < p; });
    return it == ref.end() ? -1 : it - ref.begin();
}

// Every mark read back, and look-ups at, just before and just after the
// position of every mark (of every stride-th one in a large list), and
// beyond both ends.
void ExpectSameAsReference(const Built& b) {
    const auto& ref = b.reference;
    ASSERT_EQ(b.list.Size(), ref.size());
    EXPECT_EQ(b.list.Empty(), ref.empty());
    for (size_t i = 0; i < ref.size(); ++i) {
        const TSignatureMark m = b.list.At(i);
        ASSERT_EQ(Mark(m.Signature, m.Position), ref[i]) << "mark " << i;
    }
    std::vector<int64_t> queries = {INT64_MIN, -1, 0};
    const size_t stride = ref.size() > 10000 ? 7 : 1;
    for (size_t i = 0; i < ref.size(); i += stride) {
        const int64_t pos = ref[i].second;
        for (int64_t q : {pos - 1, pos, pos == INT64_MAX ? pos : pos + 1}) queries.push_back(q);
    }
    for (int64_t q : queries) ASSERT_EQ(b.list.FindAtOrAfter(q), ReferenceFind(ref, q)) << "position " << q;
}

// n marks of random kinds, each distance drawn by next.
template <typename Next>
std::vector<Mark> Marks(size_t n, Next next, uint32_t seed) {
    std::mt19937_64 rng(seed);
    std::vector<Mark> out;
    int64_t pos = 0;
    for (size_t i = 0; i < n; ++i) {
        pos += next(rng);
        out.emplace_back(kSigs[rng() % 4], pos);
    }
    return out;
}

}  // namespace

// Mark counts around the index step, and distances from 0 (equal positions,
// which a collection never makes but the list keeps in order) through the
// one-byte edge (31, 32) to beyond 2^32 and up to 2^63; one set large
// enough to span several storage blocks and index blocks.
TEST(SignatureMarks, MarksAndLookUpsMatchAPlainSortedList) {
    using Rng = std::mt19937_64;
    struct Case {
        std::string label;
        size_t count;
        std::function<int64_t(Rng&)> next;
    };
    const int64_t k = static_cast<int64_t>(TSignatureMarkList::kIndexStep);
    auto small = [](Rng& r) { return static_cast<int64_t>(r() % 32); };
    auto edge = [](Rng& r) { return static_cast<int64_t>(31 + r() % 2); };
    auto huge = [](Rng& r) { return static_cast<int64_t>((int64_t(1) << 32) + r() % (int64_t(1) << 50)); };
    auto mixed = [](Rng& r) {
        return r() % 50 == 0 ? static_cast<int64_t>((int64_t(1) << 33) + r() % 1000) : static_cast<int64_t>(r() % 300);
    };
    const std::vector<Case> cases = {
        {"none", 0, small},
        {"one", 1, small},
        {"one short of the index step", static_cast<size_t>(k - 1), small},
        {"the index step", static_cast<size_t>(k), small},
        {"one past the index step", static_cast<size_t>(k + 1), small},
        {"two index steps and one", static_cast<size_t>(2 * k + 1), edge},
        {"distances at the one-byte edge", 5000, edge},
        {"distances beyond 2^32", 3000, huge},
        {"mostly small, some beyond 2^32", 20000, mixed},
        {"dense, over several storage blocks and two index blocks", 270000, small},
    };
    uint32_t seed = 1;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const std::vector<Mark> marks = Marks(c.count, c.next, ++seed);
        const int64_t last = marks.empty() ? 0 : marks.back().second;
        ExpectSameAsReference(Build(marks, last + 4));
        ExpectSameAsReference(Build(marks, std::nullopt));
    }
    // A first mark at the largest distance the encoding has to hold.
    ExpectSameAsReference(Build({{kLocalHeaderSig, INT64_MAX - 8}, {kEndOfCentralSig, INT64_MAX - 4}}, INT64_MAX));
}

// The list remembers the mark it looked at last and walks on from there:
// look-ups in random order, each mixed with a read of a random mark, and
// look-ups made while marks are still being appended give the answers of
// a plain sorted list.
TEST(SignatureMarks, LookUpsInAnyOrderAndDuringAppendsMatchAPlainSortedList) {
    std::mt19937_64 rng(7);
    const std::vector<Mark> marks = Marks(
        5000, [](std::mt19937_64& r) { return static_cast<int64_t>(r() % 40); }, 3);
    const Built b = Build(marks, marks.back().second + 4);
    const auto& ref = b.reference;
    const int64_t end = ref.back().second + 2;
    for (int round = 0; round < 20000; ++round) {
        // Mostly short steps forward, as the entry scan makes, some jumps
        // anywhere.
        const int64_t q = static_cast<int64_t>(rng() % static_cast<uint64_t>(end)) - 1;
        ASSERT_EQ(b.list.FindAtOrAfter(q), ReferenceFind(ref, q)) << "position " << q;
        ASSERT_EQ(b.list.FindAtOrAfter(q + 30), ReferenceFind(ref, q + 30)) << "position " << q + 30;
        const size_t i = rng() % ref.size();
        const TSignatureMark m = b.list.At(i);
        ASSERT_EQ(Mark(m.Signature, m.Position), ref[i]) << "mark " << i;
    }

    TSignatureMarkList growing;
    std::vector<Mark> appended;
    for (const Mark& mark : marks) {
        growing.Append(mark.first, mark.second);
        appended.push_back(mark);
        // Past the last mark, at it, and a little before it.
        for (int64_t q : {mark.second + 1, mark.second, mark.second - 45}) {
            ASSERT_EQ(growing.FindAtOrAfter(q), ReferenceFind(appended, q)) << "position " << q;
        }
    }
}

// The sentinel at the source size: alone (a file of zero bytes), behind the
// last mark, and, for a file that grew while it was searched, level with
// the last mark or before several marks: after every mark at or before its
// position, before the rest.
TEST(SignatureMarks, TheSentinelSitsWhereAStableSortPutsIt) {
    const std::vector<Mark> marks = Marks(
        200, [](std::mt19937_64& r) { return static_cast<int64_t>(4 + r() % 20); }, 7);
    struct Case {
        std::string label;
        std::vector<Mark> marks;
        int64_t sentinel;
    };
    const std::vector<Case> cases = {
        {"a file of zero bytes", {}, 0},
        {"after the last mark", marks, marks.back().second + 4},
        {"level with the last mark", marks, marks.back().second},
        {"level with a mark in the middle", marks, marks[130].second},
        {"between two marks", marks, marks[64].second + 1},
        {"before every mark", marks, marks[0].second - 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        ExpectSameAsReference(Build(c.marks, c.sentinel));
    }
}

// Appends that would leave the list unsorted or wrong are refused, and the
// list stays as it was: a valid append still follows.
TEST(SignatureMarks, AppendsOutOfOrderAreRefused) {
    struct Case {
        std::string label;
        std::function<void(TSignatureMarkList&)> act;
        bool sentinelAdded;  // by the act, before the refused call
    };
    const std::vector<Case> cases = {
        {"a position before the last", [](TSignatureMarkList& l) { l.Append(kLocalHeaderSig, 99); }, false},
        {"an unknown signature", [](TSignatureMarkList& l) { l.Append(0x06064B50, 200); }, false},
        {"the sentinel's signature", [](TSignatureMarkList& l) { l.Append(0, 200); }, false},
        {"a mark after the sentinel",
         [](TSignatureMarkList& l) {
             l.AppendSentinel(300);
             l.Append(kLocalHeaderSig, 400);
         },
         true},
        {"a second sentinel",
         [](TSignatureMarkList& l) {
             l.AppendSentinel(300);
             l.AppendSentinel(300);
         },
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        TSignatureMarkList list;
        list.Append(kDataDescriptorSig, 100);
        EXPECT_THROW(c.act(list), std::logic_error);
        if (!c.sentinelAdded) list.AppendSentinel(300);
        std::vector<std::pair<uint32_t, int64_t>> got;
        for (size_t i = 0; i < list.Size(); ++i) got.emplace_back(list.At(i).Signature, list.At(i).Position);
        EXPECT_EQ(got, (std::vector<std::pair<uint32_t, int64_t>>{{kDataDescriptorSig, 100}, {0u, 300}}));
    }
    TSignatureMarkList empty;
    EXPECT_THROW(empty.Append(kLocalHeaderSig, -1), std::logic_error);
    EXPECT_TRUE(empty.Empty());
    EXPECT_THROW(empty.At(0), std::out_of_range);
}
