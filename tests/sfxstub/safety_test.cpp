// Nothing an archive names, and no link planted in the target folder, puts
// a file outside the chosen folder; permission bits from an archive never
// include setuid, setgid or sticky.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "platform/fd_guard.h"
#include "sfx_test_support.h"
#include "sfxstub/safe_target.h"
#include "tests/support/test_support.h"

namespace qm::sfx::test {
namespace {

using qm::test::ReadBytes;
using qm::test::TempDir;
using qm::test::WriteBytes;
using R = EntryResult;

// How stored names split, and which are refused.
TEST(StoredNames, SplitAndRefuse) {
    struct Case {
        const char* name;
        bool ok;
        std::vector<std::string> folders;
        const char* leaf;
    } cases[] = {
        {"a.txt", true, {}, "a.txt"},
        {"d/e/f.txt", true, {"d", "e"}, "f.txt"},
        {"d\\e\\f.txt", true, {"d", "e"}, "f.txt"},
        {"d//./f.txt", true, {"d"}, "f.txt"},
        {"dir/", true, {"dir"}, ""},
        {"..a/b..", true, {"..a"}, "b.."},
        {"../evil", false, {}, ""},
        {"a/../../evil", false, {}, ""},
        {"a\\..\\..\\evil", false, {}, ""},
        {"a/..", false, {}, ""},
        {"/etc/evil", false, {}, ""},
        {"\\evil", false, {}, ""},
        {"C:evil", false, {}, ""},
        {"c:\\evil", false, {}, ""},
        {"", false, {}, ""},
        {"./", false, {}, ""},
    };
    for (const auto& c : cases) {
        TTargetName t;
        EXPECT_EQ(SplitStoredName(c.name, &t), c.ok) << c.name;
        if (!c.ok) continue;
        EXPECT_EQ(t.folders, c.folders) << c.name;
        EXPECT_EQ(t.leaf, c.leaf) << c.name;
    }
    TTargetName t;
    EXPECT_FALSE(SplitStoredName(std::string("a\0b", 3), &t));
}

// Entries named with "..", an absolute path or a drive part fail and write
// nothing, neither outside nor inside; the other entries are extracted, and
// the end text lists the refused ones.
TEST(Traversal, UnsafeNamesAreFailedEntries) {
    TempDir dir;
    ASSERT_EQ(::mkdir((dir / "out").c_str(), 0755), 0);
    const std::string abs = dir / "abs.txt";
    WriteBytes(dir / "a.zip", BuildArchive({{"../up.txt", Bytes("x")},
                                            {"in/../../up2.txt", Bytes("x")},
                                            {"in\\..\\..\\up3.txt", Bytes("x")},
                                            {abs, Bytes("x")},
                                            {"C:drive.txt", Bytes("x")},
                                            {"ok.txt", Bytes("ok")}}));
    ScriptedUi ui;
    ExtractRun run = Extract(ui, dir / "a.zip", dir / "out", true);
    EXPECT_FALSE(run.succeeded);
    EXPECT_EQ(Results(run.outcomes), (std::vector<R>{R::UnsafeName, R::UnsafeName, R::UnsafeName, R::UnsafeName,
                                                     R::UnsafeName, R::Extracted}));
    for (const char* f : {"up.txt", "up2.txt", "up3.txt", "abs.txt"}) EXPECT_FALSE(Exists(dir / f)) << f;
    EXPECT_FALSE(Exists(dir / "out/in"));
    EXPECT_FALSE(Exists(dir / "out/C:drive.txt"));
    EXPECT_EQ(Text(ReadBytes(dir / "out/ok.txt")), "ok");
    const std::string unsafe = ": unsafe name, not extracted";
    EXPECT_EQ(ui.messages, std::vector<std::string>{"FVN Self-Extractor: 1 file(s) unzipped successfully\n"
                                                    "5 file(s) not unzipped:\n"
                                                    "../up.txt" +
                                                    unsafe + "\nin/../../up2.txt" + unsafe + "\nin\\..\\..\\up3.txt" +
                                                    unsafe + "\n" + abs + unsafe + "\nC:drive.txt" + unsafe});
}

// A link planted at a target, or in place of one of its folders, pointing
// outside: the file outside keeps its bytes and nothing is created outside,
// whether or not the user agrees to overwrite.
TEST(Traversal, PlantedLinksAreNotFollowed) {
    struct Case {
        const char* title;
        bool checked;
        std::vector<OverwriteAnswer> answers;
    } cases[] = {{"overwrite without prompting", true, {}}, {"prompting, a Yes ready", false, {OverwriteAnswer::Yes}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        TempDir dir;
        ASSERT_EQ(::mkdir((dir / "out").c_str(), 0755), 0);
        ASSERT_EQ(::mkdir((dir / "outside").c_str(), 0755), 0);
        WriteBytes(dir / "outside/victim", Bytes("precious"));
        ASSERT_EQ(::symlink((dir / "outside/victim").c_str(), (dir / "out/f.txt").c_str()), 0);
        ASSERT_EQ(::symlink((dir / "outside").c_str(), (dir / "out/sub").c_str()), 0);
        ASSERT_EQ(::symlink((dir / "outside/dangling").c_str(), (dir / "out/g.txt").c_str()), 0);
        WriteBytes(dir / "a.zip", BuildArchive({{"f.txt", Bytes("evil")},
                                                {"sub/new.txt", Bytes("evil")},
                                                {"sub/victim", Bytes("evil")},
                                                {"g.txt", Bytes("evil")}}));
        ScriptedUi ui;
        ui.overwriteAnswers.assign(c.answers.begin(), c.answers.end());
        ExtractRun run = Extract(ui, dir / "a.zip", dir / "out", c.checked);
        EXPECT_FALSE(run.succeeded);
        EXPECT_EQ(Results(run.outcomes), (std::vector<R>{R::CannotCreateFile, R::CannotCreateFolder,
                                                         R::CannotCreateFolder, R::CannotCreateFile}));
        // Refused before any question: a Yes could not be honoured.
        EXPECT_TRUE(ui.overwriteQuestions.empty());
        EXPECT_EQ(run.outcomes[0].detail, "a link of that name is in the way");
        EXPECT_EQ(run.outcomes[3].detail, "a link of that name is in the way");
        EXPECT_EQ(Text(ReadBytes(dir / "outside/victim")), "precious");
        EXPECT_FALSE(Exists(dir / "outside/new.txt"));
        EXPECT_FALSE(Exists(dir / "outside/dangling"));
    }
}

// Names in a folder, "." and ".." left out.
int CountEntries(const std::string& folder) {
    int count = 0;
    if (DIR* d = ::opendir(folder.c_str())) {
        while (const dirent* e = ::readdir(d))
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") ++count;
        ::closedir(d);
    }
    return count;
}

// The one routine both self-extractors replace a file through: what it
// refuses, when it asks, and that only a file the writer finished ever
// takes the name, while a failure leaves the old file and no temporary.
TEST(ReplaceSafely, RefusesAsksAndReplacesOnlyWhenWritten) {
    using P = PlaceResult;
    using A = ReplaceAnswer;
    enum class Before { Nothing, OldFile, Link, Folder };
    struct Case {
        const char* title;
        const char* name;
        Before before;  // what stands at out/f.txt first
        bool folderEntries;
        bool ask;  // a question is set
        A answer;
        bool writes;  // the writer succeeds
        P want;
        int questions;      // asked how often
        const char* after;  // content of out/f.txt afterwards; "" none, or not a file
    } cases[] = {
        {"new file", "f.txt", Before::Nothing, false, true, A::Replace, true, P::Written, 0, "new"},
        {"replaced without a question", "f.txt", Before::OldFile, false, false, A::Keep, true, P::Written, 0, "new"},
        {"replaced after Yes", "f.txt", Before::OldFile, false, true, A::Replace, true, P::Written, 1, "new"},
        {"kept after No", "f.txt", Before::OldFile, false, true, A::Keep, true, P::Kept, 1, "old"},
        {"kept, no one to ask", "f.txt", Before::OldFile, false, true, A::NoAnswer, true, P::KeptNoAnswer, 1, "old"},
        {"writer fails: the old file stays", "f.txt", Before::OldFile, false, false, A::Keep, false, P::NotWritten, 0,
         "old"},
        {"writer fails: nothing new stays", "f.txt", Before::Nothing, false, false, A::Keep, false, P::NotWritten, 0,
         ""},
        {"link refused before the question", "f.txt", Before::Link, false, true, A::Replace, true, P::CannotCreateFile,
         0, ""},
        {"folder refused before the question", "f.txt", Before::Folder, false, true, A::Replace, true,
         P::CannotCreateFile, 0, ""},
        {"leaving the folder", "../f.txt", Before::Nothing, false, false, A::Keep, true, P::UnsafeName, 0, ""},
        {"folder entry where none are taken", "d/", Before::Nothing, false, false, A::Keep, true, P::UnsafeName, 0, ""},
        {"folder entry", "d/", Before::Nothing, true, false, A::Keep, true, P::FolderEntry, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        TempDir dir;
        ASSERT_EQ(::mkdir((dir / "out").c_str(), 0755), 0);
        if (c.before == Before::OldFile) WriteBytes(dir / "out/f.txt", Bytes("old"));
        if (c.before == Before::Link) {
            ASSERT_EQ(::symlink((dir / "victim").c_str(), (dir / "out/f.txt").c_str()), 0);
        }
        if (c.before == Before::Folder) {
            ASSERT_EQ(::mkdir((dir / "out/f.txt").c_str(), 0755), 0);
        }
        int questions = 0;
        TReplaceRules rules;
        rules.tempPrefix = ".test";
        rules.folderEntries = c.folderEntries;
        if (c.ask) {
            rules.confirm = [&](const std::string& path) {
                ++questions;
                EXPECT_EQ(path, dir / "out/f.txt");
                return c.answer;
            };
        }
        rules.write = [&](int fd, unsigned) { return ::write(fd, "new", 3) == 3 && c.writes; };
        platform::FdGuard base(::open((dir / "out").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        std::string detail;
        EXPECT_EQ(ReplaceSafely(base.Get(), dir / "out", c.name, rules, &detail), c.want);
        EXPECT_EQ(questions, c.questions);
        if (*c.after) {
            EXPECT_EQ(Text(ReadBytes(dir / "out/f.txt")), c.after);
        }
        if (c.before == Before::Nothing && !*c.after) {
            EXPECT_FALSE(Exists(dir / "out/f.txt"));
        }
        if (c.before == Before::Link) {
            EXPECT_EQ(detail, "a link of that name is in the way");
        }
        if (c.before == Before::Folder) {
            EXPECT_EQ(detail, "no regular file of that name is there");
        }
        EXPECT_FALSE(Exists(dir / "victim"));
        // No temporary file is left: only what stood there or was written.
        const int expected = (Exists(dir / "out/f.txt") ? 1 : 0) + (Exists(dir / "out/d") ? 1 : 0);
        EXPECT_EQ(CountEntries(dir / "out"), expected);
        EXPECT_EQ(Exists(dir / "out/d"), c.want == P::FolderEntry);
    }
}

// Unix permission bits are applied (within the umask); setuid, setgid and
// sticky never are. A DOS read-only attribute removes the write bits.
TEST(Permissions, ModeFromAttributesWithoutSpecialBits) {
    const mode_t old = ::umask(022);
    struct Case {
        const char* name;
        uint16_t madeBy;
        uint32_t attributes;
        mode_t expected;
    } cases[] = {
        {"suid", 3 << 8, 0104755u << 16, 0755},
        {"sgid", 3 << 8, 0102750u << 16, 0750},
        {"sticky", 3 << 8, 0101777u << 16, 0755},
        {"plain", 3 << 8, 0100640u << 16, 0640},
        {"worldwritable", 3 << 8, 0100666u << 16, 0644},
        {"dosreadonly", 0, 0x21, 0444},
        {"dosarchive", 0, 0x20, 0644},
    };
    TempDir dir;
    std::vector<Entry> entries;
    for (const auto& c : cases) {
        Entry e{c.name, Bytes(c.name)};
        e.versionMadeBy = c.madeBy;
        e.externalAttributes = c.attributes;
        entries.push_back(e);
    }
    WriteBytes(dir / "a.zip", BuildArchive(entries));
    ScriptedUi ui;
    ExtractRun run = Extract(ui, dir / "a.zip", dir / "out", true);
    ::umask(old);
    ASSERT_TRUE(run.succeeded);
    for (const auto& c : cases) {
        struct stat st {};
        ASSERT_EQ(::stat((dir / ("out/" + std::string(c.name))).c_str(), &st), 0) << c.name;
        EXPECT_EQ(st.st_mode & 07777, c.expected) << c.name;
    }
}

// A name with a component longer than a file name may be is refused and
// listed; nothing of it is created. 255 bytes still fit.
TEST(Traversal, OverlongNamesAreRefused) {
    TempDir dir;
    const std::string longest(255, 'x'), tooLong(256, 'y'), folder(256, 'd');
    WriteBytes(dir / "a.zip",
               BuildArchive({{tooLong, Bytes("1")}, {folder + "/f.txt", Bytes("2")}, {longest, Bytes("3")}}));
    ScriptedUi ui;
    ExtractRun run = Extract(ui, dir / "a.zip", dir / "out", true);
    EXPECT_FALSE(run.succeeded);
    EXPECT_EQ(Results(run.outcomes), (std::vector<R>{R::NameTooLong, R::NameTooLong, R::Extracted}));
    EXPECT_EQ(Text(ReadBytes(dir / ("out/" + longest))), "3");
    EXPECT_FALSE(Exists(dir / ("out/" + folder)));
    EXPECT_EQ(ui.messages, std::vector<std::string>{"FVN Self-Extractor: 1 file(s) unzipped successfully\n"
                                                    "2 file(s) not unzipped:\n" +
                                                    tooLong + ": name too long\n" + folder + "/f.txt: name too long"});
}

}  // namespace
}  // namespace qm::sfx::test
