#include "platform/system_info.h"

#include <dlfcn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>

#include "platform/temp_file.h"
#include "platform/text_format.h"
#include "platform/version.h"

extern char** environ;

namespace qm::platform {
namespace {

// Streams to the end instead of asking for a size, since files under /proc report a size of zero.
// A file that cannot be opened gives an empty string, which callers treat as a missing value.
std::string ReadWholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// "Name:   123 kB" lines of /proc/meminfo, in bytes; 0 when missing.
uint64_t MemInfoBytes(const std::string& text, const std::string& key) {
    size_t at = 0;
    while ((at = text.find(key + ":", at)) != std::string::npos) {
        // Only a match at the start of a line counts: a search for "Cached" also meets
        // "SwapCached:", which is stepped over.
        if (at == 0 || text[at - 1] == '\n') {
            // strtoull skips the padding after the colon and stops at " kB", so "123 kB" becomes
            // 123 * 1024 = 125952.
            unsigned long long kb = std::strtoull(text.c_str() + at + key.size() + 1, nullptr, 10);
            return static_cast<uint64_t>(kb) * 1024;
        }
        at += key.size();
    }
    return 0;
}

// The mount table writes blanks, tabs, newlines and backslashes in octal.
std::string UnescapeMountField(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\\' && i + 3 < s.size() && s[i + 1] >= '0' && s[i + 1] <= '7' && s[i + 2] >= '0' &&
            s[i + 2] <= '7' && s[i + 3] >= '0' && s[i + 3] <= '7') {
            // "\040" gives 0 * 64 + 4 * 8 + 0 = 32, a blank. A backslash without three octal
            // digits after it is copied unchanged.
            out += static_cast<char>((s[i + 1] - '0') * 64 + (s[i + 2] - '0') * 8 + (s[i + 3] - '0'));
            i += 3;
        } else {
            out += s[i];
        }
    }
    return out;
}

// Kernel interfaces and helpers that hold no files of the user's.
bool IsPseudoFileSystem(const std::string& fs) {
    static const std::set<std::string> kPseudo = {
        "proc",    "sysfs",    "devtmpfs", "devpts",     "cgroup",    "cgroup2",  "securityfs", "debugfs",
        "tracefs", "pstore",   "bpf",      "mqueue",     "hugetlbfs", "configfs", "fusectl",    "binfmt_misc",
        "autofs",  "efivarfs", "nsfs",     "rpc_pipefs", "selinuxfs", "nfsd"};
    return kPseudo.count(fs) != 0;
}

// Drops by place what the type test lets through: a tmpfs on /dev/shm goes, one on /tmp stays. The
// character after the prefix must end the name, so "/devices" is not taken for "/dev".
bool BelowKernelFolders(const std::string& mountPoint) {
    for (const char* k : {"/proc", "/sys", "/dev"}) {
        size_t n = std::strlen(k);
        if (mountPoint.compare(0, n, k) == 0 && (mountPoint.size() == n || mountPoint[n] == '/')) return true;
    }
    return false;
}

// Whether a block device is marked removable (a USB stick, a card reader).
bool DeviceIsRemovable(const std::string& device) {
    // Sources that are not device nodes, such as a ZFS pool name or "overlay", count as not
    // removable.
    if (device.rfind("/dev/", 0) != 0) return false;
    char real[PATH_MAX];
    // Links such as those in /dev/mapper are resolved first, because /sys/class/block lists
    // devices by their kernel names.
    if (!::realpath(device.c_str(), real)) return false;
    std::string name = real;
    name = name.substr(name.rfind('/') + 1);
    // A partition has no flag of its own; its disk, the parent folder in
    // /sys/class/block/NAME/.., has.
    for (const std::string& flag :
         {"/sys/class/block/" + name + "/removable", "/sys/class/block/" + name + "/../removable"}) {
        // For sda1 the first path does not exist and reads as empty, so the loop goes on to the
        // disk's flag; for a whole disk the first path already answers.
        std::string v = ReadWholeFile(flag);
        if (!v.empty()) return v[0] == '1';
    }
    return false;
}

// Yields either ok with the path as given or an errno value. stat follows links, so a link to a
// folder passes.
FolderQuery QueryFolder(const std::string& path) {
    FolderQuery q;
    struct stat st {};
    if (path.empty()) {
        q.errorCode = ENOENT;
    } else if (::stat(path.c_str(), &st) != 0) {
        q.errorCode = errno;
    } else if (!S_ISDIR(st.st_mode)) {
        q.errorCode = ENOTDIR;
    } else {
        q.ok = true;
        q.path = path;
    }
    return q;
}

FolderQuery QuerySystemFolder() {
    // The folder holding the C library this process runs with.
    Dl_info info{};
    // The address of strlen leads dladdr to the library that contains it. dladdr does not set
    // errno, hence the fixed code here, while a realpath failure below reports its own.
    if (::dladdr(reinterpret_cast<void*>(&::strlen), &info) == 0 || !info.dli_fname) {
        FolderQuery q;
        q.errorCode = ENOENT;
        return q;
    }
    char real[PATH_MAX];
    if (!::realpath(info.dli_fname, real)) {
        FolderQuery q;
        q.errorCode = errno;
        return q;
    }
    std::string lib = real;
    return QueryFolder(lib.substr(0, lib.rfind('/')));
}

}  // namespace

OsVersion QueryOsVersion() {
    OsVersion v;
    utsname u{};
    if (::uname(&u) != 0) return v;
    v.platformName = u.sysname;
    // The release reads "6.1.0-18-amd64": major, minor, then the patch
    // level in the place of the build number.
    int* parts[] = {&v.major, &v.minor, &v.build};
    const char* p = u.release;
    // Stops at the first part that is not a number or has no dot after it: "6.1-rc3" sets major 6
    // and minor 1 and leaves build at its default.
    for (int i = 0; i < 3 && *p >= '0' && *p <= '9'; ++i) {
        char* end = nullptr;
        *parts[i] = static_cast<int>(std::strtol(p, &end, 10));
        p = end;
        if (*p != '.') break;
        ++p;
    }
    return v;
}

MemoryStatus QueryMemoryStatus() {
    MemoryStatus m;
    std::string info = ReadWholeFile("/proc/meminfo");
    m.totalPhysical = MemInfoBytes(info, "MemTotal");
    m.freePhysical = MemInfoBytes(info, "MemAvailable");
    if (m.freePhysical == 0) m.freePhysical = MemInfoBytes(info, "MemFree");  // kernels before 3.14
    // The test prevents a division by zero and an unsigned wrap below zero. With 8000 total and
    // 2000 free the load is 6000 * 100 / 8000 = 75.
    if (m.totalPhysical > 0 && m.freePhysical <= m.totalPhysical)
        m.loadPercent = static_cast<uint32_t>((m.totalPhysical - m.freePhysical) * 100 / m.totalPhysical);
    m.totalPageFile = MemInfoBytes(info, "SwapTotal");
    m.freePageFile = MemInfoBytes(info, "SwapFree");
    // The process's address space: its limit when one is set, else the
    // user half of a 64-bit (48-bit canonical) address space.
    rlimit lim{};
    // 128 TiB for 64-bit pointers, 3 GiB for 32-bit ones; a process limit counts only when it is
    // lower.
    uint64_t space = (sizeof(void*) >= 8) ? (uint64_t{1} << 47) : (uint64_t{3} << 30);
    if (::getrlimit(RLIMIT_AS, &lim) == 0 && lim.rlim_cur != RLIM_INFINITY && lim.rlim_cur < space)
        space = static_cast<uint64_t>(lim.rlim_cur);
    m.totalVirtual = space;
    uint64_t used = MemInfoBytes(ReadWholeFile("/proc/self/status"), "VmSize");
    // Clamped, as the unsigned difference would wrap. If VmSize is missing, used is 0 and the
    // whole space counts as free.
    m.freeVirtual = used < space ? space - used : 0;
    return m;
}

// Names must match exactly, and no name is in two sets, so the order of the tests does not matter.
// Only disk types look at the device: vfat on a USB stick is Removable, on an internal disk Fixed.
DriveType DriveTypeOf(const std::string& fs, const std::string& device) {
    static const std::set<std::string> kDisk = {"ext2",     "ext3",  "ext4",     "xfs",    "btrfs", "f2fs",   "jfs",
                                                "reiserfs", "zfs",   "bcachefs", "nilfs2", "ntfs",  "ntfs3",  "vfat",
                                                "exfat",    "msdos", "hfsplus",  "apfs",   "ufs",   "overlay"};
    static const std::set<std::string> kRemote = {"nfs",  "nfs4",      "cifs", "smb3",       "smbfs", "9p",
                                                  "ceph", "glusterfs", "afs",  "fuse.sshfs", "davfs", "fuse.rclone"};
    static const std::set<std::string> kOptical = {"iso9660", "udf"};
    static const std::set<std::string> kRam = {"tmpfs", "ramfs"};
    if (kRemote.count(fs)) return DriveType::Remote;
    if (kOptical.count(fs)) return DriveType::CdRom;
    if (kRam.count(fs)) return DriveType::RamDisk;
    if (kDisk.count(fs)) return DeviceIsRemovable(device) ? DriveType::Removable : DriveType::Fixed;
    return DriveType::Unknown;
}

// Works on the text passed in, but still examines the mount points on the running system. Table
// order matters, since later lines replace earlier ones.
std::vector<DriveInfo> DrivesFromMountTable(const std::string& mountsText) {
    std::vector<DriveInfo> drives;
    std::istringstream in(mountsText);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string device, mountPoint, fs;
        if (!(fields >> device >> mountPoint >> fs)) continue;
        // Unescaping has to follow the split: a decoded blank in a mount point would otherwise
        // break it into two fields.
        mountPoint = UnescapeMountField(mountPoint);
        device = UnescapeMountField(device);
        if (IsPseudoFileSystem(fs) || BelowKernelFolders(mountPoint)) continue;
        // A file bind-mounted over a file (containers do this) is no drive.
        struct stat st {};
        if (::stat(mountPoint.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
        DriveInfo d;
        d.root = WithTrailingSeparator(mountPoint);
        d.fsType = fs;
        d.type = DriveTypeOf(fs, device);
        // A later mount on the same point hides the earlier one.
        for (auto it = drives.begin(); it != drives.end(); ++it)
            if (it->root == d.root) {
                drives.erase(it);
                // erase invalidates the iterator, so the loop must end here; one match is enough,
                // as a root is never listed twice.
                break;
            }
        // Other types, and a failed statvfs, keep the default sizes.
        if (d.type == DriveType::Fixed) {
            struct statvfs sv {};
            if (::statvfs(mountPoint.c_str(), &sv) == 0) {
                // f_blocks counts units of f_frsize, not f_bsize. Both factors are widened first
                // so that the product is computed in 64 bits.
                d.totalBytes = static_cast<int64_t>(sv.f_blocks) * static_cast<int64_t>(sv.f_frsize);
                // f_bavail leaves out blocks reserved for the superuser, so this is the space an
                // ordinary user can fill.
                d.freeBytes = static_cast<int64_t>(sv.f_bavail) * static_cast<int64_t>(sv.f_frsize);
            }
        }
        drives.push_back(std::move(d));
    }
    return drives;
}

std::vector<DriveInfo> ListDrives() { return DrivesFromMountTable(ReadWholeFile("/proc/self/mounts")); }

std::vector<std::string> LocalFixedDrives() {
    std::vector<std::string> roots;
    for (const auto& d : ListDrives())
        if (d.type == DriveType::Fixed) roots.push_back(d.root);
    return roots;
}

namespace {

// A saved log travels with problem reports, so values are shown only for
// variables known to hold no secrets; any name can carry a password (a
// database URL, an access token), so the rule lists what is safe instead of
// guessing what is not. A name with a lower-case letter is some other
// program's variable, whatever it resembles.
bool ValueIsShown(const std::string& name) {
    for (const char c : name)
        if (std::islower(static_cast<unsigned char>(c))) return false;
    static constexpr const char* kShown[] = {"PATH", "HOME", "SHELL",  "USER",    "LOGNAME",        "LANG",
                                             "TERM", "PWD",  "TMPDIR", "DISPLAY", "WAYLAND_DISPLAY"};
    for (const char* shown : kShown)
        if (name == shown) return true;
    if (name.starts_with("LC_") || name.starts_with("QT_")) return true;
    // The XDG folders only: XDG_SESSION_COOKIE and the like are no folders.
    return name.starts_with("XDG_") && (name.ends_with("_HOME") || name.ends_with("_DIR") || name.ends_with("_DIRS"));
}

}  // namespace

std::string EnvironmentEntryShown(const std::string& entry) {
    const size_t equals = entry.find('=');
    if (equals == std::string::npos) return entry;
    if (ValueIsShown(entry.substr(0, equals))) return entry;
    return entry.substr(0, equals + 1) + "(hidden)";
}

SystemInfo QuerySystemInfo() {
    SystemInfo s;
    s.os = QueryOsVersion();
    s.windowsDir = QueryFolder("/");
    s.systemDir = QuerySystemFolder();
    s.tempDir = QueryFolder(TempDirectory());
    s.memory = QueryMemoryStatus();
    // environ can itself be null, for example after clearenv; otherwise a null pointer ends the
    // list. Entries are masked before they are stored.
    for (char** e = environ; e && *e; ++e) s.environment.push_back(EnvironmentEntryShown(*e));
    s.drives = ListDrives();
    return s;
}

VersionRecord CompiledVersionRecord() { return {true, kVersionMajor, kVersionMinor, kVersionPatch, kVersionBuild}; }

std::string VersionText(int kind, const VersionRecord& record) {
    if (!record.present) return {};
    // One version record serves as file and product version.
    switch (kind) {
        case 0:
        case 3: return Format("%d.%d", {record.major, record.minor});
        case 1:
        case 4: return Format("%d.%d", {record.patch, record.build});
        case 2:
        case 5: return Format("%s.%s", {VersionText(kind - 2, record), VersionText(kind - 1, record)});
        default: return {};
    }
}

std::string VersionText(int kind) { return VersionText(kind, CompiledVersionRecord()); }

std::string ExecutablePath() {
    // The link's target can be longer than any fixed buffer: grow until it fits.
    std::string path(256, '\0');
    for (;;) {
        const ssize_t length = readlink("/proc/self/exe", path.data(), path.size());
        if (length < 0) return {};
        // readlink cuts a long target silently and adds no terminator, so a result that fills the
        // buffer may be incomplete. A 256-byte path is therefore read again with 512.
        if (static_cast<size_t>(length) < path.size()) {
            path.resize(static_cast<size_t>(length));
            return path;
        }
        path.resize(path.size() * 2);
    }
}

std::string ExecutableFolder() {
    const std::string path = ExecutablePath();
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return {};
    // A program directly in the root, such as "/app", gives "/" where the plain cut would give an
    // empty string, the result kept for failure.
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

}  // namespace qm::platform
