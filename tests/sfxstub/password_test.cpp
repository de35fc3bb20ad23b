// Encrypted entries from Info-ZIP "zip -P": the password prompt, its
// answers, the current password carried between entries, Skip and Skip All,
// the 255 checks, and the mask state carried from prompt to prompt.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>

#include "sfx_test_support.h"
#include "sfxstub/pk_crypt.h"
#include "tests/support/test_support.h"
#include "zipengine/zip_layout.h"

namespace qm::sfx::test {
namespace {

using qm::test::ReadBytes;
using qm::test::TempDir;
using qm::test::WriteText;
using P = ScriptedPassword;
using R = EntryResult;

// zip -P writes a random encryption header, so a wrong password passes the
// one-byte check once in 256 archives. The archive is made again until no
// password of the script but the entry's own passes, so that every case
// is the same on every run.
void MakeEncryptedArchive(const TempDir& dir, const std::vector<std::pair<const char*, const char*>>& entries,
                          const std::vector<std::string>& candidates) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        ::unlink((dir / "e.zip").c_str());
        for (const auto& [file, password] : entries) {
            std::vector<std::string> args;
            if (*password) args = {"-P", password};
            args.push_back("../e.zip");
            args.push_back(file);
            Zip(dir / "src", args);
        }
        bool clean = true;
        for (const auto& [file, password] : entries)
            for (const auto& c : candidates)
                if (*password && c != password && PassesCheck(dir / "e.zip", file, c)) clean = false;
        if (clean) return;
    }
    FAIL() << "no archive without accidental check-byte matches";
}

struct PasswordCase {
    const char* title;
    // (file, password) added one zip call each; "" adds it unencrypted.
    std::vector<std::pair<const char*, const char*>> entries;
    std::vector<P> answers;
    std::vector<R> results;
    std::vector<bool> masksShown;  // mask state offered at each prompt
};
std::ostream& operator<<(std::ostream& os, const PasswordCase& c) { return os << c.title; }

class Passwords : public ::testing::TestWithParam<PasswordCase> {};

TEST_P(Passwords, PromptsAndResults) {
    const auto& c = GetParam();
    TempDir dir;
    ASSERT_EQ(::mkdir((dir / "src").c_str(), 0755), 0);
    std::vector<std::string> candidates{""};
    for (const auto& a : c.answers) candidates.push_back(a.text);
    for (const auto& [file, password] : c.entries) {
        WriteText(dir / ("src/" + std::string(file)), qm::test::TextLines(200, file[0]));
        candidates.push_back(password);
    }
    MakeEncryptedArchive(dir, c.entries, candidates);
    ScriptedUi ui;
    ui.passwordAnswers.assign(c.answers.begin(), c.answers.end());
    ExtractRun run = Extract(ui, dir / "e.zip", dir / "out", true);
    EXPECT_EQ(run.succeeded,
              std::count(c.results.begin(), c.results.end(), R::Extracted) == static_cast<long>(c.results.size()));
    EXPECT_EQ(Results(run.outcomes), c.results);
    EXPECT_EQ(ui.passwordMasksShown, c.masksShown);
    EXPECT_TRUE(ui.passwordAnswers.empty()) << "answers left over";
    for (size_t i = 0; i < c.entries.size(); ++i) {
        const std::string name = c.entries[i].first;
        auto got = ReadBytes(dir / ("out/" + name));
        if (c.results[i] == R::Extracted)
            EXPECT_EQ(got, ReadBytes(dir / ("src/" + name))) << name;
        else
            EXPECT_FALSE(Exists(dir / ("out/" + name))) << name << ": a skipped entry leaves no file";
    }
}

INSTANTIATE_TEST_SUITE_P(
    ZipP, Passwords,
    ::testing::Values(
        PasswordCase{"RightPassword", {{"a.txt", "secret"}}, {{PasswordAnswer::Ok, "secret"}}, {R::Extracted}, {true}},
        PasswordCase{"WrongThenRight",
                     {{"a.txt", "secret"}},
                     {{PasswordAnswer::Ok, "guess"}, {PasswordAnswer::Ok, "secret"}},
                     {R::Extracted},
                     {true, true}},
        PasswordCase{"SharedPasswordAsksOnce",
                     {{"a.txt", "pw"}, {"b.txt", "pw"}, {"c.txt", "pw"}},
                     {{PasswordAnswer::Ok, "pw"}},
                     {R::Extracted, R::Extracted, R::Extracted},
                     {true}},
        PasswordCase{"SkipLeavesNoFileAndGoesOn",
                     {{"a.txt", "secret"}, {"b.txt", ""}},
                     {{PasswordAnswer::Skip, ""}},
                     {R::InvalidPassword, R::Extracted},
                     {true}},
        PasswordCase{"SkipAllFailsLaterEntriesWithoutPrompt",
                     {{"a.txt", "one"}, {"b.txt", "two"}, {"c.txt", "three"}},
                     {{PasswordAnswer::SkipAll, ""}},
                     {R::InvalidPassword, R::InvalidPassword, R::InvalidPassword},
                     {true}},
        // After Skip All an entry that the current password opens is still extracted.
        PasswordCase{"SkipAllKeepsEntriesTheCurrentPasswordOpens",
                     {{"a.txt", "one"}, {"b.txt", "two"}, {"c.txt", "one"}},
                     {{PasswordAnswer::Ok, "one"}, {PasswordAnswer::SkipAll, ""}},
                     {R::Extracted, R::InvalidPassword, R::Extracted},
                     {true, true}},
        // The close box gives no new password: the same one is checked and the prompt returns.
        PasswordCase{"ClosedPromptAsksAgain",
                     {{"a.txt", "secret"}},
                     {{PasswordAnswer::Closed, "ignored"}, {PasswordAnswer::Ok, "secret"}},
                     {R::Extracted},
                     {true, true}},
        // The mask state left in one prompt is the state of the next.
        PasswordCase{"MaskStateCarriesOver",
                     {{"a.txt", "one"}, {"b.txt", "two"}},
                     {{PasswordAnswer::Ok, "one", false},
                      {PasswordAnswer::Ok, "nope", false},
                      {PasswordAnswer::Ok, "two", true}},
                     {R::Extracted, R::Extracted},
                     {true, false, false}}),
    [](const auto& info) { return std::string(info.param.title); });

// The prompt names its entry, and says the password was wrong when one
// typed for that entry did not open it; the next entry's first prompt,
// after the current password failed there unasked, does not.
TEST(PasswordChecks, PromptNamesTheEntryAndSaysWhenThePasswordWasWrong) {
    TempDir dir;
    ASSERT_EQ(::mkdir((dir / "src").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((dir / "src/docs").c_str(), 0755), 0);
    WriteText(dir / "src/docs/a.txt", qm::test::TextLines(50, 1));
    WriteText(dir / "src/b.txt", qm::test::TextLines(50, 2));
    MakeEncryptedArchive(dir, {{"docs/a.txt", "one"}, {"b.txt", "two"}}, {"", "guess", "one", "two"});
    ScriptedUi ui;
    ui.passwordAnswers = {{PasswordAnswer::Ok, "guess"}, {PasswordAnswer::Ok, "one"}, {PasswordAnswer::Ok, "two"}};
    ExtractRun run = Extract(ui, dir / "e.zip", dir / "out", true);
    EXPECT_TRUE(run.succeeded);
    const std::vector<std::pair<std::string, bool>> expected = {
        {"docs/a.txt", false}, {"docs/a.txt", true}, {"b.txt", false}};
    EXPECT_EQ(ui.passwordRequests, expected);
}

// A wrong password answered every time: 255 checks (the first with the
// empty password, then 254 prompts), then the entry fails, leaving no file.
TEST(PasswordChecks, AtMost255ChecksPerEntry) {
    TempDir dir;
    ASSERT_EQ(::mkdir((dir / "src").c_str(), 0755), 0);
    WriteText(dir / "src/a.txt", "secret text\n");
    MakeEncryptedArchive(dir, {{"a.txt", "secret"}}, {""});
    ScriptedUi ui;
    for (int i = 0; i < 254; ++i) ui.passwordAnswers.push_back({PasswordAnswer::Closed, ""});
    ExtractRun run = Extract(ui, dir / "e.zip", dir / "out", true);
    EXPECT_FALSE(run.succeeded);
    EXPECT_EQ(Results(run.outcomes), std::vector<R>{R::InvalidPassword});
    EXPECT_EQ(ui.passwordMasksShown.size(), 254u);
    EXPECT_TRUE(ui.passwordAnswers.empty());
    EXPECT_FALSE(Exists(dir / "out/a.txt"));
    EXPECT_EQ(ui.messages, std::vector<std::string>{"FVN Self-Extractor: 0 file(s) unzipped successfully\n"
                                                    "1 file(s) not unzipped:\na.txt: wrong password, or skipped"});
}

// A wrong password that passes the one-byte check never gives a file that
// counts as extracted: the decoded data fails its CRC-32 (or its decoding).
TEST(PasswordChecks, WrongPasswordPassingTheCheckByteIsNoGoodFile) {
    TempDir dir;
    ASSERT_EQ(::mkdir((dir / "src").c_str(), 0755), 0);
    WriteText(dir / "src/a.txt", qm::test::TextLines(100, 9));
    Zip(dir / "src", {"-P", "secret", "../e.zip", "a.txt"});
    // A wrong password that the check byte accepts (1 in 256), with the
    // empty first password not accepted.
    MakeEncryptedArchive(dir, {{"a.txt", "secret"}}, {""});
    std::string wrong;
    for (int i = 0; i < 100000 && wrong.empty(); ++i)
        if (PassesCheck(dir / "e.zip", "a.txt", "w" + std::to_string(i))) wrong = "w" + std::to_string(i);
    ASSERT_FALSE(wrong.empty());
    ScriptedUi ui;
    ui.passwordAnswers = {{PasswordAnswer::Ok, wrong}};
    ExtractRun run = Extract(ui, dir / "e.zip", dir / "out", true);
    EXPECT_FALSE(run.succeeded);
    ASSERT_EQ(ui.passwordMasksShown.size(), 1u);
    const R r = run.outcomes.at(0).result;
    EXPECT_TRUE(r == R::CrcMismatch || r == R::BadData || r == R::TooLong) << ::testing::PrintToString(r);
    EXPECT_FALSE(Exists(dir / "out/a.txt"));
}

// An existing file of an encrypted entry's name keeps its bytes when the
// entry fails for its password: a wrong one and then Skip, or no terminal
// to ask on (no prompt at all). The end text names the reason.
TEST(PasswordChecks, FailedPasswordKeepsExistingFile) {
    struct Case {
        const char* title;
        bool canAsk;
        std::vector<P> answers;
        R result;
        size_t prompts;
        std::string reason;
    };
    const Case cases[] = {
        {"wrong, then Skip",
         true,
         {{PasswordAnswer::Ok, "guess"}, {PasswordAnswer::Skip, ""}},
         R::InvalidPassword,
         2,
         "wrong password, or skipped"},
        {"no terminal", false, {}, R::NoPassword, 0, "encrypted, no one to ask for the password"},
    };
    TempDir dir;
    ASSERT_EQ(::mkdir((dir / "src").c_str(), 0755), 0);
    WriteText(dir / "src/a.txt", qm::test::TextLines(300, 5));
    MakeEncryptedArchive(dir, {{"a.txt", "secret"}}, {"", "guess"});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        const std::string out = dir / ("out-" + std::to_string(c.prompts));
        ASSERT_EQ(::mkdir(out.c_str(), 0755), 0);
        WriteText(out + "/a.txt", "the user's own a.txt");
        ScriptedUi ui;
        ui.canAsk = c.canAsk;
        ui.passwordAnswers.assign(c.answers.begin(), c.answers.end());
        ExtractRun run = Extract(ui, dir / "e.zip", out, true);
        EXPECT_FALSE(run.succeeded);
        EXPECT_EQ(Results(run.outcomes), std::vector<R>{c.result});
        EXPECT_EQ(ui.passwordMasksShown.size(), c.prompts);
        EXPECT_EQ(Text(ReadBytes(out + "/a.txt")), "the user's own a.txt");
        EXPECT_EQ(ui.messages, std::vector<std::string>{"FVN Self-Extractor: 0 file(s) unzipped successfully\n"
                                                        "1 file(s) not unzipped:\na.txt: " +
                                                        c.reason});
    }
}

}  // namespace
}  // namespace qm::sfx::test
