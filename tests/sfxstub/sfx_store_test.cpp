// The stored "Overwrite" value: its file, its two value types, the default,
// and the whole-file replacement on writing.
#include "sfxstub/sfx_store.h"

#include <dirent.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include "sfx_test_support.h"
#include "tests/support/test_support.h"

namespace qm::sfx::test {
namespace {

using qm::test::TempDir;
using qm::test::WriteText;

std::string ReadText(const std::string& path) { return Text(qm::test::ReadBytes(path)); }

// What the file holds and what it reads as.
TEST(OverwriteStore, ReadsStringsAndDwordsWithCheckedAsDefault) {
    const std::pair<const char*, bool> cases[] = {
        {"\"Overwrite\"=\"1\"\n", true},
        {"\"Overwrite\"=\"0\"\n", false},
        {"\"Overwrite\"=\"7\"\n", true},
        {"\"overwrite\"=\"0\"\r\n", false},  // names ignore case
        {"\"Overwrite\"=dword:00000000\n", false},
        {"\"Overwrite\"=dword:000001f4\n", true},
        {"\"Overwrite\"=\"no\"\n", true},      // unparsable: the default
        {"\"Overwrite\"=hex:00\n", true},      // another type: absent
        {"\"Overwrite\"=dword:0000\n", true},  // malformed dword: absent
        {"\"Other\"=\"0\"\n", true},           // absent
    };
    TempDir dir;
    for (const auto& [body, expected] : cases) {
        WriteText(dir / "SFX.reg", std::string("REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\FVN\\SFX]\n") + body);
        EXPECT_EQ(LoadOverwriteSetting(dir / "SFX.reg"), expected) << body;
    }
    EXPECT_TRUE(LoadOverwriteSetting(dir / "missing.reg"));
}

// Writing replaces the file whole (no temporary file stays), creates its
// folder, keeps the key's other values, and reads back.
TEST(OverwriteStore, WritesStringValueWholeAndKeepsOthers) {
    TempDir dir;
    const std::string path = dir / "cfg/FVN/SFX.reg";
    ASSERT_TRUE(StoreOverwriteSetting(path, false));
    EXPECT_EQ(ReadText(path),
              "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\Software\\FVN\\SFX]\n\"Overwrite\"=\"0\"\n");
    EXPECT_FALSE(LoadOverwriteSetting(path));
    WriteText(
        path,
        "REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\FVN\\SFX]\n\"Keep\"=dword:00000002\n\"Overwrite\"=dword:00000000\n");
    ASSERT_TRUE(StoreOverwriteSetting(path, true));
    // The file's own header line stays, as every line but the value does.
    EXPECT_EQ(ReadText(path),
              "REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\FVN\\SFX]\n"
              "\"Keep\"=dword:00000002\n\"Overwrite\"=\"1\"\n");
    EXPECT_TRUE(LoadOverwriteSetting(path));
    int files = 0;
    DIR* d = ::opendir((dir / "cfg/FVN").c_str());
    ASSERT_NE(d, nullptr);
    while (dirent* e = ::readdir(d)) files += e->d_name[0] != '.';
    ::closedir(d);
    EXPECT_EQ(files, 1);
}

// The file's place follows XDG_CONFIG_HOME, else ~/.config.
TEST(OverwriteStore, PathFollowsXdgConfigHome) {
    qm::test::ScopedEnv xdg("XDG_CONFIG_HOME", "/cfg/here");
    EXPECT_EQ(SfxStorePath(), "/cfg/here/FVN/SFX.reg");
    xdg.Set("relative");
    EXPECT_EQ(SfxStorePath(), std::string(std::getenv("HOME")) + "/.config/FVN/SFX.reg");
}

// Start reads the stored state into the check box; Close stores the check
// box as it is then (also after an extraction was refused to stop).
TEST(OverwriteStore, StartReadsAndCloseWrites) {
    TempDir dir;
    const std::string path = dir / "SFX.reg";
    WriteText(path, "\"Overwrite\"=\"0\"\n");
    ScriptedUi ui;
    TSelfExtractor extractor(ui, dir / "none.zip", path);
    extractor.Start();
    EXPECT_FALSE(ui.OverwriteChecked());
    char cwd[4096];
    EXPECT_EQ(ui.Folder(), std::string(::getcwd(cwd, sizeof cwd)));
    ui.SetOverwriteChecked(true);
    EXPECT_TRUE(extractor.Close());
    EXPECT_TRUE(ui.yesNoQuestions.empty());
    EXPECT_TRUE(LoadOverwriteSetting(path));
    EXPECT_NE(ReadText(path).find("\"Overwrite\"=\"1\""), std::string::npos);
}

}  // namespace
}  // namespace qm::sfx::test
