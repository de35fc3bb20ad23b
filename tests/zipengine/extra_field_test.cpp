// The extra-field walk over malformed fields, in both overrun modes, and
// the two engine readers built on it: the ZIP64 block finder trusts
// nothing at or after a block that runs past the field, the ZIP64 remover
// keeps or drops such a tail as asked.
#include "zipengine/extra_field.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "zipengine/zip_records.h"

namespace qm::zip {
namespace {

using Bytes = std::vector<uint8_t>;

// A block header declaring `declared` data bytes, followed by `held` bytes.
Bytes Block(uint16_t id, size_t declared, size_t held) {
    Bytes b{static_cast<uint8_t>(id), static_cast<uint8_t>(id >> 8), static_cast<uint8_t>(declared),
            static_cast<uint8_t>(declared >> 8)};
    for (size_t i = 0; i < held; ++i) b.push_back(static_cast<uint8_t>(0xA0 + i));
    return b;
}
Bytes Block(uint16_t id, size_t size) { return Block(id, size, size); }

Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

// The visits as "id:size", a '!' after a cut block, blank-separated.
std::string Visits(const Bytes& field, Overrun overrun, TExtraWalk* walk) {
    std::string text;
    *walk = WalkExtraBlocks(field.data(), field.size(), overrun, [&](const TExtraBlock& b) {
        EXPECT_EQ(b.data, field.data() + b.start + extrablock::kHeaderSize);
        char one[32];
        std::snprintf(one, sizeof one, "%s%x:%zu%s", text.empty() ? "" : " ", b.id, b.size, b.cut ? "!" : "");
        text += one;
    });
    return text;
}

TEST(ExtraField, WalkAndReadersOverMalformedFields) {
    const Bytes time = Block(0x5455, 5);
    const Bytes unix = Block(0x7875, 3);
    const Bytes zip64 = Block(kZip64ExtraId, 16);
    const Bytes empty = Block(0xCAFE, 0);
    const Bytes otherPast = Block(0x7875, 9, 5);  // claims 9, the field holds 5
    const Bytes zip64Past = Block(kZip64ExtraId, 16, 8);
    const Bytes headerCut{0x0A, 0x00, 0x04};  // three bytes: no room for a header
    struct Case {
        const char* title;
        Bytes field;
        const char* stopVisits;  // Overrun::Stop
        size_t wholeEnd;
        bool overrun;
        const char* cutVisits;  // Overrun::Cut
        int zip64Size;          // FindZip64Block: -1 for none
        Bytes withoutKeep;      // WithoutZip64Blocks keeping a malformed tail
        Bytes withoutDrop;      // ... dropping it
    };
    const Case cases[] = {
        {"empty field", {}, "", 0, false, "", -1, {}, {}},
        {"block header cut", headerCut, "", 0, false, "", -1, headerCut, {}},
        {"whole blocks, then a header cut", Cat({unix, headerCut}), "7875:3", 7, false, "7875:3", -1,
         Cat({unix, headerCut}), unix},
        {"zero-size block", Cat({empty, time}), "cafe:0 5455:5", 13, false, "cafe:0 5455:5", -1, Cat({empty, time}),
         Cat({empty, time})},
        {"size past the end", Cat({time, otherPast}), "5455:5", 9, true, "5455:5 7875:5!", -1, Cat({time, otherPast}),
         time},
        {"ZIP64 among others", Cat({time, zip64, unix}), "5455:5 1:16 7875:3", 36, false, "5455:5 1:16 7875:3", 16,
         Cat({time, unix}), Cat({time, unix})},
        {"ZIP64 block past the end", Cat({time, zip64Past}), "5455:5", 9, true, "5455:5 1:8!", -1,
         Cat({time, zip64Past}), time},
        {"a block past the end after ZIP64",
         Cat({zip64, otherPast}),
         "1:16",
         20,
         true,
         "1:16 7875:5!",
         16,
         otherPast,
         {}},
        {"two ZIP64 blocks: the first counts",
         Cat({zip64, Block(kZip64ExtraId, 8)}),
         "1:16 1:8",
         32,
         false,
         "1:16 1:8",
         16,
         {},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        TExtraWalk walk{};
        EXPECT_EQ(Visits(c.field, Overrun::Stop, &walk), c.stopVisits);
        EXPECT_EQ(walk.wholeEnd, c.wholeEnd);
        EXPECT_EQ(walk.overrun, c.overrun);
        EXPECT_EQ(Visits(c.field, Overrun::Cut, &walk), c.cutVisits);
        EXPECT_EQ(walk.wholeEnd, c.wholeEnd);
        EXPECT_EQ(walk.overrun, c.overrun);

        const uint8_t* data = nullptr;
        size_t size = 0;
        const bool found = FindZip64Block(c.field, data, size);
        EXPECT_EQ(found ? static_cast<int>(size) : -1, c.zip64Size);
        if (found) {
            EXPECT_EQ(GetU16(data - extrablock::kHeaderSize + extrablock::kId), kZip64ExtraId);
        }
        EXPECT_EQ(WithoutZip64Blocks(c.field, true), c.withoutKeep);
        EXPECT_EQ(WithoutZip64Blocks(c.field, false), c.withoutDrop);
    }
}

}  // namespace
}  // namespace qm::zip
