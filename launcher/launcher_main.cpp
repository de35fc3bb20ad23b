// The suite launcher: starts the three repair programs from the folders
// beside it.
#include <QApplication>

#include "gui/help.h"
#include "gui/pictures.h"
#include "launcher/launcher_window.h"
#include "platform/system_info.h"

int main(int argc, char** argv) {
    // Help opens through the desktop's opener, which says when it cannot.
    qm::gui::InstallDesktopOpener();
    QApplication app(argc, argv);
    QApplication::setApplicationName(qm::launcher::kApplicationTitle);
    // The caption is the window's own title, with nothing appended.
    QApplication::setApplicationDisplayName(QString());
    QApplication::setWindowIcon(qm::gui::ProgramIcon("launcher"));
    qm::launcher::TLauncherForm window(qm::platform::ExecutablePath(), qm::platform::CompiledVersionRecord());
    window.show();
    return QApplication::exec();
}
