#include "sfxstub/safe_target.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>

#include "platform/fd_guard.h"
#include "platform/os_file.h"
#include "platform/temp_file.h"

namespace qm::sfx {

bool SplitStoredName(const std::string& name, TTargetName* target) {
    *target = TTargetName{};
    if (name.empty() || name.find('\0') != std::string::npos) return false;
    if (name[0] == '/' || name[0] == '\\') return false;
    // A drive part: "C:" at the start, with or without a path after it.
    if (name.size() >= 2 && name[1] == ':') return false;
    std::vector<std::string> parts;
    std::string part;
    // Runs one step past the end so that the last part is closed like the others: "a//./b\c.txt"
    // gives folders a and b and leaf c.txt, while "a/" gives folder a and an empty leaf.
    for (size_t i = 0; i <= name.size(); ++i) {
        if (i == name.size() || name[i] == '/' || name[i] == '\\') {
            if (part == "..") return false;
            if (!part.empty() && part != ".") parts.push_back(part);
            part.clear();
        } else {
            part += name[i];
        }
    }
    if (parts.empty()) return false;
    const bool folderEntry = name.back() == '/' || name.back() == '\\';
    if (!folderEntry) {
        target->leaf = parts.back();
        parts.pop_back();
    }
    target->folders = std::move(parts);
    return true;
}

std::string TargetPathText(const std::string& base, const TTargetName& target) {
    std::string path = base;
    if (!path.empty() && path.back() != '/') path += '/';
    for (const auto& f : target.folders) path += f + '/';
    if (!target.leaf.empty()) return path + target.leaf;
    if (!target.folders.empty()) path.pop_back();
    return path;
}

// Returns a new descriptor that the caller closes; baseFd stays open, and an empty list yields a
// duplicate of it.
int OpenTargetFolder(int baseFd, const std::vector<std::string>& folders) {
    int fd = ::fcntl(baseFd, F_DUPFD_CLOEXEC, 0);
    for (const auto& name : folders) {
        if (fd < 0) return -1;
        // O_NOFOLLOW is applied to each single component, so a symbolic link at any level fails
        // the open.
        constexpr int kFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
        int next = ::openat(fd, name.c_str(), kFlags);
        if (next < 0 && errno == ENOENT) {
            // Another process may create it in between: EEXIST is fine, the
            // open below decides.
            if (::mkdirat(fd, name.c_str(), 0777) != 0 && errno != EEXIST) {
                int e = errno;
                ::close(fd);
                errno = e;
                return -1;
            }
            next = ::openat(fd, name.c_str(), kFlags);
        }
        // close() may change errno, so the result of the open is kept for the caller.
        int e = errno;
        ::close(fd);
        errno = e;
        fd = next;
    }
    return fd;
}

bool ForceFolders(const std::string& path) {
    struct stat st {};
    if (path.empty()) return false;
    for (size_t i = 1; i <= path.size(); ++i) {
        if (i == path.size() || path[i] == '/') {
            std::string prefix = path.substr(0, i);
            // A failed mkdir is passed over because the final stat decides.
            if (::stat(prefix.c_str(), &st) != 0) ::mkdir(prefix.c_str(), 0777);
        }
    }
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

int CreateTempIn(int folderFd, const char* prefix, std::string* name) {
    static unsigned counter = 0;
    for (int tries = 0; tries < 100; ++tries) {
        *name = prefix + std::to_string(::getpid()) + "-" + std::to_string(++counter) + ".tmp";
        int fd = ::openat(folderFd, name->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        // Only a name already taken is worth another try; other errors go straight back.
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    return -1;
}

bool MoveIntoPlace(int folderFd, const char* temp, const char* leaf, bool replace) {
    if (replace) return ::renameat(folderFd, temp, folderFd, leaf) == 0;
    if (::renameat2(folderFd, temp, folderFd, leaf, RENAME_NOREPLACE) == 0) return true;
    // Just these two errors lead to the fallback; others, such as EEXIST, are final.
    if (errno != EINVAL && errno != ENOSYS) return false;
    // File systems without that rename: a hard link fails on an existing
    // name the same way.
    if (::linkat(folderFd, temp, folderFd, leaf, 0) != 0) return false;
    ::unlinkat(folderFd, temp, 0);
    return true;
}

namespace {
// What every placement does first: the stored name split and checked, and
// its folders opened below baseFd. Written when *fd is that folder (owned
// by the caller); a name of a folder is taken only with folderEntries.
PlaceResult OpenFolderOf(int baseFd, const std::string& name, bool folderEntries, TTargetName* target, int* fd,
                         std::string* detail) {
    *fd = -1;
    if (!SplitStoredName(name, target)) return PlaceResult::UnsafeName;
    if (target->leaf.empty() && !folderEntries) return PlaceResult::UnsafeName;
    for (const auto& part : target->folders)
        if (part.size() > NAME_MAX) return PlaceResult::NameTooLong;
    if (target->leaf.size() > NAME_MAX) return PlaceResult::NameTooLong;
    *fd = OpenTargetFolder(baseFd, target->folders);
    if (*fd < 0) {
        *detail = platform::ErrorText(errno);
        return PlaceResult::CannotCreateFolder;
    }
    return PlaceResult::Written;
}
}  // namespace

PlaceResult ReplaceSafely(int baseFd, const std::string& baseText, const std::string& name, const TReplaceRules& rules,
                          std::string* detail) {
    TTargetName target;
    int fd = -1;
    const PlaceResult opened = OpenFolderOf(baseFd, name, rules.folderEntries, &target, &fd, detail);
    if (opened != PlaceResult::Written) return opened;
    platform::FdGuard folder(fd);
    if (target.leaf.empty()) return PlaceResult::FolderEntry;

    const char* leaf = target.leaf.c_str();
    struct stat st {};
    const bool exists = ::fstatat(folder.Get(), leaf, &st, AT_SYMLINK_NOFOLLOW) == 0;
    if (exists) {
        // A link, folder or device at the target is never written through
        // or replaced; refused before the question, whose Yes could not be
        // honoured.
        if (!S_ISREG(st.st_mode)) {
            *detail =
                S_ISLNK(st.st_mode) ? "a link of that name is in the way" : "no regular file of that name is there";
            return PlaceResult::CannotCreateFile;
        }
        if (rules.confirm) {
            const ReplaceAnswer answer = rules.confirm(TargetPathText(baseText, target));
            if (answer == ReplaceAnswer::Keep) return PlaceResult::Kept;
            if (answer == ReplaceAnswer::NoAnswer) return PlaceResult::KeptNoAnswer;
        }
    }
    const unsigned baseMode = exists ? (st.st_mode & 0777) : (0666 & ~rules.umaskBits);

    std::string temp;
    int made = -1;
    {
        // A signal that ends the program while the entry is written removes
        // it; one that comes while it is made waits until it is registered.
        const platform::TerminationSignalsHeld held;
        made = CreateTempIn(folder.Get(), rules.tempPrefix, &temp);
        if (made >= 0) platform::RegisterTempFile(temp, folder.Get());
    }
    platform::FdGuard file(made);
    if (file.Get() < 0) {
        *detail = platform::ErrorText(errno);
        return PlaceResult::CannotCreateFile;
    }
    PlaceResult result = PlaceResult::NotWritten;
    if (rules.write(file.Get(), baseMode)) {
        result = PlaceResult::Written;
        // An existing file's data is given up only for new data on disk.
        if (exists && ::fdatasync(file.Get()) != 0) {
            *detail = platform::ErrorText(errno);
            result = PlaceResult::WriteFailed;
        } else if (!MoveIntoPlace(folder.Get(), temp.c_str(), leaf, exists)) {
            *detail = platform::ErrorText(errno);
            result = PlaceResult::CannotCreateFile;
        }
    }
    if (result != PlaceResult::Written) ::unlinkat(folder.Get(), temp.c_str(), 0);
    platform::UnregisterTempFile(temp, folder.Get());
    return result;
}

const char* LinkTargetProblem(const TTargetName& link, const std::string& target) {
    if (target.empty() || target.find('\0') != std::string::npos) return "its target is no path";
    if (target[0] == '/') return "its target is an absolute path";
    // Walked by name alone, from the link's folder: ".." above the chosen
    // folder leaves it, whatever the folders between are.
    size_t depth = link.folders.size();
    size_t start = 0;
    while (start <= target.size()) {
        size_t end = target.find('/', start);
        if (end == std::string::npos) end = target.size();
        const std::string part = target.substr(start, end - start);
        if (part == "..") {
            if (depth == 0) return "its target leaves the folder";
            --depth;
        } else if (!part.empty() && part != ".") {
            ++depth;
        }
        start = end + 1;
    }
    return nullptr;
}

PlaceResult PlaceLinkSafely(int baseFd, const std::string& baseText, const std::string& name, const std::string& target,
                            const TReplaceRules& rules, const struct timespec* times, std::string* detail) {
    TTargetName split;
    int fd = -1;
    const PlaceResult opened = OpenFolderOf(baseFd, name, false, &split, &fd, detail);
    if (opened != PlaceResult::Written) return opened;
    platform::FdGuard folder(fd);
    const char* leaf = split.leaf.c_str();
    struct stat st {};
    const bool exists = ::fstatat(folder.Get(), leaf, &st, AT_SYMLINK_NOFOLLOW) == 0;
    if (exists) {
        // The rename replaces the name itself, never what a link there
        // points at; a folder is not given up for a link.
        if (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) {
            *detail = "no regular file of that name is there";
            return PlaceResult::CannotCreateFile;
        }
        if (rules.confirm) {
            const ReplaceAnswer answer = rules.confirm(TargetPathText(baseText, split));
            if (answer == ReplaceAnswer::Keep) return PlaceResult::Kept;
            if (answer == ReplaceAnswer::NoAnswer) return PlaceResult::KeptNoAnswer;
        }
    }
    static unsigned counter = 0;
    std::string temp;
    bool made = false;
    {
        const platform::TerminationSignalsHeld held;
        for (int tries = 0; tries < 100 && !made; ++tries) {
            temp =
                std::string(rules.tempPrefix) + std::to_string(::getpid()) + "-l" + std::to_string(++counter) + ".tmp";
            if (::symlinkat(target.c_str(), folder.Get(), temp.c_str()) == 0)
                made = true;
            else if (errno != EEXIST)
                break;
        }
        if (made) platform::RegisterTempFile(temp, folder.Get());
    }
    if (!made) {
        *detail = platform::ErrorText(errno);
        return PlaceResult::CannotCreateFile;
    }
    if (times) ::utimensat(folder.Get(), temp.c_str(), times, AT_SYMLINK_NOFOLLOW);
    PlaceResult result = PlaceResult::Written;
    if (!MoveIntoPlace(folder.Get(), temp.c_str(), leaf, exists)) {
        *detail = platform::ErrorText(errno);
        result = PlaceResult::CannotCreateFile;
        ::unlinkat(folder.Get(), temp.c_str(), 0);
    }
    platform::UnregisterTempFile(temp, folder.Get());
    return result;
}

}  // namespace qm::sfx
