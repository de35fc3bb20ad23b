// The cabinet window plugin's one exported entry.
#include <QApplication>

#include "cabsfx/cab_window.h"
#include "sfxstub/window_start.h"

extern "C" __attribute__((visibility("default"))) int QmCabSfxRunWindow(const QmCabSfxWindowHost* host, int argc,
                                                                        char** argv) {
    // The size is compared before later members are read, since a table of another size may be
    // laid out differently. The caller takes -1 as a cue to use the terminal.
    if (host == nullptr || host->size != sizeof(QmCabSfxWindowHost) || host->extract == nullptr ||
        host->consoleFallback == nullptr)
        return -1;
    QApplication::setApplicationName(qm::cabsfx::kCabCaption);
    const auto app = qm::sfx::StartApplication(argc, argv, host->consoleFallback);
    // Closing the window during a run must not end the event loop; Finished does that.
    QApplication::setQuitOnLastWindowClosed(false);
    qm::cabsfx::TCabMainForm form(*host);
    QObject::connect(&form, &qm::cabsfx::TCabMainForm::Finished, app.get(), &QCoreApplication::quit,
                     Qt::QueuedConnection);
    form.show();
    return QApplication::exec();
}
