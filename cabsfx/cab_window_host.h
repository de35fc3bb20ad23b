// The meeting point of the cabinet stub and its window plugin (which needs
// Qt, while the stub must not): one C entry and this table. The window
// holds no extraction logic; it asks the stub to extract with the folder
// and check box it shows, and shows what comes back.
#pragma once

#include <string>

#include "cabsfx/cab_extractor.h"

extern "C" {

struct QmCabSfxWindowHost {
    unsigned size;         // sizeof(QmCabSfxWindowHost) as the stub knew it
    const char* fileName;  // the program's own file name, without its folder
    const char* folder;    // the folder shown at start
    int overwrite;         // the check box at start: non-zero checked
    // Extracts the cabinet into folder, asking ui. *message receives the
    // end message (0: every file came out, 1: some did not) or the error
    // that ended the extraction (-1).
    int (*extract)(void* context, const char* folder, int overwrite, qm::cabsfx::TCabSfxUi* ui, std::string* message);
    void* context;
    // Runs the terminal front end in place of the window, with the
    // program's arguments; does not return. For a Qt that cannot start.
    void (*consoleFallback)(int argc, char** argv);
};

typedef int (*QmCabSfxRunWindowFn)(const QmCabSfxWindowHost* host, int argc, char** argv);
inline constexpr const char* kQmCabSfxRunWindowName = "QmCabSfxRunWindow";
}
