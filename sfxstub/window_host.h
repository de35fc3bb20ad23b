// The meeting point of the stub and its window front end. The window lives
// in a shared object of its own (it needs Qt, the stub must not), so the
// two meet through one C entry and this table: the stub hands the window a
// way to make the extraction logic bound to the window's TSfxUi, and the
// window drives that logic without holding any of it.
#pragma once

#include "sfxstub/sfx_ui.h"

namespace qm::sfx {

// What the window does with the logic: start-up (folder and check box),
// one extraction, and a request to close (false: stay open).
class TSfxLogic {
public:
    virtual ~TSfxLogic() = default;
    virtual void Start() = 0;
    virtual bool Unzip() = 0;
    virtual bool Close() = 0;
    virtual bool Unzipping() const = 0;
};

}  // namespace qm::sfx

extern "C" {

// Filled in by the stub. `size` is sizeof(QmSfxWindowHost) as the stub knew
// it, so that a window built from other sources refuses the table.
struct QmSfxWindowHost {
    unsigned size;
    // The program's own file name, without its folder.
    const char* fileName;
    // Makes the logic bound to ui; destroyLogic ends it.
    qm::sfx::TSfxLogic* (*createLogic)(void* context, qm::sfx::TSfxUi* ui);
    void (*destroyLogic)(void* context, qm::sfx::TSfxLogic* logic);
    void* context;
    // Runs the terminal front end in place of the window, with the
    // program's arguments; does not return. For a Qt that cannot start.
    void (*consoleFallback)(int argc, char** argv);
};

// Shows the window and runs it until it is closed; returns the exit status,
// or -1 when the table is not one this window knows.
typedef int (*QmSfxRunWindowFn)(const QmSfxWindowHost* host, int argc, char** argv);
inline constexpr const char* kQmSfxRunWindowName = "QmSfxRunWindow";
}
