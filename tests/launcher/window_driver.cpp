// Drives the real launcher from outside, with no hook in the program: this
// library is loaded into it with LD_PRELOAD and registers a start routine
// with Qt. Once the launcher's window is shown it clicks the button named
// by QM_DRIVER_CLICK (none: it only waits for the window), writes what
// followed to the file QM_DRIVER_REPORT ("shown"; "open URL" for what the
// program asks the desktop to open, which it never opens; the caption and
// text of a message box the click brought up, which it closes; "returned"
// once the click's handler is done) and quits. A window that is not shown
// within kDeadlineMs is reported as "no window" and ends the program, so a
// run never waits forever.
#include <QAbstractButton>
#include <QApplication>
#include <QDesktopServices>
#include <QElapsedTimer>
#include <QFile>
#include <QMessageBox>
#include <QTimer>
#include <QUrl>
#include <QWidget>

namespace {

constexpr qint64 kDeadlineMs = 10000;

// Since the program started.
QElapsedTimer& Clock() {
    static QElapsedTimer clock;
    return clock;
}

void Report(const QString& line) {
    QFile file(qEnvironmentVariable("QM_DRIVER_REPORT"));
    if (file.open(QIODevice::Append)) file.write((line + "\n").toUtf8());
}

// Takes the addresses the program hands to the desktop.
class UrlCatcher : public QObject {
    Q_OBJECT
public slots:
    void Open(const QUrl& url) { Report("open " + url.toString()); }
};

QWidget* ShownMainWindow() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == "MainForm" && w->isVisible()) return w;
    return nullptr;
}

// Closes the first message box that comes up, looking until the deadline.
void AnswerBox() {
    if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
        Report(box->windowTitle() + ": " + box->text());
        box->accept();
        return;
    }
    if (Clock().elapsed() < kDeadlineMs) QTimer::singleShot(10, &AnswerBox);
}

void Poll() {
    QWidget* window = ShownMainWindow();
    if (window == nullptr) {
        if (Clock().elapsed() > kDeadlineMs) {
            Report(QString("no window within %1 ms").arg(kDeadlineMs));
            QCoreApplication::quit();
            return;
        }
        QTimer::singleShot(5, &Poll);
        return;
    }
    Report("shown");
    const QString click = qEnvironmentVariable("QM_DRIVER_CLICK");
    if (click.isEmpty()) {
        QCoreApplication::quit();
        return;
    }
    auto* button = window->findChild<QAbstractButton*>(click);
    if (button == nullptr) {
        Report("no button " + click);
        QCoreApplication::quit();
        return;
    }
    // A box opened by the click is modal: it is answered from a timer that
    // runs inside its loop.
    QTimer::singleShot(10, &AnswerBox);
    button->click();
    Report("returned");
    QTimer::singleShot(0, [] { QCoreApplication::quit(); });
}

void Start() {
    // The programs the launcher starts are not to load this library.
    qunsetenv("LD_PRELOAD");
    if (qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr) return;
    auto* catcher = new UrlCatcher;
    catcher->setParent(QCoreApplication::instance());
    for (const char* scheme : {"file", "http", "https", "mailto"})
        QDesktopServices::setUrlHandler(scheme, catcher, "Open");
    Clock().start();
    QTimer::singleShot(0, &Poll);
}

}  // namespace

Q_COREAPP_STARTUP_FUNCTION(Start)

#include "window_driver.moc"
