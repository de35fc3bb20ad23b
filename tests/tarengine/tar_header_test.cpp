// TarHeader: which fields fail their checks, what replaces them, how the
// size is limited or estimated, and the recomputed checksum.
#include "tarengine/tar_header.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>

namespace qm::tar::test {
namespace {

using namespace layout;

void Put(TarHeader& h, Field f, const std::string& text) {
    std::memset(h.bytes.data() + f.offset, 0, f.width);
    std::memcpy(h.bytes.data() + f.offset, text.data(), std::min(text.size(), f.width));
}

std::string Get(const TarHeader& h, Field f) {
    return std::string(reinterpret_cast<const char*>(h.bytes.data() + f.offset), f.width);
}

// A header as GNU tar writes it (checksum as six digits, NUL, blank).
TarHeader GnuHeader(const std::string& name, uint64_t size) {
    TarHeader h;
    Put(h, kName, name);
    Put(h, kMode, std::string("0000644\0", 8));
    Put(h, kUid, std::string("0001750\0", 8));
    Put(h, kGid, std::string("0001750\0", 8));
    char digits[16];
    std::snprintf(digits, sizeof digits, "%011llo", static_cast<unsigned long long>(size));
    Put(h, kSize, std::string(digits, 11) + '\0');
    Put(h, kMtime, std::string("14712345670\0", 12));
    h.bytes[kTypeflag] = '0';
    Put(h, kMagic, std::string("ustar  \0", 8));
    Put(h, kUname, "someone");
    std::snprintf(digits, sizeof digits, "%06o", h.ComputeChecksum());
    Put(h, kChecksum, std::string(digits, 6) + '\0' + ' ');
    return h;
}

std::optional<uint64_t> NoEstimate() {
    ADD_FAILURE() << "size estimated although the field is valid";
    return 0;
}

std::string Base256(bool negative, std::initializer_list<uint8_t> tail, size_t width) {
    std::string field(width, negative ? '\xFF' : '\0');
    field[0] = negative ? '\xFF' : '\x80';
    size_t at = width - tail.size();
    for (uint8_t b : tail) field[at++] = static_cast<char>(b);
    return field;
}

// What GNU tar reads is kept byte for byte; a field no reader can read
// gets its default.
TEST(TarHeaderTest, NumericFieldsAreKeptWhenReadableElseDefaulted) {
    struct Case {
        const char* what;
        Field field;
        std::string stored;
        std::optional<int64_t> value;  // ReadNumber's answer
        std::string expected;          // the whole field after the repair
    };
    const std::string kept;  // expected empty: the stored bytes stay
    const Case cases[] = {
        {"plain octal", kMtime, std::string("14712345670\0", 12), 014712345670, kept},
        {"octal without NUL", kMode, std::string("00000644", 8), 0644, kept},
        {"old GNU digits, blank, NUL", kMode, std::string("000755 \0", 8), 0755, kept},
        {"leading blanks", kUid, std::string("   1750\0", 8), 01750, kept},
        {"leading and trailing blanks", kGid, std::string("  1750  ", 8), 01750, kept},
        {"size as 11 digits and a blank", kSize, std::string("00000001000 ", 12), 512, kept},
        {"bytes after the NUL ignored", kMode, std::string("644\0zz\0\0", 8), 0644, kept},
        {"base-256 uid above the octal range", kUid, Base256(false, {0x2D, 0xC6, 0xC0}, 8), 3000000, kept},
        {"base-256 negative mtime", kMtime, Base256(true, {0xFA, 0x8A, 0x55, 0x80}, 12), -91597440, kept},
        {"base-256 size of 700", kSize, Base256(false, {0x02, 0xBC}, 12), 700, kept},
        {"base-256 64-bit limit", kMtime, Base256(false, {0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, 12),
         INT64_MAX, kept},
        {"base-256 beyond 64 bits", kMtime, Base256(false, {0x80, 0, 0, 0, 0, 0, 0, 0}, 12), std::nullopt,
         std::string("07201326536\0", 12)},
        {"base-256 negative beyond 64 bits", kMtime,
         Base256(true, {0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, 12), std::nullopt,
         std::string("07201326536\0", 12)},
        {"starts with NUL", kGid, std::string(8, '\0'), std::nullopt, std::string("0000666\0", 8)},
        {"all blanks", kUid, std::string(7, ' ') + '\0', std::nullopt, std::string("0000666\0", 8)},
        {"a digit 8", kGid, std::string("0001780\0", 8), std::nullopt, std::string("0000666\0", 8)},
        {"a sign", kMtime, std::string("-1471234567\0", 12), std::nullopt, std::string("07201326536\0", 12)},
        {"a blank ends the digits", kMode, std::string("00 0644\0", 8), 0, kept},
        {"what follows the ending blank ignored", kMode, std::string("00644 x\0", 8), 0644, kept},
        {"letter right after the digits", kMode, std::string("000644x\0", 8), std::nullopt,
         std::string("0100666\0", 8)},
        {"first byte 0x81", kUid, Base256(false, {0x01}, 8).replace(0, 1, "\x81"), std::nullopt,
         std::string("0000666\0", 8)},
    };
    for (const Case& c : cases) {
        TarHeader h = GnuHeader("file.txt", 10);
        Put(h, c.field, c.stored);
        EXPECT_EQ(ReadNumber(h.bytes.data(), c.field), c.value) << c.what;
        if (c.field.offset == kSize.offset) continue;  // sizes: see below
        EXPECT_EQ(h.Repair(1, 512, 10000, NoEstimate).size, 10u) << c.what;
        EXPECT_EQ(Get(h, c.field), c.expected.empty() ? c.stored : c.expected) << c.what;
    }
}

// Every typeflag GNU tar writes is kept; any other becomes '0'.
TEST(TarHeaderTest, TypeflagsGnuTarKnowsAreKept) {
    for (int c = 0; c < 256; ++c) {
        const bool known =
            (c >= '0' && c <= '7') || std::string("DKLMNSV").find(static_cast<char>(c)) != std::string::npos;
        TarHeader h = GnuHeader("file.txt", 10);
        h.bytes[kTypeflag] = static_cast<uint8_t>(c);
        h.Repair(1, 512, 10000, NoEstimate);
        EXPECT_EQ(h.bytes[kTypeflag], known && c != 0 ? c : '0') << c;
    }
}

TEST(TarHeaderTest, EmptyNameIsNamedAfterTheEntryNumber) {
    TarHeader h = GnuHeader("", 10);
    h.Repair(3, 512, 10000, NoEstimate);
    EXPECT_EQ(h.Name(), "FixedFile_3");
}

TEST(TarHeaderTest, NameOfOneHundredCharactersWithoutNulIsKeptWhole) {
    const std::string name(100, 'n');
    TarHeader h = GnuHeader(name, 10);
    h.bytes[kMode.offset] = 'n';  // the name runs straight into the next field
    EXPECT_EQ(h.Name(), name);
}

// Size: a readable size that fits stays byte for byte. An unreadable one,
// or one running past the source's end, ends where the next header starts;
// with none following, the entry keeps what the source still holds, and a
// readable size is then reported as cut short.
TEST(TarHeaderTest, SizeIsKeptEstimatedOrLimited) {
    struct Case {
        const char* what;
        std::string stored;
        uint64_t dataStart, length;
        int asked;                     // how often the next header is looked for
        std::optional<uint64_t> next;  // its distance; none: no header follows
        uint64_t expectedSize;
        bool cutShort;
        std::string expectedField;
    };
    const Case cases[] = {
        {"fits", std::string("00000001000\0", 12), 512, 2000, 0, 0, 512, false, std::string("00000001000\0", 12)},
        {"fits, short form kept", std::string("1000\0", 5) + std::string(7, 'x'), 512, 2000, 0, 0, 512, false,
         std::string("1000\0", 5) + std::string(7, 'x')},
        {"blank padded fits", std::string(" 0000001000 ", 12), 512, 5000, 0, 0, 512, false,
         std::string(" 0000001000 ", 12)},
        {"base-256 fits", Base256(false, {0x02, 0xBC}, 12), 512, 5000, 0, 0, 700, false,
         Base256(false, {0x02, 0xBC}, 12)},
        {"only 100 bytes left", std::string("00000001000\0", 12), 512, 612, 1, std::nullopt, 100, true,
         std::string("00000000144\0", 12)},
        {"nothing left", std::string("00000001000\0", 12), 612, 612, 1, std::nullopt, 0, true,
         std::string("00000000000\0", 12)},
        {"too large, a header follows", std::string("77777777777\0", 12), 512, 5000, 1, 1024, 1024, false,
         std::string("00000002000\0", 12)},
        {"garbage, a header follows", std::string("garbage!    ", 12), 512, 5000, 1, 1024, 1024, false,
         std::string("00000002000\0", 12)},
        {"garbage, nothing follows", std::string("garbage!    ", 12), 512, 5000, 1, std::nullopt, 4488, false,
         std::string("00000010610\0", 12)},
        {"negative base-256", Base256(true, {0xFF}, 12), 512, 5000, 1, 77, 77, false, std::string("00000000115\0", 12)},
    };
    for (const Case& c : cases) {
        TarHeader h = GnuHeader("file.txt", 0);
        Put(h, kSize, c.stored);
        int asked = 0;
        const TarHeader::Sized sized = h.Repair(1, c.dataStart, c.length, [&] {
            ++asked;
            return c.next;
        });
        EXPECT_EQ(asked, c.asked) << c.what;
        EXPECT_EQ(sized.size, c.expectedSize) << c.what;
        EXPECT_EQ(sized.cutShort, c.cutShort) << c.what;
        if (c.cutShort) {
            EXPECT_EQ(sized.recorded, 512u) << c.what;
        }
        EXPECT_EQ(Get(h, kSize), c.expectedField) << c.what;
    }
}

// A size of 8 GiB or more does not fit 11 octal digits: it is written in
// the base-256 form, and the neighbouring fields keep their bytes.
TEST(TarHeaderTest, HugeEstimatedSizeStaysInsideTheSizeField) {
    TarHeader h = GnuHeader("big.bin", 0);
    Put(h, kSize, "not a number");
    const TarHeader before = h;
    const uint64_t huge = (uint64_t{9} << 30) + 5;
    EXPECT_EQ(h.Repair(1, 512, huge + 512, [&] { return std::optional<uint64_t>(huge); }).size, huge);
    std::string expected(12, '\0');
    expected[0] = '\x80';
    for (int i = 0; i < 8; ++i) expected[11 - i] = static_cast<char>((huge >> (8 * i)) & 0xFF);
    EXPECT_EQ(Get(h, kSize), expected);
    EXPECT_EQ(Get(h, kMtime), Get(before, kMtime));
    EXPECT_EQ(Get(h, kGid), Get(before, kGid));
}

// A header whose only fault is its checksum changes only in the checksum,
// which then holds the sum as seven octal digits and a NUL.
TEST(TarHeaderTest, BadChecksumAloneChangesOnlyTheChecksum) {
    TarHeader h = GnuHeader("file.txt", 10);
    Put(h, kChecksum, "9999999");
    const TarHeader before = h;
    h.Repair(1, 512, 10000, NoEstimate);
    for (size_t i = 0; i < kBlockSize; ++i) {
        if (i < kChecksum.offset || i >= kChecksum.offset + kChecksum.width) {
            EXPECT_EQ(h.bytes[i], before.bytes[i]) << i;
        }
    }
    char digits[16];
    std::snprintf(digits, sizeof digits, "%07o", h.ComputeChecksum());
    EXPECT_EQ(Get(h, kChecksum), std::string(digits, 7) + '\0');
}

}  // namespace
}  // namespace qm::tar::test

namespace qm::tar::test {
namespace {

// An old-style header is taken only when everything agrees: no magic, a
// checksum that holds (summed unsigned, or signed as some old writers
// did), a name, octal numbers and a typeflag v7 writers used.
TEST(TarHeaderV7Test, TakenOnlyWhenEverythingAgrees) {
    struct Row {
        const char* what;
        std::function<void(TarHeader&)> change;  // made before the checksum is written
        bool signedSum;                          // the checksum summed as signed bytes
        bool v7;
    };
    const Row rows[] = {
        {"plain file", [](TarHeader&) {}, false, true},
        {"typeflag NUL", [](TarHeader& h) { h.bytes[kTypeflag] = 0; }, false, true},
        {"folder by its name", [](TarHeader& h) { Put(h, kName, "dir/"); }, false, true},
        {"signed checksum", [](TarHeader& h) { Put(h, kName, "caf\xc3\xa9"); }, true, true},
        {"a magic", [](TarHeader& h) { Put(h, kMagic, std::string("ustar  \0", 8)); }, false, false},
        {"empty name", [](TarHeader& h) { Put(h, kName, ""); }, false, false},
        {"GNU long-name typeflag", [](TarHeader& h) { h.bytes[kTypeflag] = 'L'; }, false, false},
        {"base-256 size",
         [](TarHeader& h) {
             Put(h, kSize, Base256(false, {1, 0}, 12));
         },
         false, false},
        {"size not octal", [](TarHeader& h) { Put(h, kSize, "0000000009x"); }, false, false},
        {"mtime blank", [](TarHeader& h) { Put(h, kMtime, std::string(12, ' ')); }, false, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        TarHeader h = GnuHeader("file.txt", 100);
        Put(h, kMagic, std::string(8, '\0'));
        Put(h, kUname, "");
        row.change(h);
        int64_t sum = 0;
        for (size_t i = 0; i < kBlockSize; ++i) {
            const bool inChecksum = i >= kChecksum.offset && i < kChecksum.offset + kChecksum.width;
            sum += inChecksum ? ' ' : row.signedSum ? static_cast<int8_t>(h.bytes[i]) : h.bytes[i];
        }
        char digits[16];
        std::snprintf(digits, sizeof digits, "%06llo", static_cast<unsigned long long>(sum));
        Put(h, kChecksum, std::string(digits, 6) + '\0' + ' ');
        EXPECT_TRUE(h.ChecksumHolds());
        EXPECT_EQ(h.IsV7(), row.v7);
        // One changed byte and the checksum no longer holds.
        h.bytes[kName.offset + 50] ^= 1;
        EXPECT_FALSE(h.ChecksumHolds());
        EXPECT_FALSE(h.IsV7());
    }
}

}  // namespace
}  // namespace qm::tar::test
