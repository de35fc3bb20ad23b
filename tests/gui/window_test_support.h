// Helpers of the window tests: answering the modal windows a run opens,
// from a timer, and recording what they showed.
#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>
#include <functional>

namespace qm::test {

// While it lives, answers every modal window that opens: a message box
// with its default button (Yes for a question, OK otherwise), any other
// dialog by `answer` (when set) or by accepting it. Records each window as
// "caption: text".
class ModalAnswerer : public QObject {
public:
    explicit ModalAnswerer(std::function<bool(QWidget*)> answer = {}) : answer_(std::move(answer)) {
        connect(&timer_, &QTimer::timeout, this, [this] { Tick(); });
        timer_.start(10);
    }
    QStringList seen;

private:
    void Tick() {
        QWidget* modal = QApplication::activeModalWidget();
        if (modal == nullptr || modal == last_) return;
        last_ = modal;
        if (answer_ && answer_(modal)) return;
        if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            seen << box->windowTitle() + ": " + box->text();
            QAbstractButton* button = box->defaultButton();
            if (button == nullptr) button = box->button(QMessageBox::Ok);
            if (button != nullptr) {
                button->click();
                return;
            }
            box->reject();
            return;
        }
        QString text;
        if (auto* label = modal->findChild<QLabel*>("labMsg")) text = label->text();
        seen << modal->windowTitle() + ": " + text;
        if (auto* dialog = qobject_cast<QDialog*>(modal)) dialog->accept();
    }

    std::function<bool(QWidget*)> answer_;
    QPointer<QWidget> last_;
    QTimer timer_;
};

}  // namespace qm::test
