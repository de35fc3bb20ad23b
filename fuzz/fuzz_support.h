// Scratch space for the self-extractors' fuzz targets, which extract into
// real folders: a folder of this process's own, emptied of everything a run
// leaves there before the next input.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

namespace qm::fuzz {

// Removes path and, when it is a folder, everything below it; links are
// removed, never followed.
inline void RemoveTree(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return;
    if (S_ISDIR(st.st_mode)) {
        ::chmod(path.c_str(), 0700);  // an entry may have left it unreadable
        if (DIR* d = ::opendir(path.c_str())) {
            while (dirent* e = ::readdir(d)) {
                const std::string name = e->d_name;
                if (name == "." || name == "..") continue;
                RemoveTree(path + "/" + name);
            }
            ::closedir(d);
        }
        ::rmdir(path.c_str());
    } else {
        ::unlink(path.c_str());
    }
}

// A folder made once per process under $TMPDIR (or /tmp) and removed at exit.
class ScratchFolder {
public:
    ScratchFolder() {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp == '/' ? tmp : "/tmp") + "/qm-fuzz-XXXXXX";
        if (::mkdtemp(pattern.data())) path_ = pattern;
        if (path_.empty()) std::abort();  // nothing can be fuzzed without it
    }
    ~ScratchFolder() { RemoveTree(path_); }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    const std::string& Path() const { return path_; }
    std::string File(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// Writes data to path whole (created or truncated); aborts when it cannot,
// because a short write would fuzz something other than the input.
inline void WriteWholeFile(const std::string& path, const uint8_t* data, size_t size) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) std::abort();
    size_t done = 0;
    while (done < size) {
        ssize_t n = ::write(fd, data + done, size - done);
        if (n <= 0) std::abort();
        done += static_cast<size_t>(n);
    }
    ::close(fd);
}

}  // namespace qm::fuzz

namespace qm::fuzz {

// Aborts (a finding for the fuzzer) when folder still holds anything: a run
// must not leave scratch files behind.
inline void AbortUnlessEmpty(const std::string& folder) {
    DIR* d = ::opendir(folder.c_str());
    if (!d) std::abort();
    bool empty = true;
    while (dirent* e = ::readdir(d)) {
        const std::string name = e->d_name;
        if (name != "." && name != "..") empty = false;
    }
    ::closedir(d);
    if (!empty) std::abort();
}

}  // namespace qm::fuzz
