// The options store's file: only a regular file (or a link to one) up to
// the size cap is read; anything else gives an empty store with a warning
// and is never written over; a link is written through to the file it names.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>

#include "platform/options_store.h"
#include "tests/support/config_home.h"
#include "tests/support/test_support.h"

using qm::platform::OptionsStore;
using namespace qm::test;

namespace {

std::string Text(const std::string& path) {
    auto b = ReadBytes(path);
    return std::string(b.begin(), b.end());
}

mode_t KindOf(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? (st.st_mode & S_IFMT) : 0;
}

// Runs body in a child process and gives its exit status, or -1 when it
// did not end within the limit (it is then killed), so that a store that
// blocks on its file hangs only the child.
int InChild(const std::function<int()>& body, int seconds = 20) {
    std::fflush(nullptr);
    pid_t pid = ::fork();
    if (pid == 0) ::_exit(body());
    for (int i = 0; i < seconds * 100; ++i) {
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
        ::usleep(10000);
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    return -1;
}

bool MakeSocket(const std::string& path) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (fd < 0 || path.size() >= sizeof addr.sun_path) return false;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    return ok;
}

struct StoreFile : ConfigHomeTest {
    void SetUp() override { ASSERT_EQ(::mkdir((dir / "FVN").c_str(), 0700), 0); }
    std::string store = dir / "FVN/Misc.reg";
};

}  // namespace

// A pipe in place of the file made the window programs hang at start (the
// open waited for a writer). Each kind of file that is no regular file now
// gives the defaults at once, with the warning, and stays as it was.
TEST_F(StoreFile, NoRegularFileGivesAnEmptyStoreAtOnceAndIsNotReplaced) {
    struct Case {
        const char* what;
        std::function<bool(const std::string&)> make;
        mode_t kind;  // what stands at the store's path afterwards
    };
    const std::string elsewhere = dir / "pipe";
    const Case cases[] = {
        {"FIFO", [](const std::string& p) { return ::mkfifo(p.c_str(), 0600) == 0; }, S_IFIFO},
        {"folder", [](const std::string& p) { return ::mkdir(p.c_str(), 0700) == 0; }, S_IFDIR},
        {"socket", MakeSocket, S_IFSOCK},
        {"link to a FIFO",
         [&](const std::string& p) {
             return ::mkfifo(elsewhere.c_str(), 0600) == 0 && ::symlink(elsewhere.c_str(), p.c_str()) == 0;
         },
         S_IFLNK},
        {"link to a device", [](const std::string& p) { return ::symlink("/dev/zero", p.c_str()) == 0; }, S_IFLNK},
    };
    for (const auto& c : cases) {
        ::unlink(elsewhere.c_str());
        ::unlink(store.c_str());
        ::rmdir(store.c_str());
        ASSERT_TRUE(c.make(store)) << c.what << ": " << std::strerror(errno);
        // 1: values read, 2: no warning, 4: written, 8: wrong errno.
        int status = InChild([] {
            OptionsStore s("FVN", "Misc");
            int bad = s.Values().empty() ? 0 : 1;
            if (s.Warning().find("not a regular file") == std::string::npos ||
                s.Warning().find("kept for this session only") == std::string::npos)
                bad |= 2;
            s.WriteString("ChkText", "1");
            errno = 0;
            if (s.Commit()) bad |= 4;
            if (errno != EINVAL) bad |= 8;
            return bad;
        });
        EXPECT_EQ(status, 0) << c.what << (status < 0 ? ": the store did not open within the time limit" : "");
        EXPECT_EQ(KindOf(store), c.kind) << c.what;
    }
}

// A file swapped for a pipe while the program runs is not written into
// at exit, and the commit says why.
TEST_F(StoreFile, FileSwappedForAPipeIsNotWrittenAtCommit) {
    WriteText(store, "[HKEY_CURRENT_USER\\Software\\FVN\\Misc]\n\"ChkText\"=\"0\"\n");
    int status = InChild([this] {
        OptionsStore s("FVN", "Misc");
        if (s.ReadString("ChkText") != "0") return 1;
        if (::unlink(store.c_str()) != 0 || ::mkfifo(store.c_str(), 0600) != 0) return 2;
        s.WriteString("ChkText", "1");
        errno = 0;
        return s.Commit() ? 3 : errno == EINVAL ? 0 : 4;
    });
    EXPECT_EQ(status, 0) << (status < 0 ? "the commit did not end within the time limit" : "");
    EXPECT_EQ(KindOf(store), S_IFIFO);
}

// A file beyond the cap is not read (a huge file cost minutes and its size
// in memory) and not written over; one at the cap is read.
TEST_F(StoreFile, FileBeyondTheCapIsLeftAloneWithAWarning) {
    const std::string head = "[HKEY_CURRENT_USER\\Software\\FVN\\Misc]\n\"ChkText\"=\"1\"\n";
    for (int64_t size : {OptionsStore::kMaxFileSize, OptionsStore::kMaxFileSize + 1}) {
        std::string text = head + std::string(static_cast<size_t>(size) - head.size(), '\n');
        WriteText(store, text);
        OptionsStore s("FVN", "Misc");
        const bool tooLarge = size > OptionsStore::kMaxFileSize;
        EXPECT_EQ(s.ReadString("ChkText").has_value(), !tooLarge) << size;
        EXPECT_EQ(s.Warning().find("larger than 4 MiB") != std::string::npos, tooLarge) << s.Warning();
        s.WriteString("ChkText", "0");
        errno = 0;
        EXPECT_EQ(s.Commit(), !tooLarge) << size;
        if (tooLarge) {
            EXPECT_EQ(errno, EFBIG);
            EXPECT_TRUE(Text(store) == text) << "the large file was changed";
        } else {
            EXPECT_EQ(OptionsStore("FVN", "Misc").ReadString("ChkText"), "0");
        }
    }
}

// 60,000 names (about 1 MB): the store read them in time quadratic in
// their number. Every one reads back, and a commit changes one line only.
TEST_F(StoreFile, SixtyThousandNamesReadBackAndSurviveACommit) {
    constexpr int kNames = 60000;
    std::string text = "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\Software\\FVN\\Misc]\n";
    char line[64];
    for (int i = 0; i < kNames; ++i) {
        std::snprintf(line, sizeof line, "\"Name%05d\"=\"value %d\"\n", i, i);
        text += line;
    }
    WriteText(store, text);
    OptionsStore s("FVN", "Misc");
    EXPECT_EQ(s.Values().size(), static_cast<size_t>(kNames));
    int wrong = 0;
    for (int i = 0; i < kNames; ++i) {
        std::snprintf(line, sizeof line, "NAME%05d", i);  // names ignore letter case
        if (s.ReadString(line) != "value " + std::to_string(i)) ++wrong;
    }
    EXPECT_EQ(wrong, 0);
    s.WriteString("Name00007", "seven");
    s.WriteDword("Added", 1);
    ASSERT_TRUE(s.Commit());
    std::string expected = text;
    const std::string old = "\"Name00007\"=\"value 7\"\n";
    expected.replace(expected.find(old), old.size(), "\"Name00007\"=\"seven\"\n");
    expected += "\"Added\"=dword:00000001\n";
    EXPECT_TRUE(Text(store) == expected) << "the commit changed more than one value and the new one";
}

// The store as a link to the user's own file (a dotfile kept elsewhere):
// a commit replaced the link by a plain file. Now the link stays and the
// file it names gets the new values beside its other lines.
TEST_F(StoreFile, LinkToAFileElsewhereStaysALink) {
    ASSERT_EQ(::mkdir((dir / "dotfiles").c_str(), 0700), 0);
    const std::string target = dir / "dotfiles/fvn.reg";
    const std::string original =
        "; my settings\n[HKEY_CURRENT_USER\\Software\\FVN\\Misc]\n\"ChkText\"=\"0\"\n\n; the end\n";
    for (std::string link : {target, std::string("../dotfiles/fvn.reg")}) {
        WriteText(target, original);
        ::chmod(target.c_str(), 0640);
        ::unlink(store.c_str());
        ASSERT_EQ(::symlink(link.c_str(), store.c_str()), 0);
        OptionsStore s("FVN", "Misc");
        EXPECT_EQ(s.Warning(), "");
        EXPECT_EQ(s.ReadString("ChkText"), "0");
        s.WriteString("ChkText", "1");
        s.WriteDword("BufSize", 512);
        ASSERT_TRUE(s.Commit()) << std::strerror(errno);
        EXPECT_EQ(KindOf(store), S_IFLNK) << link;
        EXPECT_EQ(Text(target),
                  "; my settings\n[HKEY_CURRENT_USER\\Software\\FVN\\Misc]\n\"ChkText\"=\"1\"\n"
                  "\"BufSize\"=dword:00000200\n\n; the end\n")
            << link;
        struct stat st {};
        ASSERT_EQ(::stat(target.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0640u) << "the user's file keeps its mode";
    }
}

// A dangling link: its file is made where it points when that folder is
// there; into a missing folder nothing is made and the options are the
// session's.
TEST_F(StoreFile, DanglingLinkGetsItsFileOnlyInAnExistingFolder) {
    ASSERT_EQ(::mkdir((dir / "dotfiles").c_str(), 0700), 0);
    ASSERT_EQ(::symlink("../dotfiles/new.reg", store.c_str()), 0);
    {
        OptionsStore s("FVN", "Misc");
        EXPECT_EQ(s.Warning(), "");
        s.WriteString("ChkText", "1");
        ASSERT_TRUE(s.Commit()) << std::strerror(errno);
        EXPECT_EQ(KindOf(store), S_IFLNK);
        EXPECT_EQ(OptionsStore("FVN", "Misc").ReadString("ChkText"), "1");
        EXPECT_NE(Text(dir / "dotfiles/new.reg").find("\"ChkText\"=\"1\"\n"), std::string::npos);
    }
    ASSERT_EQ(::unlink(store.c_str()), 0);
    ASSERT_EQ(::symlink((dir / "missing/new.reg").c_str(), store.c_str()), 0);
    OptionsStore s("FVN", "Misc");
    EXPECT_NE(s.Warning().find("link into a missing folder"), std::string::npos) << s.Warning();
    s.WriteString("ChkText", "1");
    EXPECT_FALSE(s.Commit());
    EXPECT_EQ(KindOf(dir / "missing"), 0u) << "no folder is made where the link points";
    EXPECT_EQ(KindOf(store), S_IFLNK);
}
