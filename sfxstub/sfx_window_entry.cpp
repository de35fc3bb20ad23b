// The window plugin's one exported entry: an application, the main window
// bound to the logic the stub makes, and the message loop.
#include <QApplication>

#include "sfxstub/sfx_window.h"
#include "sfxstub/window_start.h"

extern "C" __attribute__((visibility("default"))) int QmSfxRunWindow(const QmSfxWindowHost* host, int argc,
                                                                     char** argv) {
    if (host == nullptr || host->size != sizeof(QmSfxWindowHost) || host->createLogic == nullptr ||
        host->destroyLogic == nullptr || host->consoleFallback == nullptr)
        return -1;
    QApplication::setApplicationName(qm::sfx::kCaption);
    const auto app = qm::sfx::StartApplication(argc, argv, host->consoleFallback);
    QApplication::setQuitOnLastWindowClosed(false);
    qm::sfx::TMainForm form(host->fileName ? host->fileName : "");
    qm::sfx::TSfxLogic* logic = host->createLogic(host->context, &form);
    if (logic == nullptr) return -1;
    QObject::connect(&form, &qm::sfx::TMainForm::Finished, app.get(), &QCoreApplication::quit, Qt::QueuedConnection);
    form.Attach(logic);
    form.show();
    const int status = QApplication::exec();
    host->destroyLogic(host->context, logic);
    return status;
}
