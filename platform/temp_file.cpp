/*
 * Picks the folder for temporary files and claims a unique name there by creating the file. A
 * caller's folder, or TempDirectory when none is given, ends in '/', so the name is appended
 * directly. Callers get only a path: the descriptor is closed before it returns.
 */
#include "platform/temp_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>

namespace qm::platform {

std::string WithTrailingSeparator(const std::string& folder) {
    if (folder.empty() || folder.back() == '/') return folder;
    return folder + '/';
}

std::string TempDirectory() {
    const char* env = std::getenv("TMPDIR");
    if (env && *env) {
        // stat follows links, so a link to a folder counts; a missing path or a plain file falls
        // through to "/tmp/".
        struct stat st {};
        if (::stat(env, &st) == 0 && S_ISDIR(st.st_mode)) return WithTrailingSeparator(env);
    }
    return "/tmp/";
}

namespace {

// The new file, open for reading and writing (-1 on failure, path then
// empty).
int CreateUniqueTempFileOpen(const std::string& folder, const std::string& prefix, std::string& path) {
    path.clear();
    std::string dir = folder.empty() ? TempDirectory() : WithTrailingSeparator(folder);
    static thread_local std::mt19937 rng(
        static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count() ^ (::getpid() << 16)));
    for (int attempt = 0; attempt < 100; ++attempt) {
        char hex[16];
        std::snprintf(hex, sizeof hex, "%X", static_cast<unsigned>(rng() & 0xFFFFFFu));
        std::string candidate = dir + prefix + hex + ".tmp";
        // O_EXCL checks and creates in one step, so a taken name fails with EEXIST and another
        // number is drawn.
        int fd = ::open(candidate.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0) {
            path = std::move(candidate);
            return fd;
        }
        if (errno != EEXIST) return -1;
    }
    return -1;
}

}  // namespace

std::string CreateUniqueTempFile(const std::string& folder, const std::string& prefix) {
    std::string path;
    int fd = CreateUniqueTempFileOpen(folder, prefix, path);
    if (fd >= 0) ::close(fd);
    return path;
}

}  // namespace qm::platform
