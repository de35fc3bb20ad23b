#include "gui/help.h"

#include <QApplication>
#include <QDesktopServices>
#include <QFileInfo>
#include <QLabel>
#include <QUrl>

#include "gui/message_box.h"
#include "gui/qt_text.h"
#include "platform/errors.h"
#include "platform/text_format.h"

namespace qm::gui {

std::string HelpFilePath(const std::string& programName) {
    return FromQ(QCoreApplication::applicationDirPath()) + "/" + programName + ".html";
}

void OpenHelp(const std::string& programName) { OpenHelpFile(HelpFilePath(programName)); }

void OpenHelpFile(const std::string& path) {
    // A browser given a missing file shows nothing useful, or nothing at all.
    if (!QFileInfo::exists(ToQ(path))) {
        ShowMessage(QApplication::activeWindow(), Format(kCannotOpenFile, {path}), "Error");
        return;
    }
    QDesktopServices::openUrl(QUrl::fromLocalFile(ToQ(path)));
}

void OpenLink(const std::string& url) { QDesktopServices::openUrl(QUrl(ToQ(url))); }

QLabel* LinkLabel(const QString& text, const QString& url, const char* objectName) {
    // The link blue is the one colour the windows set themselves: a lighter
    // one on a dark desktop, where the deep blue cannot be read.
    const bool dark = QApplication::palette().color(QPalette::Window).lightness() < 128;
    auto* label = new QLabel(QString("<a href=\"%1\" style=\"color:%3\">%2</a>")
                                 .arg(url.toHtmlEscaped(), text.toHtmlEscaped(), dark ? "#8ab4f8" : "#0645ad"));
    label->setObjectName(objectName);
    label->setTextFormat(Qt::RichText);
    label->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    label->setOpenExternalLinks(false);
    QObject::connect(label, &QLabel::linkActivated, [](const QString& link) { OpenLink(FromQ(link)); });
    return label;
}

}  // namespace qm::gui
