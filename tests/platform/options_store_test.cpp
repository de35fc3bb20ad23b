// The per-user options store: its file place under XDG_CONFIG_HOME, the
// registry-export text with typed values, foreign types read as absent,
// and whole-file replacement on commit.
#include "platform/options_store.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>

#include "platform/os_file.h"
#include "tests/support/config_home.h"
#include "tests/support/test_file_systems.h"
#include "tests/support/test_support.h"

using qm::platform::OptionsStore;
using namespace qm::test;

namespace {

// A scratch XDG_CONFIG_HOME, and the text of a file below it.
struct StoreFixture : ConfigHomeTest {
    std::string File(const std::string& rel) {
        auto b = ReadBytes(dir / rel);
        return std::string(b.begin(), b.end());
    }
};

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
    struct stat st {};
    EXPECT_EQ(stat((dir / "FVN").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_TRUE(Names(dir / "FVN").empty());
    EXPECT_TRUE(store.Values().empty());
    EXPECT_TRUE(store.Commit()) << "nothing to write is no failure";
    EXPECT_TRUE(Names(dir / "FVN").empty());
}

TEST_F(StoreFixture, CommitWritesTheExportTextWithTypesApart) {
    OptionsStore store("FVN", "Misc");
    store.WriteString("ChkText", "0");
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

    OptionsStore again("FVN", "Misc");
    EXPECT_EQ(again.ReadString("TempDir"), "/tmp/a \"q\" \\b\nc/");
    EXPECT_EQ(again.ReadDword("BufSize"), 512);
    EXPECT_EQ(again.ReadDword("Neg"), -1);
    // Typed reads of the other type are absent.
    EXPECT_FALSE(again.ReadDword("ChkText").has_value());
    EXPECT_FALSE(again.ReadString("BufSize").has_value());
    EXPECT_TRUE(again.IsString("chktext")) << "value names ignore letter case";
}

TEST_F(StoreFixture, ForeignAndMalformedValuesReadAsAbsentAndSurviveACommit) {
    ASSERT_EQ(mkdir((dir / "MWN").c_str(), 0700), 0);
    WriteText(dir / "MWN/Misc.reg",
              "REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\Software\\MWN\\Misc]\r\n"
              "\"Bin\"=hex:01,02,\\\r\n  03\r\n"
              "\"Q\"=qword:0000000000000001\r\n"
              "\"Long\"=dword:123456789\r\n"
              "\"Open\"=\"abc\r\n"
              "\"Dup\"=\"first\"\r\n"
              "\"Dup\"=dword:00000007\r\n"
              "; a comment\r\n"
              "\"Ok\"=\"yes\"\r\n");
    OptionsStore store("MWN", "Misc");
    for (const char* name : {"Bin", "Q", "Long", "Open"}) {
        EXPECT_TRUE(store.HasValue(name)) << name;
        EXPECT_FALSE(store.ReadString(name).has_value()) << name;
        EXPECT_FALSE(store.ReadDword(name).has_value()) << name;
    }
    EXPECT_EQ(store.ReadDword("Dup"), 7) << "a later line replaces an earlier one";
    EXPECT_EQ(store.ReadString("Ok"), "yes");
    store.WriteString("Ok", "no");
    ASSERT_TRUE(store.Commit());
    std::string text = File("MWN/Misc.reg");
    EXPECT_NE(text.find("\"Bin\"=hex:01,02,03\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\"Q\"=qword:0000000000000001\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\"Ok\"=\"no\"\n"), std::string::npos) << text;
}

TEST_F(StoreFixture, UnreadableFileIsAnEmptyStore) {
    if (geteuid() == 0) GTEST_SKIP() << "root reads every file";
    ASSERT_EQ(mkdir((dir / "DMW").c_str(), 0700), 0);
    WriteText(dir / "DMW/Misc.reg", "\"A\"=\"1\"\n");
    ASSERT_EQ(chmod((dir / "DMW/Misc.reg").c_str(), 0), 0);
    OptionsStore store("DMW", "Misc");
    EXPECT_FALSE(store.HasValue("A"));
}

TEST_F(StoreFixture, FailedCommitLeavesTheOldFile) {
    {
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
    EXPECT_EQ(OptionsStore("FVN", "Misc").ReadString("A"), "old");
    EXPECT_EQ(Names(dir / "FVN"), std::vector<std::string>{"Misc.reg"});
}

TEST(OptionsStoreRoot, XdgConfigHomeMustBeAbsolute) {
    struct Case {
        const char* xdg;  // nullptr: unset
        std::string expected;
    };
    const char* home = std::getenv("HOME");
    ASSERT_NE(home, nullptr);
    ScopedEnv xdg("XDG_CONFIG_HOME");
    const Case cases[] = {{"/x/conf", "/x/conf"},
                          {"rel/conf", std::string(home) + "/.config"},
                          {nullptr, std::string(home) + "/.config"},
                          {"", std::string(home) + "/.config"}};
    for (const auto& c : cases) {
        xdg.Set(c.xdg);
        EXPECT_EQ(OptionsStore::ConfigRoot(), c.expected) << (c.xdg ? c.xdg : "(unset)");
    }
}
