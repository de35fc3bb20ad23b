// TarHeader: which fields fail their checks, what replaces them, how the
// size is limited or estimated, and the recomputed checksum.
#include "tar_header.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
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

uint64_t NoEstimate() {
    ADD_FAILURE() << "size estimated although the field is valid";
    return 0;
}

// Fields that fail the octal check get their defaults; the others keep
// their bytes.
TEST(TarHeaderTest, InvalidOctalFieldsGetTheirDefaults) {
    struct Case {
        const char* what;
        Field field;
        std::string stored;
        std::string expected;  // the whole field afterwards
    };
    const Case cases[] = {
        {"mode with trailing blank", kMode, std::string("000644 \0", 8), std::string("0100666\0", 8)},
        {"uid with leading blank", kUid, std::string(" 001750\0", 8), std::string("0000666\0", 8)},
        {"gid starting with NUL", kGid, std::string(8, '\0'), std::string("0000666\0", 8)},
        {"gid with a digit 8", kGid, std::string("0001780\0", 8), std::string("0000666\0", 8)},
        {"mtime with a sign", kMtime, std::string("-1471234567\0", 12), std::string("07201326536\0", 12)},
        {"mode without NUL", kMode, std::string("00000644", 8), std::string("00000644", 8)},
        {"mtime valid", kMtime, std::string("14712345670\0", 12), std::string("14712345670\0", 12)},
    };
    for (const Case& c : cases) {
        TarHeader h = GnuHeader("file.txt", 10);
        Put(h, c.field, c.stored);
        EXPECT_EQ(h.Repair(1, 512, 10000, NoEstimate), 10u) << c.what;
        EXPECT_EQ(Get(h, c.field), c.expected) << c.what;
    }
}

TEST(TarHeaderTest, TypeflagOutsideZeroToSevenBecomesZero) {
    const std::pair<char, char> cases[] = {{'L', '0'}, {'K', '0'}, {'5', '5'}, {'\0', '0'}, {'7', '7'}, {'8', '0'}};
    for (auto [stored, expected] : cases) {
        TarHeader h = GnuHeader("file.txt", 10);
        h.bytes[kTypeflag] = static_cast<uint8_t>(stored);
        h.Repair(1, 512, 10000, NoEstimate);
        EXPECT_EQ(h.bytes[kTypeflag], static_cast<uint8_t>(expected)) << static_cast<int>(stored);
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

// Size: a valid size that fits stays byte for byte; one larger than what
// the source still holds is cut to that; an invalid one is estimated.
TEST(TarHeaderTest, SizeIsKeptLimitedOrEstimated) {
    struct Case {
        const char* what;
        std::string stored;
        uint64_t dataStart, length;
        std::optional<uint64_t> estimate;  // none: must not be asked
        uint64_t expectedSize;
        std::string expectedField;
    };
    const Case cases[] = {
        {"fits", std::string("00000001000\0", 12), 512, 2000, std::nullopt, 512, std::string("00000001000\0", 12)},
        {"fits, short form kept", std::string("1000\0", 5) + std::string(7, 'x'), 512, 2000, std::nullopt, 512,
         std::string("1000\0", 5) + std::string(7, 'x')},
        {"only 100 bytes left", std::string("00000001000\0", 12), 512, 612, std::nullopt, 100,
         std::string("00000000144\0", 12)},
        {"nothing left", std::string("00000001000\0", 12), 612, 612, std::nullopt, 0, std::string("00000000000\0", 12)},
        {"garbage", std::string("garbage!    ", 12), 512, 5000, 1024, 1024, std::string("00000002000\0", 12)},
        {"blank padded", std::string(" 0000001000 ", 12), 512, 5000, 77, 77, std::string("00000000115\0", 12)},
    };
    for (const Case& c : cases) {
        TarHeader h = GnuHeader("file.txt", 0);
        Put(h, kSize, c.stored);
        int asked = 0;
        uint64_t size = h.Repair(1, c.dataStart, c.length, [&] {
            ++asked;
            return c.estimate.value_or(0);
        });
        EXPECT_EQ(asked, c.estimate ? 1 : 0) << c.what;
        EXPECT_EQ(size, c.expectedSize) << c.what;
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
    EXPECT_EQ(h.Repair(1, 512, huge + 512, [&] { return huge; }), huge);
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
