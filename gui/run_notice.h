// A desktop notification when a long run ends while the user works in
// another window: through the tray where the desktop has one, else through
// notify-send where it is installed, else not at all (the result box waits
// in the window either way).
#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QString>

class QSystemTrayIcon;
class QWidget;

namespace qm::gui {

class TRunNotice : public QObject {
    Q_OBJECT
public:
    // A run counts as long from this many milliseconds on.
    static constexpr qint64 kLongRunMs = 5000;

    TRunNotice(QWidget* window, QString title, qint64 longRunMs = kLongRunMs);

    void Started();
    // Notifies when a run was started, was long, and `window` is not the
    // active one; true when it did.
    bool Ended();

    enum class Way { Tray, NotifySend, None };
    // How a notification would be given on this desktop now.
    static Way AvailableWay();

private:
    void Notify(const QString& text);

    QWidget* window_;
    QString title_;
    qint64 longRunMs_;
    QElapsedTimer clock_;              // since the run started
    QSystemTrayIcon* tray_ = nullptr;  // made at the first notification through the tray
};

}  // namespace qm::gui
