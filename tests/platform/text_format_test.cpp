// The formatter of every user-visible text.
#include "platform/text_format.h"

#include <gtest/gtest.h>

#include "platform/locale_numbers.h"

using qm::Format;

// Compares whole strings returned by Format with the expected text. The %n and %f results depend
// on the number separators, so the fixture sets a comma for thousands and a point for decimals
// before each test. It clears them afterwards, so a test may set its own pair without affecting
// the next.
class FormatTest : public ::testing::Test {
protected:
    void SetUp() override { qm::platform::SetNumberSeparatorsForTesting({",", "."}); }
    void TearDown() override { qm::platform::ClearNumberSeparatorsForTesting(); }
};

TEST_F(FormatTest, EachDirectivePrintsAsTheLogLinesNeed) {
    struct Case {
        std::string expected;
        std::string got;
    };
    // A precision on an integer is a minimum digit count: 5 with %.2d gives 05, while 123 stays
    // whole. %f without a precision gives two decimals, so 100.0 / 3 becomes 33.33. A directive
    // with no argument left prints nothing, and an l after %% is plain text, not a length
    // modifier.
    const Case cases[] = {
        {"File Name: a/b.txt", Format("File Name: %s", {"a/b.txt"})},
        {"No.7", Format("No.%d", {7})},
        {"-12", Format("%d", {-12})},
        {"4294967295", Format("%u", {0xFFFFFFFFu})},
        {"05:03", Format("%.2d:%.2d", {5, 3})},
        {"123", Format("%.2d", {123})},
        {"Fix incorrect CRC: 0000ABCD->CFB109C8", Format("Fix incorrect CRC: %.8x->%.8x", {0xABCDu, 0xCFB109C8u})},
        {"100%", Format("100%%")},
        {"File size = 1,000,000 bytes", Format("File size = %.0n bytes", {1000000.0})},
        {"999", Format("%.0n", {999.0})},
        {"0", Format("%.0n", {0.0})},
        {"12,345,678,901", Format("%.0n", {12345678901.0})},
        {"75.00% recoverable", Format("%f%% recoverable", {75.0f})},
        {"33.33", Format("%f", {100.0 / 3})},
        {"a  b", Format("%-3sb", {"a"})},
        {"missing: ", Format("missing: %s")},
        {"Size: 18446744073709551615", Format("Size: %llu", {UINT64_MAX})},
        {"Size: 42 of 7", Format("Size: %lu of %zu", {uint64_t{42}, size_t{7}})},
        {"No.3 -4 00FF", Format("No.%hu %ld %.4lx", {3u, -4L, 255u})},
        {"50%l", Format("%u%%l", {50u})},
    };
    for (const auto& c : cases) EXPECT_EQ(c.got, c.expected);
}

// A printf buffer of fixed size would cut these without a word.
TEST_F(FormatTest, LongLinesComeOutWhole) {
    const std::string name(700, 'n');
    EXPECT_EQ(Format("Folder %u: %s, %u data block(s) at offset %llu.", 3u, name, 4u, uint64_t{5}),
              "Folder 3: " + name + ", 4 data block(s) at offset 5.");
    EXPECT_EQ(Format("%s%s", {name, name}).size(), 2 * name.size());
}

TEST_F(FormatTest, SeparatorsComeFromTheLocaleSeam) {
    // Replaces the pair from SetUp: the first string groups thousands, the second marks decimals.
    qm::platform::SetNumberSeparatorsForTesting({".", ","});
    EXPECT_EQ(Format("%.0n bytes", {1234567.0}), "1.234.567 bytes");
    EXPECT_EQ(Format("%f%%", {12.5}), "12,50%");
}
