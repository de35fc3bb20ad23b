#include "gui/help.h"

#include <QApplication>
#include <QDesktopServices>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPointer>
#include <QTimer>
#include <QUrl>

#include "gui/message_box.h"
#include "gui/qt_text.h"
#include "platform/errors.h"
#include "platform/shell_open.h"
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
    OpenOnDesktop(QUrl::fromLocalFile(ToQ(path)));
}

void OpenLink(const std::string& url) { OpenOnDesktop(QUrl(ToQ(url))); }

namespace {

std::string TargetText(const QUrl& url) { return FromQ(url.isLocalFile() ? url.toLocalFile() : url.toString()); }

// Qt's handler of the schemes the windows open: the desktop's opener,
// whose end is looked at so that a failure is said.
class TDesktopOpener : public QObject {
    Q_OBJECT
public slots:
    void Open(const QUrl& url) { OpenThroughOpener(TargetText(url)); }
};

}  // namespace

void OpenOnDesktop(const QUrl& url) {
    if (!QDesktopServices::openUrl(url))
        ShowMessage(QApplication::activeWindow(),
                    Format(kCannotOpenOnDesktop, {TargetText(url), "the desktop has no way to open it"}), "Error");
}

void InstallDesktopOpener() {
    // Made before the application, so that a handler set later (a test's)
    // takes its place.
    static TDesktopOpener* opener = new TDesktopOpener;
    for (const char* scheme : {"file", "http", "https", "mailto"})
        QDesktopServices::setUrlHandler(scheme, opener, "Open");
}

void OpenThroughOpener(const std::string& target) {
    const platform::ShellOpenStart start = platform::StartShellOpen(target);
    if (start.pid <= 0) {
        ShowMessage(QApplication::activeWindow(), Format(kCannotOpenOnDesktop, {target, start.failure}), "Error");
        return;
    }
    // The opener ends once it has handed the target on (or, on a bare
    // window-manager desktop, once the program it started has ended); it is
    // looked at between the window's events, never waited for.
    auto* poll = new QTimer(QCoreApplication::instance());
    QObject::connect(poll, &QTimer::timeout, [poll, pid = start.pid, target] {
        const platform::ShellOpenStatus status = platform::PollShellOpen(pid);
        if (status.state == platform::ShellOpenState::Running) return;
        poll->stop();
        poll->deleteLater();
        if (status.state == platform::ShellOpenState::Failed)
            ShowMessage(QApplication::activeWindow(), Format(kCannotOpenOnDesktop, {target, status.failure}), "Error");
    });
    poll->start(kShellOpenPollMs);
}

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

#include "help.moc"
