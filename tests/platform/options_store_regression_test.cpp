// Inputs found by fuzzing the options store's reader, kept as regressions.
#include <gtest/gtest.h>

#include <string>

#include "platform/options_store.h"

namespace {

using qm::platform::OptionsStore;

// The one value named `name` in values, or nullptr.
const OptionsStore::Value* Named(const std::vector<OptionsStore::Value>& values, const std::string& name) {
    for (const auto& v : values)
        if (v.name == name) return &v;
    return nullptr;
}

// The values of file as the programs see them after a Commit that adds a
// value at the end of the file: read, written back and read again.
std::vector<OptionsStore::Value> ReadWrittenAndReadAgain(const std::string& file) {
    OptionsStore store = OptionsStore::FromText("FVN", "Misc", file);
    store.WriteString("Added", "after");
    const OptionsStore again = OptionsStore::FromText("FVN", "Misc", store.Text());
    EXPECT_EQ(again.ReadString("Added"), "after") << store.Text();
    return again.Values();
}

// Fault: a file ending in a continuation backslash ("...=\" at the end of
// the file) kept the backslash in a foreign value; Commit() wrote it before
// the next value, and reading that file joined the two lines, so a value the
// programs read was lost. The dangling backslash now ends the value.
TEST(OptionsStoreRegression, DanglingContinuationAtEndDoesNotSwallowNextValue) {
    const std::string file = "\"cxt\"=\n\"Size\"=dword:00000200\n\"cxt\"=\\";
    const auto again = ReadWrittenAndReadAgain(file);
    const OptionsStore::Value* size = Named(again, "Size");
    ASSERT_NE(size, nullptr);
    EXPECT_EQ(size->type, OptionsStore::Type::Dword);
    EXPECT_EQ(size->dword, 0x200u);
    const OptionsStore::Value* cxt = Named(again, "cxt");
    ASSERT_NE(cxt, nullptr);
    EXPECT_EQ(cxt->type, OptionsStore::Type::Foreign);
    EXPECT_EQ(cxt->text, "");
}

// Same fault with two backslashes: removing one left the other dangling,
// and the string value after it was swallowed.
TEST(OptionsStoreRegression, SeveralDanglingBackslashesAtEndAreAllDropped) {
    const std::string file = "\"Ch\"=\n\"C\"=\"kept\"\n\"Ch\"=\\\\";
    const auto again = ReadWrittenAndReadAgain(file);
    const OptionsStore::Value* c = Named(again, "C");
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->type, OptionsStore::Type::String);
    EXPECT_EQ(c->text, "kept");
}

// Fault: only one trailing CR was removed per line, so "=\<CR>\" at the end of
// the file left a foreign value ending in backslash and CR; written back and
// read again, the CR went and the backslash joined the next line, swallowing
// the string value written after it.
TEST(OptionsStoreRegression, TrailingCarriageReturnsDoNotHideAContinuation) {
    const std::string file = "\"Tk\"=\n\"s\"=\"kept\"\n\"Tk\"=\\\r\\";
    const auto again = ReadWrittenAndReadAgain(file);
    const OptionsStore::Value* s = Named(again, "s");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->type, OptionsStore::Type::String);
    EXPECT_EQ(s->text, "kept");
}

// Found by fuzzing the store that keeps its lines: a value cut off by the
// end of the file lost only the backslashes of its last line, so a line
// of blanks stayed after one that still ended in a backslash; a value
// written after it was then joined into the cut-off one and lost.
TEST(OptionsStoreRegression, CutOffValueEndsBeforeTheValueWrittenAfterIt) {
    const std::string file = "\"a\"=x\\\\\n \\";
    const auto again = ReadWrittenAndReadAgain(file);
    const OptionsStore::Value* a = Named(again, "a");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->type, OptionsStore::Type::Foreign);
    EXPECT_EQ(a->text, "x");
}

}  // namespace
