// Helpers of the window tests: answering the modal windows a run opens,
// from a timer, and recording what they showed.
#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QFileDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>
#include <QtTest>
#include <functional>
#include <memory>
#include <string>

#include "gui/log_view.h"
#include "gui/main_window.h"
#include "gui/search_form.h"
#include "tests/gui/modal_driver.h"
#include "tests/support/test_support.h"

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

// A main window with its own search window and options folder.
struct Window {
    explicit Window(const ProgramProfile& program, const std::string& configHome)
        : env("XDG_CONFIG_HOME", configHome),
          search(program),
          form(std::make_unique<gui::TMainForm>(program, search, program.name)) {
        form->show();
    }
    template <class T>
    T* Find(const char* name) {
        return FindNamed<T>(form.get(), name);
    }
    QString Log() { return Find<gui::TLogView>("txtRepairLog")->PlainText(); }
    // The object names of the boxes the Options page shows.
    QStringList VisibleOptionBoxes() {
        form->findChild<QTabWidget*>("pcMain")->setCurrentIndex(2);
        QStringList visible;
        for (QCheckBox* box : Find<QWidget>("tsOptions")->findChildren<QCheckBox*>())
            if (box->isVisible()) visible << box->objectName();
        return visible;
    }
    // The destination's "..." with the user picking the save dialog's second
    // file type and the name `path`; returns the dialog's default extension
    // before and after the pick.
    QStringList PickSecondSaveType(const std::string& path) {
        QStringList suffixes;
        ModalAnswerer answerer([&](QWidget* modal) {
            auto* dialog = qobject_cast<QFileDialog*>(modal);
            if (dialog == nullptr) return false;
            suffixes << dialog->defaultSuffix();
            auto* types = dialog->findChild<QComboBox*>("fileTypeCombo");
            if (types == nullptr) qFatal("no file type box");
            QTest::keyClick(types, Qt::Key_Down);
            if (types->currentIndex() != 1) qFatal("the file type did not change");
            suffixes << dialog->defaultSuffix();
            dialog->selectFile(QString::fromStdString(path));
            static_cast<QDialog*>(dialog)->accept();
            return true;
        });
        QTest::mouseClick(Find<QPushButton>("btnDstMore"), Qt::LeftButton);
        return suffixes;
    }

    ScopedEnv env;
    gui::TSearchForm search;
    std::unique_ptr<gui::TMainForm> form;
};

}  // namespace qm::test
