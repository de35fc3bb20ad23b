// System information: drives from a mount table, drive types by file-system
// kind, the operating system's numbers and the version texts by kind.
#include "platform/system_info.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>

#include "platform/version.h"
#include "tests/support/test_support.h"

using namespace qm::platform;
using qm::test::TempDir;

// Checks the system queries in two ways. Where the input can be passed in, as with file-system
// kinds, a mount table or a version record, the results are compared with fixed tables. Where the
// answer depends on the machine, the tests use bounds or look the value up by another route. The
// mount-table test first creates real folders and a file, because its table names paths inside
// them.
TEST(DriveTypes, MapByFileSystemKind) {
    struct Case {
        const char* fs;
        DriveType type;
    };
    // The part after "fuse." matters: fuse.sshfs counts as Remote, while fuse.foo stays Unknown
    // rather than being taken for a fixed disk.
    const Case cases[] = {
        {"ext4", DriveType::Fixed},        {"xfs", DriveType::Fixed},     {"btrfs", DriveType::Fixed},
        {"overlay", DriveType::Fixed},     {"nfs4", DriveType::Remote},   {"cifs", DriveType::Remote},
        {"fuse.sshfs", DriveType::Remote}, {"iso9660", DriveType::CdRom}, {"udf", DriveType::CdRom},
        {"tmpfs", DriveType::RamDisk},     {"ramfs", DriveType::RamDisk}, {"fuse.foo", DriveType::Unknown},
    };
    // A device that is not in /dev is never taken for a removable disk.
    for (const auto& c : cases) EXPECT_EQ(DriveTypeOf(c.fs, "none"), c.type) << c.fs;
}

// Pseudo file systems, kernel folders, files mounted over files and mount
// points hidden by a later mount are no drives; escapes are decoded.
TEST(DriveTypes, MountTableGivesDrivesWithRootsAndSizes) {
    TempDir dir;
    std::string spaced = dir / "my disk";
    ASSERT_EQ(mkdir(spaced.c_str(), 0755), 0);
    qm::test::WriteText(dir / "afile", "x");
    // A raw space would end the mount-point field, so the table carries it as the four characters
    // \040. The root expected below has the real space again.
    std::string escaped = dir.Path() + "/my\\040disk";
    // Nine lines give three drives. The ext4 line on the temporary folder replaces the tmpfs line
    // on the same mount point, but the nfs4 line for the folder inside it keeps its place,
    // although it comes earlier in the table.
    std::string table =
        "proc /proc proc rw 0 0\n"
        "sysfs /sys sysfs rw 0 0\n"
        "tmpfs /dev/shm tmpfs rw 0 0\n"
        "/dev/vda / ext4 rw 0 0\n"
        "server:/x " +
        escaped +
        " nfs4 rw 0 0\n"
        "/dev/vda " +
        dir.Path() +
        "/afile ext4 rw 0 0\n"
        "tmpfs " +
        dir.Path() +
        " tmpfs rw 0 0\n"
        "/dev/vdb " +
        dir.Path() +
        " ext4 rw 0 0\n"
        "garbage\n";
    auto drives = DrivesFromMountTable(table);
    // The checks below index the list, so a wrong count has to end the test here.
    ASSERT_EQ(drives.size(), 3u);
    EXPECT_EQ(drives[0].root, "/");
    EXPECT_EQ(drives[0].type, DriveType::Fixed);
    // The sizes of the root file system differ between machines, so they are held to bounds and
    // not to exact numbers.
    EXPECT_GT(drives[0].totalBytes, 0);
    EXPECT_GE(drives[0].freeBytes, 0);
    EXPECT_LE(drives[0].freeBytes, drives[0].totalBytes);
    EXPECT_EQ(drives[1].root, spaced + "/");
    EXPECT_EQ(drives[1].type, DriveType::Remote);
    EXPECT_EQ(drives[1].totalBytes, -1) << "sizes only for fixed drives";
    EXPECT_EQ(drives[2].root, dir.Path() + "/");
    EXPECT_EQ(drives[2].type, DriveType::Fixed) << "the later mount hides the tmpfs";
}

TEST(OsVersion, NumbersComeFromTheKernelRelease) {
    OsVersion v = QueryOsVersion();
    EXPECT_EQ(v.platformName, "Linux");
    EXPECT_GT(v.major, 1);
    // Zero is a valid minor number, as in a release that starts with 6.0.
    EXPECT_GE(v.minor, 0);
}

TEST(MemoryStatus, FreeNeverExceedsTotal) {
    MemoryStatus m = QueryMemoryStatus();
    EXPECT_GT(m.totalPhysical, 0u);
    // The page-file and virtual totals have no lower bound, so a machine without swap, where both
    // page-file numbers are 0, passes.
    EXPECT_LE(m.freePhysical, m.totalPhysical);
    EXPECT_LE(m.freePageFile, m.totalPageFile);
    EXPECT_LE(m.freeVirtual, m.totalVirtual);
    EXPECT_LE(m.loadPercent, 100u);
}

TEST(SystemInfo, FoldersAndEnvironmentAreFilled) {
    setenv("QM_SYSINFO_PROBE", "here", 1);
    setenv("QT_QM_SYSINFO_PROBE", "here", 1);
    SystemInfo s = QuerySystemInfo();
    EXPECT_TRUE(s.windowsDir.ok);
    EXPECT_EQ(s.windowsDir.path, "/");
    EXPECT_TRUE(s.systemDir.ok);
    EXPECT_EQ(s.systemDir.path.front(), '/');
    EXPECT_TRUE(s.tempDir.ok);
    EXPECT_EQ(s.tempDir.path.back(), '/');
    // Every name is listed; the value only where it is known to be safe.
    EXPECT_NE(std::find(s.environment.begin(), s.environment.end(), "QM_SYSINFO_PROBE=(hidden)"), s.environment.end());
    EXPECT_NE(std::find(s.environment.begin(), s.environment.end(), "QT_QM_SYSINFO_PROBE=here"), s.environment.end());
    unsetenv("QM_SYSINFO_PROBE");
    unsetenv("QT_QM_SYSINFO_PROBE");
}

TEST(VersionText, KindsFromTheCompiledInRecord) {
    std::string mm = std::to_string(kVersionMajor) + "." + std::to_string(kVersionMinor);
    std::string pb = std::to_string(kVersionPatch) + "." + std::to_string(kVersionBuild);
    // Kinds 0, 1 and 2 give the first pair, the second pair and all four numbers. Kinds 3 to 5
    // give the same texts again, and a kind outside 0 to 5 gives an empty text.
    const std::pair<int, std::string> cases[] = {
        {0, mm}, {1, pb}, {2, mm + "." + pb}, {3, mm}, {4, pb}, {5, mm + "." + pb}, {6, ""}, {-1, ""}};
    for (const auto& [kind, text] : cases) EXPECT_EQ(VersionText(kind), text) << kind;
}

TEST(VersionText, KindsOfAGivenRecordAndOfAnAbsentOne) {
    // A record other than the compiled-in one, so that the texts cannot come
    // from the constants; an absent record gives empty texts of every kind.
    const VersionRecord record{true, 12, 3, 45, 6};
    // The numbers equal those of the record above, so the flag alone accounts for the empty texts.
    const VersionRecord absent{false, 12, 3, 45, 6};
    const std::pair<int, std::string> cases[] = {{0, "12.3"}, {1, "45.6"},      {2, "12.3.45.6"}, {3, "12.3"},
                                                 {4, "45.6"}, {5, "12.3.45.6"}, {6, ""}};
    for (const auto& [kind, text] : cases) {
        EXPECT_EQ(VersionText(kind, record), text) << kind;
        EXPECT_EQ(VersionText(kind, absent), "") << kind;
    }
    EXPECT_TRUE(CompiledVersionRecord().present);
}

TEST(ExecutablePath, IsThisTestProgramWithLinksResolved) {
    // With a null buffer realpath allocates the result, which is copied into a string and then
    // freed here.
    char* real = realpath((qm::test::BinDir() + "/platform_test").c_str(), nullptr);
    ASSERT_NE(real, nullptr);
    const std::string expected = real;
    free(real);
    EXPECT_EQ(ExecutablePath(), expected);
    // The folder comes without a trailing separator: /b/bin/platform_test would give /b/bin.
    EXPECT_EQ(ExecutableFolder(), expected.substr(0, expected.rfind('/')));
}
