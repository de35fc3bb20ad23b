// What the saved log's system-information block and the file search's local
// drive list ask of the operating system, mapped onto Linux:
//
//   operating system   uname(): the kernel's name and the first three numbers
//                      of its release ("Linux 6.1.0")
//   "Windows" folder   the root of the installed system, "/"
//   "System" folder    the folder of the loaded C library (the system's
//                      shared libraries), found with dladdr()
//   temporary folder   $TMPDIR or /tmp/, as everywhere in the suite
//   memory             /proc/meminfo (MemTotal, MemAvailable) for physical
//                      memory, swap for the page file, the process's address
//                      space (RLIMIT_AS or the user address range, less VmSize)
//                      for virtual memory; 64-bit amounts, never capped
//   drives             mount points from /proc/self/mounts, typed by file
//                      system kind; kernel interfaces (proc, sysfs, ...) and
//                      mounts below /proc, /sys, /dev are no drives
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qm::platform {

struct OsVersion {
    std::string platformName;  // "Linux"; empty when unknown
    int major = 0;
    int minor = 0;
    int build = 0;
};

// A folder query: the folder, or the system error code when it failed.
struct FolderQuery {
    bool ok = false;
    std::string path;
    int errorCode = 0;
};

struct MemoryStatus {
    uint32_t loadPercent = 0;  // share of physical memory in use
    uint64_t totalPhysical = 0;
    uint64_t freePhysical = 0;
    uint64_t totalPageFile = 0;
    uint64_t freePageFile = 0;
    uint64_t totalVirtual = 0;
    uint64_t freeVirtual = 0;
};

// Drive types by their classic numbers; the names are the log's texts.
enum class DriveType { Unknown = 0, InvalidRoot = 1, Removable = 2, Fixed = 3, Remote = 4, CdRom = 5, RamDisk = 6 };

struct DriveInfo {
    std::string root;    // mount point with a trailing '/'
    std::string fsType;  // file-system kind from the mount table
    DriveType type = DriveType::Unknown;
    int64_t totalBytes = -1;  // fixed drives only; -1 when the query fails
    int64_t freeBytes = -1;   // bytes available to this user
};

struct SystemInfo {
    OsVersion os;
    FolderQuery windowsDir;
    FolderQuery systemDir;
    FolderQuery tempDir;
    MemoryStatus memory;
    std::vector<std::string> environment;  // NAME=value, in the process's order
    std::vector<DriveInfo> drives;
};

// The environment as QuerySystemInfo lists it.
SystemInfo QuerySystemInfo();

// An environment entry "NAME=value" as the system information shows it:
// the value is kept only for PATH, HOME, SHELL, USER, LOGNAME, LANG, LC_*,
// TERM, PWD, TMPDIR, the XDG_* folders (names ending in _HOME, _DIR or
// _DIRS), DISPLAY, WAYLAND_DISPLAY and QT_*, and never for a name with a
// lower-case letter; every other value reads "(hidden)". An entry without
// '=' is returned as it is.
std::string EnvironmentEntryShown(const std::string& entry);

OsVersion QueryOsVersion();
MemoryStatus QueryMemoryStatus();

// Drive type of a mount by file-system kind and the device it comes from.
DriveType DriveTypeOf(const std::string& fsType, const std::string& device);

// Drives from a mount table's text (the format of /proc/self/mounts); the
// seam for tests. Sizes are filled for fixed drives only.
std::vector<DriveInfo> DrivesFromMountTable(const std::string& mountsText);
std::vector<DriveInfo> ListDrives();

// Mount points of the fixed disks, in mount-table order.
std::vector<std::string> LocalFixedDrives();

// A program's version record. One record serves as file and product
// version; `present` is false for a program built without one.
struct VersionRecord {
    bool present = false;
    int major = 0;
    int minor = 0;
    int patch = 0;
    int build = 0;
};
// The record compiled into this program from the project version.
VersionRecord CompiledVersionRecord();

// Version text of a record by kind: 0 "major.minor", 1 "patch.build", 2 all
// four of the file version; 3, 4, 5 the same of the product version. Empty
// for any other kind, and for every kind of a record that is not present.
std::string VersionText(int kind, const VersionRecord& record);
// The same of this program's compiled-in record.
std::string VersionText(int kind);

// The running program's executable, with every link resolved
// (/proc/self/exe), and its folder without a trailing '/'. Empty when the
// system does not tell.
std::string ExecutablePath();
std::string ExecutableFolder();

}  // namespace qm::platform
