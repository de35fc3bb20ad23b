// The table of temporary files a signal handler removes, in a file of its
// own so that the self-extractors link it without the rest of the layer.
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <string>

#include "platform/temp_file.h"

namespace qm::platform {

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

TerminationSignalsHeld::TerminationSignalsHeld() {
    sigset_t held;
    sigemptyset(&held);
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&held, signal);
    pthread_sigmask(SIG_BLOCK, &held, &saved_);
}

TerminationSignalsHeld::~TerminationSignalsHeld() { pthread_sigmask(SIG_SETMASK, &saved_, nullptr); }

void RemoveRegisteredTempFiles() {
    // A program that registered nothing itself still holds the files its
    // engine libraries registered in its own table.
    TempFileTable* table = g_table != nullptr ? g_table : &qm_temp_file_table;
    for (int i = 0; i < kTempSlots; ++i)
        if (table->used[i]) ::unlinkat(table->folders[i], table->paths[i], 0);
}

}  // namespace qm::platform
