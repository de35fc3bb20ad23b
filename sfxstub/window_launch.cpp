// The ZIP self-extractor's window started from the stub: the logic it
// drives, made for it through the host table.
#include <memory>

#include "sfxstub/sfx_extractor.h"
#include "sfxstub/sfx_store.h"
#include "sfxstub/window_loader.h"

namespace qm::sfx {
namespace {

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

std::optional<int> RunWindowFrontEnd(const unsigned char* image, size_t size, const TCommandLine& line, int argc,
                                     char** argv, std::string* error) {
    auto run = reinterpret_cast<QmSfxRunWindowFn>(LoadWindowEntry(image, size, kQmSfxRunWindowName, error));
    if (run == nullptr) return std::nullopt;
    const std::string fileName = OwnFileName();
    QmSfxWindowHost host{sizeof(QmSfxWindowHost),          fileName.c_str(), CreateLogic, DestroyLogic,
                         const_cast<TCommandLine*>(&line), RunConsoleInstead};
    const int status = run(&host, argc, argv);
    if (status < 0) {
        *error = "the window does not fit this program";
        return std::nullopt;
    }
    return status;
}

}  // namespace qm::sfx
