// Drives modal windows from a test: a queue of steps, each tried on the
// active modal window at the ticks of a timer until it takes effect. A step
// is taken off the queue before it runs, so a step that opens another
// modal window (a click that runs a search, say) lets the next steps
// answer that window while it waits. A modal window that stays up for
// kDeadlineMs with no step taken ends the drive: the driver says which step waited,
// closes every modal window and reports TimedOut, so a test never hangs.
#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QPointer>
#include <QStringList>
#include <QTimer>
#include <deque>
#include <functional>

namespace qm::test {

// The child of root with the object name; ends the test when there is none.
template <class T>
T* FindNamed(QObject* root, const char* name) {
    T* widget = root->findChild<T*>(name);
    if (widget == nullptr) qFatal("no widget %s", name);
    return widget;
}

class ModalDriver {
public:
    // A step returns false when the active modal window is not yet the one
    // it waits for; it is tried again at the next tick.
    using Step = std::function<bool(QWidget* modal)>;

    ModalDriver() {
        timer_.setInterval(5);
        QObject::connect(&timer_, &QTimer::timeout, [this] { Tick(); });
        clock_.start();
        timer_.start();
    }

    ModalDriver& Then(Step step) {
        steps_.push_back(std::move(step));
        return *this;
    }
    // Answers the next message box with the button of that object name, or
    // with the standard button given.
    ModalDriver& Answer(const QString& buttonName) {
        return Then([this, buttonName](QWidget* w) {
            auto* box = qobject_cast<QMessageBox*>(w);
            if (!box) return false;
            Record(box);
            if (auto* b = box->findChild<QAbstractButton*>(buttonName)) b->click();
            return true;
        });
    }
    ModalDriver& Answer(QMessageBox::StandardButton button) {
        return Then([this, button](QWidget* w) {
            auto* box = qobject_cast<QMessageBox*>(w);
            if (!box) return false;
            Record(box);
            if (auto* b = box->button(button)) b->click();
            return true;
        });
    }
    // Runs `action` on the modal window of that object name once it is up.
    ModalDriver& On(const QString& objectName, std::function<void(QWidget*)> action) {
        return Then([objectName, action = std::move(action)](QWidget* w) {
            if (w->objectName() != objectName) return false;
            action(w);
            return true;
        });
    }

    // "caption: text" of every box answered, in order.
    const QStringList& Boxes() const { return boxes_; }
    bool Done() const { return steps_.empty() && running_ == 0; }
    bool TimedOut() const { return timedOut_; }

private:
    void Record(QMessageBox* box) { boxes_ << box->windowTitle() + ": " + box->text(); }

    void Tick() {
        if (timedOut_) {
            if (auto* w = qobject_cast<QDialog*>(QApplication::activeModalWidget())) w->done(QDialog::Rejected);
            return;
        }
        QWidget* modal = QApplication::activeModalWidget();
        if (modal != active_) {
            active_ = modal;
            clock_.restart();
        }
        if (modal && clock_.elapsed() > kDeadlineMs) {
            timedOut_ = true;
            const QString what = steps_.empty() ? QString("no step is left for it")
                                                : QString("step %1 does not take it").arg(taken_ + 1);
            qWarning("ModalDriver: %s (%s) has been open %lld ms and %s; closing every modal window",
                     qPrintable(modal->windowTitle()), modal->metaObject()->className(), kDeadlineMs, qPrintable(what));
            steps_.clear();
            return;
        }
        if (inFlight_ || !modal || steps_.empty()) return;
        // A timer is not fired again while its own handler runs, so the
        // step runs from a posted call and the timer keeps ticking while
        // the step waits in a window it opened.
        inFlight_ = true;
        QTimer::singleShot(0, &timer_, [this] {
            inFlight_ = false;
            QWidget* current = QApplication::activeModalWidget();
            if (!current || steps_.empty()) return;
            Step step = std::move(steps_.front());
            steps_.pop_front();
            ++running_;
            const bool taken = step(current);
            --running_;
            if (!taken) {
                steps_.push_front(std::move(step));
                return;
            }
            ++taken_;
            clock_.restart();
        });
    }

    static constexpr qint64 kDeadlineMs = 10000;
    QTimer timer_;
    QElapsedTimer clock_;       // since a step was taken or the active modal window changed
    QPointer<QWidget> active_;  // the active modal window at the last tick
    int taken_ = 0;             // steps taken so far
    std::deque<Step> steps_;
    QStringList boxes_;
    int running_ = 0;
    bool inFlight_ = false;  // a step is posted and has not started
    bool timedOut_ = false;
};

}  // namespace qm::test
