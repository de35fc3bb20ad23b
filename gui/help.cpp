// Placeholder until the help pages land.
#include "gui/help.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QUrl>

#include "gui/qt_text.h"

namespace qm::gui {

std::string HelpFilePath(const std::string& programName) {
    return FromQ(QCoreApplication::applicationDirPath()) + "/" + programName + ".html";
}

void OpenHelp(const std::string& programName) {
    QDesktopServices::openUrl(QUrl::fromLocalFile(ToQ(HelpFilePath(programName))));
}

void OpenLink(const std::string& url) { QDesktopServices::openUrl(QUrl(ToQ(url))); }

}  // namespace qm::gui
