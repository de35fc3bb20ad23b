/*
 * Times a run between Started and Ended and raises a desktop notification when the run was long
 * and its window is not the active one. Ended stops the clock, so each start gives at most one
 * notification. Notify looks up the available way again and then goes through the tray or a
 * detached program.
 */
#include "gui/run_notice.h"

#include <QIcon>
#include <QProcess>
#include <QStandardPaths>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QWidget>

namespace qm::gui {

namespace {
constexpr int kShownMs = 10000;
constexpr const char* kEndedText = "The repair has ended.";
}  // namespace

TRunNotice::TRunNotice(QWidget* window, QString title, qint64 longRunMs)
    : QObject(window), window_(window), title_(std::move(title)), longRunMs_(longRunMs) {}

void TRunNotice::Started() { clock_.start(); }

bool TRunNotice::Ended() {
    if (!clock_.isValid()) return false;
    const qint64 elapsed = clock_.elapsed();
    // Stopped before the checks, so a second call without a new Started returns false, also after
    // a run that was too short.
    clock_.invalidate();
    if (elapsed < longRunMs_ || window_->isActiveWindow() || AvailableWay() == Way::None) return false;
    Notify(kEndedText);
    return true;
}

TRunNotice::Way TRunNotice::AvailableWay() {
    if (QSystemTrayIcon::isSystemTrayAvailable() && QSystemTrayIcon::supportsMessages()) return Way::Tray;
    if (!QStandardPaths::findExecutable("notify-send").isEmpty()) return Way::NotifySend;
    return Way::None;
}

void TRunNotice::Notify(const QString& text) {
    switch (AvailableWay()) {
        case Way::Tray:
            // One icon is made and used again for later notifications; this object owns it as its
            // parent.
            if (tray_ == nullptr) tray_ = new QSystemTrayIcon(window_->windowIcon(), this);
            tray_->show();
            tray_->showMessage(title_, text, window_->windowIcon(), kShownMs);
            // The icon goes with the message.
            QTimer::singleShot(kShownMs, tray_, &QSystemTrayIcon::hide);
            break;
        case Way::NotifySend:
            // Started directly, not through a shell; it returns at once.
            QProcess::startDetached(
                QStandardPaths::findExecutable("notify-send"),
                {"--app-name=" + title_, "--expire-time=" + QString::number(kShownMs), title_, text});
            break;
        case Way::None: break;
    }
}

}  // namespace qm::gui
