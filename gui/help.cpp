#include "gui/help.h"

#include <QApplication>
#include <QDesktopServices>
#include <QFileInfo>
#include <QUrl>

#include "gui/message_box.h"
#include "gui/qt_text.h"
#include "platform/errors.h"
#include "platform/text_format.h"

namespace qm::gui {

std::string HelpFilePath(const std::string& programName) {
    return FromQ(QCoreApplication::applicationDirPath()) + "/" + programName + ".html";
}

void OpenHelp(const std::string& programName) {
    const std::string path = HelpFilePath(programName);
    // A browser given a missing file shows nothing useful, or nothing at all.
    if (!QFileInfo::exists(ToQ(path))) {
        ShowMessage(QApplication::activeWindow(), Format(kCannotOpenFile, {path}), "Error");
        return;
    }
    QDesktopServices::openUrl(QUrl::fromLocalFile(ToQ(path)));
}

void OpenLink(const std::string& url) { QDesktopServices::openUrl(QUrl(ToQ(url))); }

}  // namespace qm::gui
