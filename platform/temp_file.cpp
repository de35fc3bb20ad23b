#include "platform/temp_file.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace qm::platform {

std::string WithTrailingSeparator(const std::string& folder) {
    if (folder.empty() || folder.back() == '/') return folder;
    return folder + '/';
}

std::string TempDirectory() {
    const char* env = std::getenv("TMPDIR");
    if (env && *env) {
        struct stat st {};
        if (::stat(env, &st) == 0 && S_ISDIR(st.st_mode)) return WithTrailingSeparator(env);
    }
    return "/tmp/";
}

std::string CreateUniqueTempFile(const std::string& folder, const std::string& prefix) {
    std::string dir = folder.empty() ? TempDirectory() : WithTrailingSeparator(folder);
    static thread_local std::mt19937 rng(static_cast<unsigned>(
        std::chrono::steady_clock::now().time_since_epoch().count() ^ (::getpid() << 16)));
    for (int attempt = 0; attempt < 100; ++attempt) {
        char hex[16];
        std::snprintf(hex, sizeof hex, "%X", static_cast<unsigned>(rng() & 0xFFFFFFu));
        std::string path = dir + prefix + hex + ".tmp";
        int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0) {
            ::close(fd);
            return path;
        }
        if (errno != EEXIST) return "";
    }
    return "";
}

}  // namespace qm::platform
