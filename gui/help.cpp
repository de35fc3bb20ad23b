#include "gui/help.h"

#include <QApplication>
#include <QDesktopServices>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QIcon>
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

QWidget* AboutPage(const QIcon& icon, const QString& title, const QString& version, const AboutCaptionNames& captions) {
    auto* page = new QWidget;
    page->setObjectName("tsAbout");
    const auto caption = [page](const char* text, const char* objectName) {
        auto* label = new QLabel(text, page);
        label->setObjectName(objectName);
        return label;
    };
    auto* row = new QHBoxLayout(page);
    auto* picture = new QLabel(page);
    picture->setObjectName("imgIcon");
    picture->setPixmap(icon.pixmap(QSize(48, 48)));
    picture->setFixedSize(48, 48);
    row->addWidget(picture, 0, Qt::AlignTop);

    auto* form = new QGridLayout;
    auto* heading = new QLabel(title, page);
    heading->setObjectName("labTitle");
    QFont big = heading->font();
    big.setBold(true);
    big.setPointSizeF(big.pointSizeF() * 1.5);
    heading->setFont(big);
    form->addWidget(heading, 0, 0, 1, 2);
    auto* versionLabel = new QLabel(version, page);
    versionLabel->setObjectName("labVersion");
    versionLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    form->addWidget(caption("Version:", captions.version), 1, 0);
    form->addWidget(versionLabel, 1, 1);
    form->addWidget(caption("Homepage:", captions.homepage), 2, 0);
    form->addWidget(LinkLabel(kHomepage, kHomepage, "labHomepage"), 2, 1);
    form->addWidget(caption("Support E-Mail:", captions.email), 3, 0);
    form->addWidget(LinkLabel(kSupportEmail, QString("mailto:") + kSupportEmail, "labEmail"), 3, 1);
    form->setColumnStretch(1, 1);
    form->setRowStretch(4, 1);
    const int gap = page->fontMetrics().averageCharWidth() * 2;
    form->setHorizontalSpacing(gap);
    row->addSpacing(gap);
    row->addLayout(form, 1);
    return page;
}

}  // namespace qm::gui
