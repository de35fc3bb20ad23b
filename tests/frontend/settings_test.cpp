// Options persistence and the options pages' rules: the store's value rules,
// reading/writing order, per-program names and defaults, the click rules and
// the apply order, and the buffer size kept within 1..32767.
#include "frontend/settings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "platform/temp_file.h"
#include "programs/DMW/dmw_profile.h"
#include "programs/FVN/fvn_profile.h"
#include "programs/MWN/mwn_profile.h"
#include "tests/support/config_home.h"
#include "tests/support/test_support.h"

using namespace qm;
using platform::OptionsStore;

namespace {

// Gives each test a window's start and exit on the file Misc.reg in a folder named after the key.
// Seed and File touch that file directly, while Start and Exit go through OptionsStore, so a test
// can check both how hand-written text is read and what text a save leaves behind. The key passed
// to Start and Exit must be the one given to Seed or File, or they work on different files.
struct SettingsFixture : qm::test::ConfigHomeTest {
    // A store file written by hand, as another version or the user left it.
    void Seed(const std::string& key, const std::string& lines) {
        std::string folder = dir / key;
        // The result is not checked, because loops seed the same key several times and mkdir fails
        // once the folder exists.
        mkdir(folder.c_str(), 0700);
        // The values must stand under the section of their own key; lines under another program's
        // section are not read for this one.
        qm::test::WriteText(folder + "/Misc.reg", "[HKEY_CURRENT_USER\\Software\\" + key + "\\Misc]\n" + lines);
    }
    std::string File(const std::string& key) {
        auto b = qm::test::ReadBytes(dir / (key + "/Misc.reg"));
        return std::string(b.begin(), b.end());
    }
    // The window's life: load and apply at start, collect and save at exit.
    OptionsModel Start(const ProgramProfile& program, const std::string& key) {
        OptionsModel model(program);
        // The store object lives only for this load. Nothing of it is carried over to Exit, which
        // opens its own.
        model.Apply(LoadSetting(program, OptionsStore(key, kOptionsSubkey)));
        return model;
    }
    void Exit(const OptionsModel& model, const std::string& key) {
        // A new store on the same key has to learn from the file which form each value had, for
        // instance a number kept as text.
        OptionsStore store(key, kOptionsSubkey);
        // ASSERT_TRUE needs a function returning void, and a failure leaves only Exit: the calling
        // test goes on to its own checks.
        ASSERT_TRUE(SaveSetting(model.Program(), model.Collect(), store));
    }
};

// Only the end of the line is anchored, by the newline, so callers pass the line from its opening
// quote on. Without the newline, a search for dword:00000001 would also accept a longer value
// starting the same way.
bool Has(const std::string& text, const std::string& line) { return text.find(line + "\n") != std::string::npos; }

}  // namespace

TEST(OptionsKeyName, IsTheExecutableFileNameWithoutExtension) {
    // Only the last dot of the last path part starts an extension. The dot in the folder /a.b is
    // ignored, and a leading dot as in .hidden stays, since cutting there would leave an empty
    // key.
    const std::pair<const char*, const char*> cases[] = {{"/opt/q/FVN/FVN", "FVN"},
                                                         {"FVN.exe", "FVN"},
                                                         {"./bin/fvn2.bin", "fvn2"},
                                                         {"/a.b/MWN", "MWN"},
                                                         {".hidden", ".hidden"}};
    for (const auto& [path, key] : cases) EXPECT_EQ(OptionsKeyName(path), key) << path;
}

TEST(StoredOptionNames, FollowTheReadingOrderPerProgram) {
    // The eleven names DMW has are common to the three programs. FVN puts its two extra names
    // right after ChkText, whereas MWN adds its two at the end.
    EXPECT_EQ(StoredOptionNames(fvn::Profile()),
              (std::vector<std::string>{"ChkText", "FVNStub", "AddPadding", "AdjustSize", "ScanBackward", "FixCRC",
                                        "CrossRef", "RepairGap", "OpenFixed", "TempDir", "BufSize", "OpenFilterIndex",
                                        "SaveFilterIndex"}));
    EXPECT_EQ(StoredOptionNames(dmw::Profile()),
              (std::vector<std::string>{"ChkText", "AdjustSize", "ScanBackward", "FixCRC", "CrossRef", "RepairGap",
                                        "OpenFixed", "TempDir", "BufSize", "OpenFilterIndex", "SaveFilterIndex"}));
    EXPECT_EQ(StoredOptionNames(mwn::Profile()),
              (std::vector<std::string>{"ChkText", "AdjustSize", "ScanBackward", "FixCRC", "CrossRef", "RepairGap",
                                        "OpenFixed", "TempDir", "BufSize", "OpenFilterIndex", "SaveFilterIndex",
                                        "RepairPosix", "PlainTar"}));
}

// First start: the page's initial "checked" text box gives way to the
// stored default, the gap box is free, padding is off and disabled.
TEST_F(SettingsFixture, EmptyStoreGivesTheDefaultsOnThePages) {
    // Nothing was seeded, so the later Exit also has to create the folder and the file.
    OptionsModel m = Start(fvn::Profile(), "FVN");
    EXPECT_FALSE(m.Checked(OptionBox::Text));
    EXPECT_FALSE(m.Checked(OptionBox::RepairGap));
    // The two dependent boxes follow opposite rules: CrossRef is on by default and frees the gap
    // box, while SFX is on by default and locks the padding box.
    EXPECT_TRUE(m.Enabled(OptionBox::RepairGap));
    EXPECT_FALSE(m.Checked(OptionBox::Padding));
    EXPECT_FALSE(m.Enabled(OptionBox::Padding));
    EXPECT_TRUE(m.Checked(OptionBox::SFX));
    EXPECT_EQ(m.TempDir(), platform::TempDirectory());
    // 512 is the dword:00000200 expected in the file below.
    EXPECT_EQ(m.BufSize(), 512);
    Exit(m, "FVN");
    std::string text = File("FVN");
    // Written in reading order, flags as text, integers as 32-bit values.
    const char* expected[] = {"\"ChkText\"=\"0\"",
                              "\"FVNStub\"=\"1\"",
                              "\"AddPadding\"=\"0\"",
                              "\"AdjustSize\"=\"1\"",
                              "\"ScanBackward\"=\"1\"",
                              "\"FixCRC\"=\"1\"",
                              "\"CrossRef\"=\"1\"",
                              "\"RepairGap\"=\"0\"",
                              "\"OpenFixed\"=\"1\"",
                              "\"BufSize\"=dword:00000200",
                              "\"OpenFilterIndex\"=dword:00000001",
                              "\"SaveFilterIndex\"=dword:00000001"};
    // Each line must be found beyond the one before it. Starting at 0 works for the first name
    // because the section heading comes before it. TempDir is left out of the list, as its value
    // depends on the machine.
    size_t at = 0;
    for (const char* line : expected) {
        size_t found = text.find(std::string(line) + "\n");
        ASSERT_NE(found, std::string::npos) << line << "\n" << text;
        EXPECT_GT(found, at) << line << " out of order";
        at = found;
    }
}

TEST_F(SettingsFixture, ProgramDefaultsDifferOnlyInOpenFixedAndTheZipBoxes) {
    struct Case {
        // A reference, so that the checks below can tell the program by its address. They rely on
        // Profile() returning the same object on each call.
        const ProgramProfile& program;
        const char* key;
        bool openFixed;
    };
    for (const Case& c :
         {Case{fvn::Profile(), "FVN", true}, Case{mwn::Profile(), "MWN", false}, Case{dmw::Profile(), "DMW", true}}) {
        OptionsModel m = Start(c.program, c.key);
        EXPECT_EQ(m.Checked(OptionBox::OpenFixed), c.openFixed) << c.key;
        EXPECT_EQ(m.Box(OptionBox::SFX).exists, &c.program == &fvn::Profile()) << c.key;
        // A box can exist without being shown. MWN and DMW hide CrossRef but still load and save
        // it, whereas SFX does not exist there at all.
        EXPECT_EQ(m.Box(OptionBox::CrossRef).visible, &c.program == &fvn::Profile()) << c.key;
        EXPECT_TRUE(m.Box(OptionBox::CrossRef).exists) << c.key << ": hidden boxes are still kept";
        Exit(m, c.key);
        std::string text = File(c.key);
        // For a box that a program lacks, the name must be missing from its file, not merely
        // stored as "0".
        EXPECT_EQ(text.find("FVNStub") != std::string::npos, &c.program == &fvn::Profile()) << text;
        EXPECT_EQ(text.find("AddPadding") != std::string::npos, &c.program == &fvn::Profile()) << text;
    }
}

// The TAR program's POSIX box: off on an empty store, shown, stored as a
// flag and read back; a stored "1" (or any nonzero text) turns it on. Only
// MWN has it.
TEST_F(SettingsFixture, PosixBoxIsOffByDefaultAndKeptInTheStore) {
    EXPECT_FALSE(OptionsModel(fvn::Profile()).Box(OptionBox::Posix).exists);
    EXPECT_FALSE(OptionsModel(dmw::Profile()).Box(OptionBox::Posix).exists);
    OptionsModel fresh = Start(mwn::Profile(), "MWN");
    EXPECT_TRUE(fresh.Box(OptionBox::Posix).visible);
    EXPECT_FALSE(fresh.Checked(OptionBox::Posix));
    EXPECT_STREQ(OptionCaption(OptionBox::Posix), "Also repair POSIX (ustar and pax) archives");
    Exit(fresh, "MWN");
    EXPECT_TRUE(Has(File("MWN"), "\"RepairPosix\"=\"0\"")) << File("MWN");

    // The text "yes" is no number, so it gives the default, which is off for this box.
    const struct {
        const char* stored;
        bool on;
    } cases[] = {{"\"1\"", true}, {"\"0\"", false}, {"dword:00000002", true}, {"\"yes\"", false}};
    for (const auto& c : cases) {
        // Each round replaces the file saved by the round before, so the cases do not depend on
        // one another.
        Seed("MWN", std::string("\"RepairPosix\"=") + c.stored + "\n");
        OptionsModel m = Start(mwn::Profile(), "MWN");
        EXPECT_EQ(m.Checked(OptionBox::Posix), c.on) << c.stored;
        EXPECT_EQ(m.Collect().RepairPosix, c.on) << c.stored;
        // Flipping the box makes the saved line differ from the loaded state, so a save that wrote
        // nothing would be noticed.
        m.SetChecked(OptionBox::Posix, !c.on);
        Exit(m, "MWN");
        // A flag is saved as quoted text even where a 32-bit value stood: dword:00000002 loads as
        // on, is switched off and ends up as "0".
        EXPECT_TRUE(Has(File("MWN"), std::string("\"RepairPosix\"=\"") + (c.on ? "0" : "1") + "\"")) << c.stored << "\n"
                                                                                                     << File("MWN");
    }
}

TEST_F(SettingsFixture, CrossRefOffTakesTheGapBoxWithIt) {
    // The two stored values contradict each other. Applying them runs the CrossRef rule, which
    // clears and disables the gap box.
    Seed("FVN", "\"CrossRef\"=\"0\"\n\"RepairGap\"=\"1\"\n");
    OptionsModel m = Start(fvn::Profile(), "FVN");
    EXPECT_FALSE(m.Checked(OptionBox::RepairGap));
    EXPECT_FALSE(m.Enabled(OptionBox::RepairGap));
    Exit(m, "FVN");
    // Opening and closing the window without a click is enough to replace the stored "1" with "0".
    EXPECT_TRUE(Has(File("FVN"), "\"RepairGap\"=\"0\""));
}

TEST_F(SettingsFixture, OwnStubOffFreesThePaddingBoxWithTheStoredValue) {
    // FVNStub is the stored name of the SFX box. Clicking that box off checks the padding box, but
    // on loading the stored padding has the last word, so "0" must stay unchecked. That holds only
    // if the stored padding is applied after the rule for SFX.
    for (const char* padding : {"0", "1"}) {
        Seed("FVN", std::string("\"FVNStub\"=\"0\"\n\"AddPadding\"=\"") + padding + "\"\n");
        OptionsModel m = Start(fvn::Profile(), "FVN");
        EXPECT_TRUE(m.Enabled(OptionBox::Padding));
        EXPECT_EQ(m.Checked(OptionBox::Padding), padding[0] == '1');
    }
}

TEST_F(SettingsFixture, IntegerStoredAsTextStaysText) {
    // One integer in each form, so the save is seen to keep the form of each value and not to
    // settle on one for the whole file.
    Seed("FVN", "\"BufSize\"=\"2048\"\n\"OpenFilterIndex\"=dword:00000002\n");
    OptionsModel m = Start(fvn::Profile(), "FVN");
    EXPECT_EQ(m.BufSize(), 2048);
    EXPECT_EQ(m.Collect().OpenFilterIndex, 2);
    Exit(m, "FVN");
    std::string text = File("FVN");
    EXPECT_TRUE(Has(text, "\"BufSize\"=\"2048\"")) << text;
    EXPECT_TRUE(Has(text, "\"OpenFilterIndex\"=dword:00000002")) << text;
}

TEST_F(SettingsFixture, AnotherExecutableNameStartsFromDefaultsUnderAnotherKey) {
    // Both values differ from the defaults (0x100 is 256, not 512), so any of them leaking into
    // the renamed program would show.
    Seed("FVN", "\"ChkText\"=\"1\"\n\"BufSize\"=dword:00000100\n");
    // The key comes from the file name zipfix alone; the folder FVN in the path plays no part.
    OptionsModel renamed = Start(fvn::Profile(), OptionsKeyName("/usr/lib/quellmoor/FVN/zipfix"));
    EXPECT_FALSE(renamed.Checked(OptionBox::Text));
    EXPECT_EQ(renamed.BufSize(), 512);
    Exit(renamed, "zipfix");
    EXPECT_TRUE(Has(File("zipfix"), "\"ChkText\"=\"0\""));
    EXPECT_TRUE(Has(File("FVN"), "\"ChkText\"=\"1\"")) << "the other key is untouched";
}

// Each stored form of a flag or integer and what it reads as.
TEST_F(SettingsFixture, ValueRulesForFlagsAndIntegers) {
    // Where the stored value should win, it is the opposite of the default: ChkText is off by
    // default, AdjustSize and CrossRef are on. A result equal to the default would mean that the
    // value was not read.
    Seed("FVN",
         "\"ChkText\"=\"7\"\n"                    // any nonzero number is true
         "\"AdjustSize\"=dword:00000000\n"        // a 32-bit value serves a flag too
         "\"FixCRC\"=\"yes\"\n"                   // not a number: the default (true)
         "\"ScanBackward\"=hex:00\n"              // foreign type: the default (true)
         "\"CrossRef\"=\" -0 \"\n"                // blanks around a number are fine
         "\"TempDir\"=dword:00000001\n"           // a string of the wrong type: the default
         "\"OpenFilterIndex\"=\"99999999999\"\n"  // outside 32 bits: the default
         "\"SaveFilterIndex\"=dword:fffffffe\n");
    // The setting is checked as loaded, without a model, so no click rule can change a flag after
    // it was read.
    TSetting s = LoadSetting(fvn::Profile(), OptionsStore("FVN", kOptionsSubkey));
    EXPECT_TRUE(s.ChkText);
    EXPECT_FALSE(s.AdjustSize);
    EXPECT_TRUE(s.FixCRC);
    EXPECT_TRUE(s.ScanBackward);
    EXPECT_FALSE(s.CrossRef);
    EXPECT_EQ(s.TempDir, platform::TempDirectory());
    EXPECT_EQ(s.OpenFilterIndex, 1);
    // The 32 bits are read as a signed number, so fffffffe is -2. Loading does not limit the
    // filter index to a range.
    EXPECT_EQ(s.SaveFilterIndex, -2);
}

// A window's life on a store the user shares with other keys and notes:
// another program's values are no longer taken for the program's own, and
// the save keeps every line it does not own where it stood.
TEST_F(SettingsFixture, OtherKeysAndCommentsSurviveLoadAndSave) {
    // The head ends inside FVN's own section, right after its last value, and the tail starts with
    // the blank line before the next section. New values therefore have to go in exactly between
    // the two.
    const std::string head =
        "Windows Registry Editor Version 5.00\n\n; my options, kept in git\n"
        "[HKEY_CURRENT_USER\\Software\\MWN\\Misc]\n\"ChkText\"=\"1\"\n\"BufSize\"=dword:00000800\n\n"
        "[HKEY_CURRENT_USER\\Software\\FVN\\Misc]\n; faster on this disk\n\"BufSize\"=\"4096\"\n";
    const std::string tail = "\n[HKEY_CURRENT_USER\\Software\\FVN\\SFX]\n\"Overwrite\"=\"0\"\n";
    mkdir((dir / "FVN").c_str(), 0700);
    qm::test::WriteText(dir / "FVN/Misc.reg", head + tail);
    OptionsModel m = Start(fvn::Profile(), "FVN");
    EXPECT_FALSE(m.Checked(OptionBox::Text)) << "MWN's ChkText is not FVN's";
    EXPECT_EQ(m.BufSize(), 4096);
    // Changed from the default, so the "1" found among the added lines comes from this window and
    // not from MWN's section.
    m.SetChecked(OptionBox::Text, true);
    Exit(m, "FVN");
    const std::string text = File("FVN");
    ASSERT_TRUE(text.starts_with(head)) << text;
    ASSERT_TRUE(text.ends_with(tail)) << text;
    // What is left after cutting off the head and the tail is what the save put in.
    const std::string added = text.substr(head.size(), text.size() - head.size() - tail.size());
    EXPECT_TRUE(Has(added, "\"ChkText\"=\"1\"")) << added;
    EXPECT_TRUE(Has(added, "\"SaveFilterIndex\"=dword:00000001")) << added;
    EXPECT_EQ(added.find("BufSize"), std::string::npos) << "the stored text value stays in its line";
    // The foreign section holds 0x800, which is 2048. MWN has no file of its own here, so it gets
    // the default 512.
    EXPECT_EQ(LoadSetting(mwn::Profile(), OptionsStore("MWN", kOptionsSubkey)).BufSize, 512)
        << "MWN's key in FVN's file is not MWN's store";
}

// A folder where the file should be: the defaults, a warning, and the save
// fails rather than putting a file in its place.
TEST_F(SettingsFixture, StoreThatIsNoFileGivesTheDefaultsAndStays) {
    // Unlike in Seed, these calls must succeed: without the folder in the file's place the test
    // would check an ordinary empty store.
    ASSERT_EQ(mkdir((dir / "DMW").c_str(), 0700), 0);
    ASSERT_EQ(mkdir((dir / "DMW/Misc.reg").c_str(), 0700), 0);
    // One store serves the warning, the load and the save. Start and Exit do not fit here, as
    // Start keeps its store to itself and Exit expects the save to succeed.
    OptionsStore store("DMW", kOptionsSubkey);
    EXPECT_FALSE(store.Warning().empty());
    OptionsModel m(dmw::Profile());
    m.Apply(LoadSetting(dmw::Profile(), store));
    EXPECT_EQ(m.BufSize(), 512);
    EXPECT_TRUE(m.Checked(OptionBox::OpenFixed));
    EXPECT_FALSE(SaveSetting(dmw::Profile(), m.Collect(), store));
    // The failed save must also leave the folder standing, not remove or replace it.
    struct stat st {};
    ASSERT_EQ(stat((dir / "DMW/Misc.reg").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
}

TEST(OptionsModel, ClickRulesRunOnChangesOnly) {
    // No setting is applied, so the rules are tried on the page's initial state, before any stored
    // value arrives.
    OptionsModel m(fvn::Profile());
    m.SetChecked(OptionBox::RepairGap, true);
    // Switching CrossRef off both clears and disables the gap box; switching it on again only
    // enables it.
    m.SetChecked(OptionBox::CrossRef, false);
    EXPECT_FALSE(m.Checked(OptionBox::RepairGap));
    EXPECT_FALSE(m.Enabled(OptionBox::RepairGap));
    m.SetChecked(OptionBox::CrossRef, true);
    EXPECT_TRUE(m.Enabled(OptionBox::RepairGap));
    EXPECT_FALSE(m.Checked(OptionBox::RepairGap)) << "re-enabling does not restore the check";

    // Here the rule works the other way round: switching SFX off enables the padding box and also
    // checks it.
    m.SetChecked(OptionBox::SFX, false);
    EXPECT_TRUE(m.Checked(OptionBox::Padding));
    EXPECT_TRUE(m.Enabled(OptionBox::Padding));
    // Clearing the box by hand first makes a second run of the rule visible, since that would
    // check it again.
    m.SetChecked(OptionBox::Padding, false);
    m.SetChecked(OptionBox::SFX, false);  // no change: the rule does not run again
    EXPECT_FALSE(m.Checked(OptionBox::Padding));
    m.SetChecked(OptionBox::SFX, true);
    EXPECT_FALSE(m.Checked(OptionBox::Padding));
    EXPECT_FALSE(m.Enabled(OptionBox::Padding));

    OptionsModel tar(mwn::Profile());
    // Setting a box that does not exist must do nothing, and above all must not run the rule that
    // would check Padding.
    tar.SetChecked(OptionBox::SFX, false);  // the TAR program has no such box
    EXPECT_FALSE(tar.Box(OptionBox::SFX).exists);
    EXPECT_FALSE(tar.Checked(OptionBox::Padding));
}

TEST(OptionsModel, BufferSizeStaysWithinItsRange) {
    struct Case {
        int64_t stored;
        int32_t position;
    };
    // Out-of-range values go to the nearer end. 65536 + 512 is there because its low 16 bits alone
    // would read as a valid 512; the whole number counts, so the result is 32767.
    const Case cases[] = {{512, 512}, {1, 1},         {32767, 32767},       {0, 1},
                          {-5, 1},    {32768, 32767}, {65536 + 512, 32767}, {INT32_MIN, 1}};
    for (const auto& c : cases) {
        OptionsModel m(fvn::Profile());
        TSetting s = DefaultSetting(fvn::Profile());
        // Each value in the table fits into 32 bits, so the cast loses nothing.
        s.BufSize = static_cast<int32_t>(c.stored);
        m.Apply(s);
        EXPECT_EQ(m.BufSize(), c.position) << c.stored;
        // Collect returns the limited value too, so a stored 0 would be saved as 1 at the next
        // exit.
        EXPECT_EQ(m.Collect().BufSize, c.position) << c.stored;
    }
    OptionsModel m(dmw::Profile());
    // The entries share one model, so their order matters. The empty text and "12a" are not
    // numbers and leave the 2048 of the first entry in place, while numbers out of range are
    // limited as above.
    const std::pair<const char*, int32_t> typed[] = {
        {"2048", 2048}, {"", 2048}, {"12a", 2048}, {"99999999", 32767}, {"0", 1}};
    for (const auto& [text, position] : typed) {
        m.SetBufSizeText(text);
        EXPECT_EQ(m.BufSize(), position) << '"' << text << '"';
    }
}

TEST(OptionsModel, DigitFieldsTakeDigitsAndControlKeysOnly) {
    // Control keys, here the codes 8 and 7, must pass, or backspace would not work in the field.
    for (char32_t k : {U'0', U'9', U'\b', U'\x7'}) EXPECT_TRUE(AcceptDigitKey(k)) << static_cast<unsigned>(k);
    // The limits are tight: the blank and the code 0x7f are refused although they border on the
    // control range, and U+0663, a digit of the Arabic script, does not count as one here.
    for (char32_t k : {U'a', U'-', U' ', U'.', U'\x7f', U'\u0663'})
        EXPECT_FALSE(AcceptDigitKey(k)) << static_cast<unsigned>(k);
}
