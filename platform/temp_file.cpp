#include "platform/temp_file.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>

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

// Fixed slots, so that the signal handler never touches the heap.
constexpr int kTempSlots = 16;
constexpr size_t kTempPathMax = 4096;

struct TempFileTable {
    char paths[kTempSlots][kTempPathMax];
    int folders[kTempSlots];
    volatile sig_atomic_t used[kTempSlots];
};

// The table under a fixed name that the programs export (see
// platform/CMakeLists.txt): an engine library holds a copy of this layer
// of its own, and finds the program's table by that name.
extern "C" [[gnu::visibility("default")]] TempFileTable qm_temp_file_table;
TempFileTable qm_temp_file_table;

namespace {

// The table in use once a file was registered here; the handler reads it
// without a lookup.
TempFileTable* volatile g_table = nullptr;

TempFileTable& Table() {
    if (g_table == nullptr) {
        void* found = ::dlsym(RTLD_DEFAULT, "qm_temp_file_table");
        g_table = found != nullptr ? static_cast<TempFileTable*>(found) : &qm_temp_file_table;
    }
    return *g_table;
}

}  // namespace

void RegisterTempFile(const std::string& path, int folderFd) {
    if (path.size() >= kTempPathMax) return;
    TempFileTable& table = Table();
    for (int i = 0; i < kTempSlots; ++i) {
        if (!table.used[i]) {
            std::memcpy(table.paths[i], path.c_str(), path.size() + 1);
            table.folders[i] = folderFd;
            table.used[i] = 1;
            return;
        }
    }
}

void UnregisterTempFile(const std::string& path, int folderFd) {
    TempFileTable& table = Table();
    for (int i = 0; i < kTempSlots; ++i)
        if (table.used[i] && table.folders[i] == folderFd && path == table.paths[i]) table.used[i] = 0;
}

void RemoveRegisteredTempFiles() {
    // A program that registered nothing itself still holds the files its
    // engine libraries registered in its own table.
    TempFileTable* table = g_table != nullptr ? g_table : &qm_temp_file_table;
    for (int i = 0; i < kTempSlots; ++i)
        if (table->used[i]) ::unlinkat(table->folders[i], table->paths[i], 0);
}

}  // namespace qm::platform
