// Outputs that are complete or absent: the hidden file beside the
// destination, the rename at commit, removal on failure, links, devices and
// the source's protection; and what a source that is no file is refused with.
#include "platform/atomic_output.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/os_file.h"
#include "platform/system_info.h"
#include "platform/temp_file.h"
#include "tests/support/test_file_systems.h"
#include "tests/support/test_support.h"

namespace pf = qm::platform;
using qm::test::ReadBytes;
using qm::test::TempDir;
using qm::test::WriteText;

namespace {

std::vector<std::string> Names(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

std::string Text(const std::string& path) {
    auto bytes = ReadBytes(path);
    return std::string(bytes.begin(), bytes.end());
}

bool Write(pf::AtomicOutput& out, const std::string& text) {
    return pf::WriteFile(out.Handle(), text.data(), text.size()) == static_cast<int64_t>(text.size());
}

}  // namespace

// Until the commit the destination is the old file; then the new one, with
// the old file's permission bits, and nothing else in the folder.
TEST(AtomicOutput, CommitReplacesTheDestinationWhole) {
    TempDir dir;
    const std::string dest = dir / "out.zip";
    WriteText(dest, "old");
    ASSERT_EQ(chmod(dest.c_str(), 0604), 0);
    pf::AtomicOutput out;
    ASSERT_TRUE(out.Open(dest)) << pf::ErrorText(errno);
    EXPECT_EQ(std::filesystem::path(out.TempPath()).parent_path(), std::filesystem::path(dest).parent_path());
    EXPECT_EQ(std::filesystem::path(out.TempPath()).filename().string().rfind(".out.zip.", 0), 0u);
    ASSERT_TRUE(Write(out, "new content"));
    EXPECT_EQ(Text(dest), "old");
    ASSERT_TRUE(out.Commit()) << pf::ErrorText(errno);
    EXPECT_EQ(Text(dest), "new content");
    struct stat st {};
    ASSERT_EQ(stat(dest.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0604u);
    EXPECT_EQ(Names(dir.Path()), std::vector<std::string>{"out.zip"});
}

// A new file gets the mode a created file gets: 0666 less the umask.
TEST(AtomicOutput, NewFileTakesTheUmask) {
    TempDir dir;
    const mode_t old = umask(027);
    const bool ok = pf::WriteFileAtomically(dir / "n.log", "x");
    umask(old);
    ASSERT_TRUE(ok);
    struct stat st {};
    ASSERT_EQ(stat((dir / "n.log").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
}

// Discarded, or dropped without a commit: the destination as it was, no
// hidden file left.
TEST(AtomicOutput, AbandonedOutputLeavesNoTrace) {
    TempDir dir;
    const std::string dest = dir / "keep.zip";
    WriteText(dest, "precious");
    for (bool explicitDiscard : {true, false}) {
        pf::AtomicOutput out;
        ASSERT_TRUE(out.Open(dest));
        ASSERT_TRUE(Write(out, "half"));
        if (explicitDiscard) out.Discard();
    }
    {
        pf::AtomicOutput out;
        ASSERT_TRUE(out.Open(dir / "fresh.zip"));
    }
    EXPECT_EQ(Text(dest), "precious");
    EXPECT_EQ(Names(dir.Path()), std::vector<std::string>{"keep.zip"});
}

// A signal that ends the program at once: its handler removes every hidden
// file still registered (an output's, and one named relative to a folder,
// as the self-extractors make them), and nothing else: a committed output
// and a file no longer registered stay, as does the destination an
// unfinished output was to replace.
TEST(AtomicOutput, SignalHandlerRemovesTheHiddenFiles) {
    TempDir dir;
    const std::string dest = dir / "keep.zip";
    WriteText(dest, "precious");
    ::mkdir((dir / "sub").c_str(), 0755);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        struct sigaction sa {};
        sa.sa_handler = [](int) {
            pf::RemoveRegisteredTempFiles();
            _exit(130);
        };
        sigemptyset(&sa.sa_mask);
        ::sigaction(SIGTERM, &sa, nullptr);
        pf::AtomicOutput replacing, fresh, done;
        if (!replacing.Open(dest) || !fresh.Open(dir / "fresh.zip") || !done.Open(dir / "done.zip")) _exit(1);
        if (!Write(replacing, "half") || !Write(done, "whole") || !done.Commit()) _exit(2);
        const int folder = ::open((dir / "sub").c_str(), O_RDONLY | O_DIRECTORY);
        for (const char* name : {".entry.tmp", ".kept.tmp"}) {
            if (::close(::openat(folder, name, O_WRONLY | O_CREAT, 0600)) != 0) _exit(3);
            pf::RegisterTempFile(name, folder);
        }
        pf::UnregisterTempFile(".kept.tmp", folder);
        ::raise(SIGTERM);
        _exit(4);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 130);
    EXPECT_EQ(Names(dir.Path()), (std::vector<std::string>{"done.zip", "keep.zip", "sub"}));
    EXPECT_EQ(Names(dir / "sub"), std::vector<std::string>{".kept.tmp"});
    EXPECT_EQ(Text(dest), "precious");
    EXPECT_EQ(Text(dir / "done.zip"), "whole");
}

// A full disk: the write fails with ENOSPC and the old file stays.
TEST(AtomicOutput, FullDiskKeepsTheOldFile) {
    TempDir dir;
    const std::string dest = dir / "a.log";
    WriteText(dest, "old log");
    qm::test::FaultyFileSystem full;
    full.SetWriteBudget(4);
    const bool ok = pf::WriteFileAtomically(dest, "a much longer new log", full);
    const int code = errno;
    EXPECT_FALSE(ok);
    EXPECT_EQ(code, ENOSPC);
    EXPECT_EQ(Text(dest), "old log");
    EXPECT_EQ(Names(dir.Path()), std::vector<std::string>{"a.log"});
}

// A dangling link as destination is replaced by the new file, never
// followed to create the file it names; a link to a file stays, and the
// file it leads to is replaced; a link to a device is written through.
TEST(AtomicOutput, LinksAreNeverFollowedToCreateAFile) {
    TempDir dir;
    ASSERT_EQ(mkdir((dir / "logs").c_str(), 0755), 0);
    WriteText(dir / "logs/target.txt", "target");
    ASSERT_EQ(chmod((dir / "logs/target.txt").c_str(), 0600), 0);
    ASSERT_EQ(symlink("logs/target.txt", (dir / "live").c_str()), 0);
    ASSERT_EQ(symlink("nowhere/made.txt", (dir / "dangling").c_str()), 0);
    ASSERT_EQ(symlink("elsewhere.txt", (dir / "dangling2").c_str()), 0);
    ASSERT_EQ(symlink("/dev/null", (dir / "null").c_str()), 0);
    for (const char* name : {"dangling", "dangling2"}) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(pf::WriteFileAtomically(dir / name, "new")) << pf::ErrorText(errno);
        struct stat st {};
        ASSERT_EQ(lstat((dir / name).c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(Text(dir / name), "new");
    }
    EXPECT_FALSE(std::filesystem::exists(dir / "elsewhere.txt"));
    EXPECT_FALSE(std::filesystem::exists(dir / "nowhere"));

    ASSERT_TRUE(pf::WriteFileAtomically(dir / "live", "through the link")) << pf::ErrorText(errno);
    struct stat st {};
    ASSERT_EQ(lstat((dir / "live").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(Text(dir / "logs/target.txt"), "through the link");
    ASSERT_EQ(stat((dir / "logs/target.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(Names(dir / "logs"), std::vector<std::string>{"target.txt"});

    ASSERT_TRUE(pf::WriteFileAtomically(dir / "null", "discarded")) << pf::ErrorText(errno);
    ASSERT_EQ(lstat((dir / "null").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    ASSERT_EQ(lstat("/dev/null", &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
}

// Refusals, each with its reason and nothing created: a folder, a path
// under a regular file, a missing folder, the file this process reads with
// writers denied (under its own name, a link or a second name).
TEST(AtomicOutput, RefusalsGiveTheReason) {
    TempDir dir;
    WriteText(dir / "src.zip", "source bytes");
    ASSERT_EQ(mkdir((dir / "folder").c_str(), 0755), 0);
    ASSERT_EQ(symlink("src.zip", (dir / "link.zip").c_str()), 0);
    ASSERT_EQ(link((dir / "src.zip").c_str(), (dir / "hard.zip").c_str()), 0);
    const int held = pf::OpenFile(dir / "src.zip", pf::Access::Read, pf::Share::DenyWrite);
    ASSERT_GE(held, 0);
    struct Case {
        std::string path;
        int error;
    };
    const Case cases[] = {
        {dir / "folder", EISDIR}, {dir / "src.zip/x.zip", ENOTDIR}, {dir / "none/x.zip", ENOENT},
        {dir / "src.zip", EBUSY}, {dir / "link.zip", EBUSY},        {dir / "hard.zip", EBUSY},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        pf::AtomicOutput out;
        errno = 0;
        EXPECT_FALSE(out.Open(c.path));
        EXPECT_EQ(errno, c.error) << pf::ErrorText(errno);
    }
    pf::CloseFile(held);
    EXPECT_EQ(Text(dir / "src.zip"), "source bytes");
    EXPECT_EQ(Names(dir.Path()), (std::vector<std::string>{"folder", "hard.zip", "link.zip", "src.zip"}));
}

// A device cannot be renamed over: it is written in place, and a full one
// reports the failure.
TEST(AtomicOutput, DeviceIsWrittenInPlace) {
    if (!pf::FileExists("/dev/full") || !pf::FileExists("/dev/null")) GTEST_SKIP() << "no /dev/full or /dev/null";
    EXPECT_TRUE(pf::WriteFileAtomically("/dev/null", "text"));
    errno = 0;
    EXPECT_FALSE(pf::WriteFileAtomically("/dev/full", "text"));
    EXPECT_EQ(errno, ENOSPC);
    struct stat st {};
    ASSERT_EQ(lstat("/dev/full", &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
}

// What may be read as a source, and why anything else is refused.
TEST(SourceKinds, ReasonForEachKind) {
    TempDir dir;
    WriteText(dir / "file", "x");
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
    struct Case {
        std::string path;
        std::string reason;
    };
    const Case cases[] = {
        {dir / "file", ""},
        {dir / "missing", ""},
        {dir.Path(), "Is a directory"},
        {dir / "fifo", "Is a named pipe"},
        {"/dev/null", "Is a character device"},
    };
    for (const auto& c : cases) EXPECT_EQ(pf::NotReadableFileReason(c.path), c.reason) << c.path;
}

// Opening a named pipe never waits for a writer: it is refused at once.
TEST(SourceKinds, OpeningANamedPipeDoesNotWait) {
    TempDir dir;
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
    alarm(20);  // a hang ends the test program instead of the run
    errno = 0;
    const int fd = pf::OpenFile(dir / "fifo", pf::Access::Read, pf::Share::DenyWrite);
    const int code = errno;
    alarm(0);
    EXPECT_EQ(fd, pf::kInvalidHandle);
    EXPECT_EQ(code, ESPIPE);
}

// Every variable keeps its name; only a short list of variables that hold
// no secrets keeps its value, the rest read "(hidden)".
TEST(SystemInfoEnvironment, OnlyAllowedValuesAreShown) {
    struct Case {
        const char* entry;
        const char* shown;
    };
    const Case cases[] = {
        {"PATH=/usr/bin:/secret/bin", "PATH=/usr/bin:/secret/bin"},
        {"HOME=/root", "HOME=/root"},
        {"SHELL=/bin/sh", "SHELL=/bin/sh"},
        {"USER=u", "USER=u"},
        {"LOGNAME=u", "LOGNAME=u"},
        {"LANG=C.UTF-8", "LANG=C.UTF-8"},
        {"LC_ALL=C", "LC_ALL=C"},
        {"TERM=xterm", "TERM=xterm"},
        {"TMPDIR=/tmp", "TMPDIR=/tmp"},
        {"PWD=/a=b", "PWD=/a=b"},  // a value holding '=' stays whole
        {"XDG_CONFIG_HOME=/h/.config", "XDG_CONFIG_HOME=/h/.config"},
        {"XDG_RUNTIME_DIR=/run/user/1", "XDG_RUNTIME_DIR=/run/user/1"},
        {"XDG_DATA_DIRS=/usr/share", "XDG_DATA_DIRS=/usr/share"},
        {"DISPLAY=:0", "DISPLAY=:0"},
        {"WAYLAND_DISPLAY=wayland-0", "WAYLAND_DISPLAY=wayland-0"},
        {"QT_QPA_PLATFORM=offscreen", "QT_QPA_PLATFORM=offscreen"},
        {"TERM=", "TERM="},  // an empty value shown as empty
        {"DATABASE_URL=postgres://user:password@host/db", "DATABASE_URL=(hidden)"},
        {"GITHUB_PAT=ghp_abc", "GITHUB_PAT=(hidden)"},
        {"AWS_SECRET_ACCESS_KEY=abc", "AWS_SECRET_ACCESS_KEY=(hidden)"},
        {"FOO=bar", "FOO=(hidden)"},
        {"DB_PASSWORD=p=w", "DB_PASSWORD=(hidden)"},
        {"API_KEY=", "API_KEY=(hidden)"},
        {"XDG_SESSION_COOKIE=abc", "XDG_SESSION_COOKIE=(hidden)"},
        {"PATHX=/p", "PATHX=(hidden)"},
        {"Path=/usr/bin", "Path=(hidden)"},
        {"QT_token=x", "QT_token=(hidden)"},
        {"=value", "=(hidden)"},
        {"NOEQUALS", "NOEQUALS"},
    };
    for (const auto& c : cases) EXPECT_EQ(pf::EnvironmentEntryShown(c.entry), c.shown) << c.entry;
}

// The live query applies the same rule to the real environment.
TEST(SystemInfoEnvironment, QueryHidesALiveSecret) {
    qm::test::ScopedEnv secret("DATABASE_URL", "postgres://user:do-not-print-me@host/db");
    const auto info = pf::QuerySystemInfo();
    EXPECT_NE(std::find(info.environment.begin(), info.environment.end(), "DATABASE_URL=(hidden)"),
              info.environment.end());
    for (const auto& e : info.environment) EXPECT_EQ(e.find("do-not-print-me"), std::string::npos) << e;
}
