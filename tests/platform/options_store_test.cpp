// The per-user options store: its file place under XDG_CONFIG_HOME, the
// registry-export text with typed values, foreign types read as absent,
// and whole-file replacement on commit.
#include "platform/options_store.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <optional>

#include "platform/os_file.h"
#include "tests/support/config_home.h"
#include "tests/support/test_file_systems.h"
#include "tests/support/test_support.h"

using qm::platform::OptionsStore;
using namespace qm::test;

namespace {

// A scratch XDG_CONFIG_HOME, and the text of a file below it.
struct StoreFixture : ConfigHomeTest {
    // Gives the bytes as they stand on disk, CR LF included, so that the tests can compare whole
    // files exactly.
    std::string File(const std::string& rel) {
        auto b = ReadBytes(dir / rel);
        return std::string(b.begin(), b.end());
    }
};

// The entries come in the order readdir gives them, unsorted, so the callers compare only with an
// empty list or a single name. A folder that cannot be opened also gives an empty list.
std::vector<std::string> Names(const std::string& folder) {
    std::vector<std::string> out;
    if (DIR* d = opendir(folder.c_str())) {
        while (dirent* e = readdir(d))
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") out.push_back(e->d_name);
        closedir(d);
    }
    return out;
}

}  // namespace

TEST_F(StoreFixture, OpeningCreatesTheKeyFolderButNoFile) {
    OptionsStore store("FVN", "Misc");
    EXPECT_EQ(store.FilePath(), dir / "FVN/Misc.reg");
    // An empty list from Names would also fit a missing folder, so the folder itself is checked
    // first.
    struct stat st {};
    EXPECT_EQ(stat((dir / "FVN").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_TRUE(Names(dir / "FVN").empty());
    EXPECT_TRUE(store.Values().empty());
    EXPECT_TRUE(store.Commit()) << "nothing to write is no failure";
    EXPECT_TRUE(Names(dir / "FVN").empty());
}

// The values stand in the file in the order they were written. A dword is eight lower-case hex
// digits: 512 is 0x200 and gives 00000200, and -1 gives ffffffff, its two's complement.
TEST_F(StoreFixture, CommitWritesTheExportTextWithTypesApart) {
    OptionsStore store("FVN", "Misc");
    store.WriteString("ChkText", "0");
    // One value holds each character that needs an escape: the quote, the backslash and the line
    // feed. Written as \n, the line feed leaves the value on a single line of the file.
    store.WriteString("TempDir", "/tmp/a \"q\" \\b\nc/");
    store.WriteDword("BufSize", 512);
    store.WriteDword("Neg", -1);
    ASSERT_TRUE(store.Commit());
    EXPECT_EQ(File("FVN/Misc.reg"),
              "Windows Registry Editor Version 5.00\n\n"
              "[HKEY_CURRENT_USER\\Software\\FVN\\Misc]\n"
              "\"ChkText\"=\"0\"\n"
              "\"TempDir\"=\"/tmp/a \\\"q\\\" \\\\b\\nc/\"\n"
              "\"BufSize\"=dword:00000200\n"
              "\"Neg\"=dword:ffffffff\n");
    // Only the store is left in the folder: the temporary file was renamed.
    EXPECT_EQ(Names(dir / "FVN"), std::vector<std::string>{"Misc.reg"});

    // A second store has only the file to read from, so these checks cover the escapes and the
    // sign of -1 on the way back, not what the first store holds in memory.
    OptionsStore again("FVN", "Misc");
    EXPECT_EQ(again.ReadString("TempDir"), "/tmp/a \"q\" \\b\nc/");
    EXPECT_EQ(again.ReadDword("BufSize"), 512);
    EXPECT_EQ(again.ReadDword("Neg"), -1);
    // Typed reads of the other type are absent.
    EXPECT_FALSE(again.ReadDword("ChkText").has_value());
    EXPECT_FALSE(again.ReadString("BufSize").has_value());
    EXPECT_TRUE(again.IsString("chktext")) << "value names ignore letter case";
}

// A value whose type or form the store does not know is still there for HasValue, but neither
// typed read returns it. Bin runs on over a second line, Long has nine hex digits instead of
// eight, and Open lacks its closing quote.
TEST_F(StoreFixture, ForeignAndMalformedValuesReadAsAbsentAndSurviveACommit) {
    ASSERT_EQ(mkdir((dir / "MWN").c_str(), 0700), 0);
    const std::string before =
        "REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\Software\\MWN\\Misc]\r\n"
        "\"Bin\"=hex:01,02,\\\r\n  03\r\n"
        "\"Q\"=qword:0000000000000001\r\n"
        "\"Long\"=dword:123456789\r\n"
        "\"Open\"=\"abc\r\n"
        "\"Dup\"=\"first\"\r\n"
        "\"Dup\"=dword:00000007\r\n"
        "; a comment\r\n";
    // Ok comes last, so the file expected after the commit is the unchanged first part plus one
    // new line.
    WriteText(dir / "MWN/Misc.reg", before + "\"Ok\"=\"yes\"\r\n");
    OptionsStore store("MWN", "Misc");
    for (const char* name : {"Bin", "Q", "Long", "Open"}) {
        EXPECT_TRUE(store.HasValue(name)) << name;
        EXPECT_FALSE(store.ReadString(name).has_value()) << name;
        EXPECT_FALSE(store.ReadDword(name).has_value()) << name;
    }
    // The later line also decides the type: the first Dup is a string, the second a dword. Both
    // lines must still be in the file after the commit, as they are part of the text compared
    // below.
    EXPECT_EQ(store.ReadDword("Dup"), 7) << "a later line replaces an earlier one";
    EXPECT_EQ(store.ReadString("Ok"), "yes");
    store.WriteString("Ok", "no");
    ASSERT_TRUE(store.Commit());
    // Every other line stays as written, its CR LF included.
    EXPECT_EQ(File("MWN/Misc.reg"), before + "\"Ok\"=\"no\"\r\n");
}

// Rewrites dropped comments and other keys and moved other keys' values
// into the program's own. Now only the own key's values change in their
// lines, and new ones go at the end of the own key.
TEST(OptionsStoreText, OnlyTheOwnKeysValuesChange) {
    struct Case {
        const char* what;
        std::string file;
        std::vector<std::pair<std::string, std::string>> writes;  // string values
        std::string expected;
    };
    // This key holds a ChkText of its own with another value than the program's key, so a mix-up
    // of the two keys shows in the result.
    const std::string other =
        "Windows Registry Editor Version 5.00\r\n\r\n; written by hand\r\n"
        "[HKEY_CURRENT_USER\\Software\\Other\\Misc]\r\n\"ChkText\"=\"1\"\r\n\"BufSize\"=dword:00000400\r\n\r\n";
    // The text starts with a blank line, which shows where a new value goes: right after the last
    // value of the own key, before the blank line and the next key.
    const std::string sfx = "\r\n[HKEY_CURRENT_USER\\Software\\FVN\\SFX]\r\n\"Overwrite\"=\"1\"\r\n";
    // The first case finds its key in lower case and keeps that spelling; TempDir is written with
    // the value it already has, and its line stays the same. The second puts a blank line before
    // the new key but no header, since the file is not empty. In the third, the last line gets its
    // missing line end before B follows.
    const Case cases[] = {
        {"own key between others, CR LF",
         other +
             "[hkey_current_user\\software\\fvn\\misc]\r\n; keep this\r\n\"ChkText\"=\"0\"\r\n"
             "\"Bin\"=hex:01,\\\r\n  02\r\n\"TempDir\"=\"/t/\"\r\n" +
             sfx,
         {{"ChkText", "1"}, {"TempDir", "/t/"}, {"New", "x"}},
         other +
             "[hkey_current_user\\software\\fvn\\misc]\r\n; keep this\r\n\"ChkText\"=\"1\"\r\n"
             "\"Bin\"=hex:01,\\\r\n  02\r\n\"TempDir\"=\"/t/\"\r\n\"New\"=\"x\"\r\n" +
             sfx},
        {"no own key yet: it goes at the end",
         "[HKEY_CURRENT_USER\\Software\\Other\\Misc]\n\"ChkText\"=\"1\"\n",
         {{"ChkText", "0"}},
         "[HKEY_CURRENT_USER\\Software\\Other\\Misc]\n\"ChkText\"=\"1\"\n\n"
         "[HKEY_CURRENT_USER\\Software\\FVN\\Misc]\n\"ChkText\"=\"0\"\n"},
        {"last line without a line end",
         "[HKEY_CURRENT_USER\\Software\\FVN\\Misc]\n\"A\"=\"1\"",
         {{"A", "2"}, {"B", "3"}},
         "[HKEY_CURRENT_USER\\Software\\FVN\\Misc]\n\"A\"=\"2\"\n\"B\"=\"3\"\n"},
        {"an empty file gets the header",
         "",
         {{"A", "1"}},
         "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\Software\\FVN\\Misc]\n\"A\"=\"1\"\n"},
    };
    for (const auto& c : cases) {
        OptionsStore store = OptionsStore::FromText("FVN", "Misc", c.file);
        EXPECT_EQ(store.Text(), c.file) << c.what << ": unchanged, the text is kept";
        for (const auto& [name, text] : c.writes) store.WriteString(name, text);
        EXPECT_EQ(store.Text(), c.expected) << c.what;
        // The other key's values are not the program's.
        EXPECT_EQ(OptionsStore::FromText("Other", "Misc", store.Text()).ReadString("ChkText"),
                  c.file.find("Other") != std::string::npos ? std::optional<std::string>("1") : std::nullopt)
            << c.what;
    }
    // BufSize stands only in the key before the own one and Overwrite only in the key after it, so
    // the two checks cover both ends of the own key's range.
    OptionsStore own = OptionsStore::FromText("FVN", "Misc", cases[0].file);
    EXPECT_EQ(own.ReadString("ChkText"), "0") << "the own key's value, not the other key's";
    EXPECT_FALSE(own.HasValue("BufSize"));
    EXPECT_FALSE(own.HasValue("Overwrite"));
}

// What stored files rely on reads as it did: long values, unknown escapes,
// broken quotes and malformed dwords, before and after a rewrite.
TEST(OptionsStoreText, OddLinesReadAsBefore) {
    struct Case {
        std::string line;
        const char* name;
        OptionsStore::Type type;
        std::string text;  // String: the text; Foreign: the raw text after '='
    };
    const std::string longText(100000, 'a');
    // In Bs the two backslashes are one escaped backslash, so the quote after them closes the
    // string. In Open the single backslash escapes the last quote, the string never closes, and
    // the raw text is kept as foreign. Dw and Dw7 have nine and seven digits, where a dword takes
    // eight.
    const Case cases[] = {
        {"\"Long\"=\"" + longText + "\"", "Long", OptionsStore::Type::String, longText},
        {"\"Esc\"=\"a\\qb\"", "Esc", OptionsStore::Type::String, "aqb"},
        {"\"Nl\"=\"a\\nb\\r\"", "Nl", OptionsStore::Type::String, "a\nb\r"},
        {"\"Bs\"=\"ends\\\\\"", "Bs", OptionsStore::Type::String, "ends\\"},
        {"\"Open\"=\"abc\\\"", "Open", OptionsStore::Type::Foreign, "\"abc\\\""},
        {"\"Tail\"=\"abc\"x", "Tail", OptionsStore::Type::Foreign, "\"abc\"x"},
        {"\"Dw\"=dword:123456789", "Dw", OptionsStore::Type::Foreign, "dword:123456789"},
        {"\"Dw7\"=dword:0000020", "Dw7", OptionsStore::Type::Foreign, "dword:0000020"},
    };
    std::string file = "[HKEY_CURRENT_USER\\Software\\FVN\\Misc]\n";
    for (const auto& c : cases) file += c.line + "\n";
    OptionsStore store = OptionsStore::FromText("FVN", "Misc", file);
    // The added value makes Text() give a changed file, so the loop below reads the odd lines once
    // as first written and once after a rewrite.
    store.WriteString("Other", "1");
    for (const std::string& text : {file, store.Text()}) {
        const auto values = OptionsStore::FromText("FVN", "Misc", text).Values();
        for (const auto& c : cases) {
            // The values are looked up by name, as the rewritten text holds one more value than
            // the table.
            auto v = std::find_if(values.begin(), values.end(), [&](const auto& x) { return x.name == c.name; });
            ASSERT_NE(v, values.end()) << c.name;
            EXPECT_EQ(v->type, c.type) << c.name;
            EXPECT_EQ(v->text, c.text) << c.name;
        }
    }
}

TEST_F(StoreFixture, UnreadableFileIsAnEmptyStore) {
    // Root passes over the permission bits, so mode 0 would not keep the file from being read.
    if (geteuid() == 0) GTEST_SKIP() << "root reads every file";
    ASSERT_EQ(mkdir((dir / "DMW").c_str(), 0700), 0);
    WriteText(dir / "DMW/Misc.reg", "\"A\"=\"1\"\n");
    ASSERT_EQ(chmod((dir / "DMW/Misc.reg").c_str(), 0), 0);
    OptionsStore store("DMW", "Misc");
    EXPECT_FALSE(store.HasValue("A"));
    EXPECT_NE(store.Warning().find("kept for this session only"), std::string::npos) << store.Warning();
    // Its lines cannot be kept, so the file is not written over.
    store.WriteString("A", "2");
    EXPECT_FALSE(store.Commit());
    // The mode is given back so that the test itself can read the file and compare it.
    ASSERT_EQ(chmod((dir / "DMW/Misc.reg").c_str(), 0600), 0);
    EXPECT_EQ(File("DMW/Misc.reg"), "\"A\"=\"1\"\n");
}

TEST_F(StoreFixture, FailedCommitLeavesTheOldFile) {
    {
        // This first store commits without faults and leaves the old file that the failing commit
        // must not touch.
        OptionsStore store("FVN", "Misc");
        store.WriteString("A", "old");
        ASSERT_TRUE(store.Commit());
    }
    OptionsStore store("FVN", "Misc");
    store.WriteString("A", "new");
    // The value is written whole or not at all: with the write budget
    // exhausted the old file stays and no temporary file is left.
    qm::test::FaultyFileSystem full;
    full.SetWriteBudget(5);
    EXPECT_FALSE(store.Commit(full));
    // A new store reads the file; the one above still holds the new value in memory and would not
    // show what is on disk.
    EXPECT_EQ(OptionsStore("FVN", "Misc").ReadString("A"), "old");
    EXPECT_EQ(Names(dir / "FVN"), std::vector<std::string>{"Misc.reg"});
}

TEST(OptionsStoreRoot, XdgConfigHomeMustBeAbsolute) {
    struct Case {
        const char* xdg;  // nullptr: unset
        std::string expected;
    };
    // The fallback is built from HOME as the environment has it. It must be set, because a
    // std::string cannot be made from a null pointer.
    const char* home = std::getenv("HOME");
    ASSERT_NE(home, nullptr);
    ScopedEnv xdg("XDG_CONFIG_HOME");
    const Case cases[] = {{"/x/conf", "/x/conf"},
                          {"rel/conf", std::string(home) + "/.config"},
                          {nullptr, std::string(home) + "/.config"},
                          {"", std::string(home) + "/.config"}};
    for (const auto& c : cases) {
        // The variable changes with each row within one process, so ConfigRoot has to read the
        // environment on every call; a result kept from the first row would fail the second.
        xdg.Set(c.xdg);
        EXPECT_EQ(OptionsStore::ConfigRoot(), c.expected) << (c.xdg ? c.xdg : "(unset)");
    }
}
