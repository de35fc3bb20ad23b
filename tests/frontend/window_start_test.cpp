// The window programs' rules that need no window: the command line, the
// dialogs' filters and default extension, and the source and destination
// fields.
#include "frontend/window_start.h"

#include <gtest/gtest.h>

#include "programs/FVN/fvn_profile.h"
#include "programs/MWN/mwn_profile.h"

using qm::WindowCommandLine;

TEST(WindowCommandLine, SourceAndSwitchesInAnyOrderAndCase) {
    struct Case {
        std::vector<std::string> arguments;
        bool any, hasSource;
        std::string source;
        bool openFixed, endWhenDone;
        bool openOnly = false;
    };
    const Case cases[] = {
        {{}, false, false, "", false, false},
        {{"broken.zip"}, true, true, "broken.zip", false, false},
        {{"broken.zip", "/O", "/E"}, true, true, "broken.zip", true, true},
        {{"-e", "broken.zip", "-o"}, true, true, "broken.zip", true, true},
        {{"/o"}, true, false, "", true, false},
        {{"/E", "-X"}, true, false, "", false, true},
        // An absolute path is a source, not a switch.
        {{"/home/u/b.zip", "/E"}, true, true, "/home/u/b.zip", false, true},
        // Only the first source counts; longer switches are no O or E.
        {{"a.zip", "b.zip", "-Open", "/EX"}, true, true, "a.zip", false, false},
        {{"--", "/e"}, true, false, "", false, true},
        // The desktop's start: the source waits, nothing else is switched.
        {{"--open-only", "/srv/x.zip"}, true, true, "/srv/x.zip", false, false, true},
        {{"/srv/x.zip", "--open-onl"}, true, true, "/srv/x.zip", false, false, false},
    };
    for (const auto& c : cases) {
        const WindowCommandLine line = qm::ParseWindowCommandLine(c.arguments);
        const std::string what = c.arguments.empty() ? "(none)" : c.arguments[0];
        EXPECT_EQ(line.any, c.any) << what;
        EXPECT_EQ(line.hasSource, c.hasSource) << what;
        EXPECT_EQ(line.source, c.source) << what;
        EXPECT_EQ(line.openFixed, c.openFixed) << what;
        EXPECT_EQ(line.endWhenDone, c.endWhenDone) << what;
        EXPECT_EQ(line.openOnly, c.openOnly) << what;
    }
}

TEST(DialogFilter, DefaultExtensionOfEachIndex) {
    const std::string fvnSave = qm::SaveFilterOf(qm::fvn::Profile());
    const std::string mwnSave = qm::SaveFilterOf(qm::mwn::Profile());
    const std::string cabSave =
        "Microsoft Cabinet Files (*.cab)|*.cab|Self extracting files (*.exe)|*.exe|All files (*.*)|*.*";
    struct Case {
        std::string filter;
        int index;
        std::string extension;
    };
    const Case cases[] = {
        {fvnSave, 1, "zip"},       {fvnSave, 2, "exe"},   {fvnSave, 3, ""},    {fvnSave, 0, ""},
        {mwnSave, 1, "tar"},       {mwnSave, 2, ""},      {cabSave, 2, "exe"}, {"Logs|*.log;*.txt", 1, "log"},
        {"Odd|*.a.b", 1, "b"},     {"Bare|noext", 1, ""}, {"", 1, ""},         {"Dangling|", 1, ""},
        {"Half|*.x|Alone", 2, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(qm::FilterDefaultExtension(c.filter, c.index), c.extension) << c.filter << " #" << c.index;
    // The ZIP program's save dialog offers no "All files" entry; the TAR
    // program's uses its open dialog's list.
    EXPECT_EQ(qm::SplitFilter(fvnSave).size(), 2u);
    EXPECT_EQ(mwnSave, qm::mwn::Profile().texts.fileFilter);
    const auto entries = qm::SplitFilter(qm::fvn::Profile().texts.fileFilter);
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[1], std::make_pair(std::string("Self extracting files (*.exe)"), std::string("*.exe")));
}

TEST(RepairFields, DestinationFollowsSourceUntilTheUserChangesIt) {
    const auto& fvn = qm::fvn::Profile();
    // Each step: the source after a change, the destination the field holds
    // then (a user's own text where it differs from the last proposal), and
    // what the field holds afterwards.
    struct Step {
        std::string source, destination, expected;
        bool enabled;
    };
    const Step steps[] = {
        // Typed key by key: the proposal follows every key.
        {"/", "", "", false},
        {"/d", "", "/d_fixed.ZIP", true},
        {"/d/", "/d_fixed.ZIP", "", false},  // a folder proposes nothing, never "/_fixed.ZIP"
        {"/d/b", "", "/d/b_fixed.ZIP", true},
        {"/d/b.zip", "/d/b_fixed.ZIP", "/d/b_fixed.zip", true},
        // Another file, picked or dropped: the proposal follows it.
        {"/e/c.exe", "/d/b_fixed.zip", "/e/c_fixed.exe", true},
        // The user's own destination stays through every source change.
        {"/e/other.zip", "/keep/mine.zip", "/keep/mine.zip", true},
        {"/e/", "/keep/mine.zip", "/keep/mine.zip", true},
        // Blanks: no proposal, and the button is off.
        {"  ", "", "", false},
        {"x.zip", "  ", "  ", false},
    };
    std::string proposed;
    for (const Step& step : steps) {
        const auto fields = qm::SourceChanged(fvn, step.source, step.destination, proposed);
        EXPECT_EQ(fields.destination, step.expected) << step.source;
        EXPECT_EQ(fields.repairEnabled, step.enabled) << step.source;
        if (fields.destination != step.destination) proposed = fields.destination;
    }
    EXPECT_FALSE(qm::DestinationChanged(" \t ", "a"));
    EXPECT_FALSE(qm::DestinationChanged("a", ""));
    EXPECT_TRUE(qm::DestinationChanged(" a", "b "));
    EXPECT_EQ(qm::SourceChanged(qm::mwn::Profile(), "b.dat", "", "").destination, "b_fixed.dat");
    EXPECT_EQ(qm::ProposedDestination(qm::mwn::Profile(), "/"), "");
    EXPECT_EQ(qm::ProposedDestination(qm::mwn::Profile(), "/srv/a.tar"), "/srv/a_fixed.tar");
}

TEST(SearchResultPath, FolderGetsOneSlash) {
    EXPECT_EQ(qm::SearchResultPath("/data/", "a.zip"), "/data/a.zip");
    EXPECT_EQ(qm::SearchResultPath("/data", "a.zip"), "/data/a.zip");
    EXPECT_EQ(qm::SearchResultPath("", "a.zip"), "a.zip");
}
