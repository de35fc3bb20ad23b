#include "sfxstub/window_loader.h"

#include <dlfcn.h>
#include <sys/mman.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <memory>

#include "sfxstub/sfx_extractor.h"
#include "sfxstub/sfx_store.h"

namespace qm::sfx {
namespace {

bool HasValue(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0';
}

// The logic the window drives: the extractor on the program's own file,
// with the stored setting read at start-up and written on close, and the
// command line's folder and check box over the start-up values.
class TWindowLogic final : public TSfxLogic {
public:
    TWindowLogic(TSfxUi& ui, const TCommandLine& line)
        : ui_(ui), line_(line), extractor_(ui, "/proc/self/exe", SfxStorePath()) {}
    void Start() override {
        extractor_.Start();
        ApplyCommandLine(line_, ui_);
    }
    bool Unzip() override { return extractor_.Unzip(); }
    bool Close() override { return extractor_.Close(); }
    bool Unzipping() const override { return extractor_.Unzipping(); }

private:
    TSfxUi& ui_;
    const TCommandLine& line_;
    TSelfExtractor extractor_;
};

TSfxLogic* CreateLogic(void* context, TSfxUi* ui) {
    return new TWindowLogic(*ui, *static_cast<const TCommandLine*>(context));
}

void DestroyLogic(void*, TSfxLogic* logic) { delete logic; }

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

bool DisplayPresent() { return HasValue("WAYLAND_DISPLAY") || HasValue("DISPLAY") || HasValue("QT_QPA_PLATFORM"); }

void* LoadWindowEntry(const unsigned char* image, size_t size, const char* entryName, std::string* error) {
    const int fd = ::memfd_create("sfxwindow", MFD_CLOEXEC);
    if (fd < 0) {
        *error = "no memory file for the window";
        return nullptr;
    }
    if (!WriteAll(fd, image, size)) {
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

std::optional<int> RunWindowFrontEnd(const unsigned char* image, size_t size, const TCommandLine& line, int argc,
                                     char** argv, std::string* error) {
    auto run = reinterpret_cast<QmSfxRunWindowFn>(LoadWindowEntry(image, size, kQmSfxRunWindowName, error));
    if (run == nullptr) return std::nullopt;
    const std::string fileName = OwnFileName();
    QmSfxWindowHost host{sizeof(QmSfxWindowHost), fileName.c_str(), CreateLogic, DestroyLogic,
                         const_cast<TCommandLine*>(&line)};
    const int status = run(&host, argc, argv);
    if (status < 0) {
        *error = "the window does not fit this program";
        return std::nullopt;
    }
    return status;
}

}  // namespace qm::sfx
