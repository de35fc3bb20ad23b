#include "sfxstub/window_loader.h"

#include <dlfcn.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/os_file.h"
#include "sfxstub/terminal_io.h"

namespace qm::sfx {
namespace {

bool HasValue(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0';
}

}  // namespace

std::string OwnFileName() {
    char path[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return "sfxstub";
    const std::string full(path, static_cast<size_t>(n));
    return full.substr(full.rfind('/') + 1);
}

namespace {

bool WriteAll(int fd, const unsigned char* data, size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n <= 0) return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

void RunConsoleInstead(int argc, char** argv) {
    // Said only to someone watching a terminal.
    if (::isatty(2)) Err("The window cannot be shown; using the terminal.\n");
    std::vector<char*> args(argv, argv + argc);
    args.push_back(const_cast<char*>("--console"));
    args.push_back(nullptr);
    ::execv("/proc/self/exe", args.data());
    Err("Cannot start again in the terminal: " + platform::ErrorText(errno) + "\n");
    ::_exit(1);
}

bool DisplayPresent() { return HasValue("WAYLAND_DISPLAY") || HasValue("DISPLAY") || HasValue("QT_QPA_PLATFORM"); }

void* LoadWindowEntry(const unsigned char* image, size_t size, const char* entryName, std::string* error) {
    const int fd = ::memfd_create("sfxwindow", MFD_CLOEXEC);
    if (fd < 0) {
        *error = "no memory file for the window";
        return nullptr;
    }
    // A file-size limit (ulimit -f) counts memory files too: past it the
    // write is to fail, and the terminal take over, rather than the signal
    // end the program.
    struct sigaction ignore {};
    struct sigaction saved {};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGXFSZ, &ignore, &saved);
    const bool written = WriteAll(fd, image, size);
    ::sigaction(SIGXFSZ, &saved, nullptr);
    if (!written) {
        ::close(fd);
        *error = "the window could not be unpacked";
        return nullptr;
    }
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    // The mapping outlives the descriptor. The plugin is never unloaded:
    // Qt does not expect to be.
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    ::close(fd);
    if (handle == nullptr) {
        const char* text = ::dlerror();
        *error = text ? text : "the window could not be loaded";
        return nullptr;
    }
    void* entry = ::dlsym(handle, entryName);
    if (entry == nullptr) *error = "the window has no entry";
    return entry;
}

}  // namespace qm::sfx
