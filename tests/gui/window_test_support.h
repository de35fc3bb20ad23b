// Helpers of the window tests: answering the modal windows a run opens,
// from a timer, and recording what they showed.
#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMap>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QSettings>
#include <QShortcutEvent>
#include <QStandardPaths>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>
#include <QUrl>
#include <QtTest>
#include <functional>
#include <memory>
#include <string>

#include "gui/log_view.h"
#include "gui/main_window.h"
#include "gui/mnemonics.h"
#include "gui/search_form.h"
#include "tests/gui/modal_driver.h"
#include "tests/support/test_support.h"

namespace qm::test {

// While it lives, answers every modal window that opens: a message box
// with its default button (Yes for a question, OK otherwise), any other
// dialog by `answer` (when set) or by accepting it. Records each window as
// "caption: text". A window still open kDeadlineMs after it was answered
// (a dialog that refused the answer) is closed, so that the test goes on
// instead of waiting forever, and listed in `stuck`.
class ModalAnswerer : public QObject {
public:
    explicit ModalAnswerer(std::function<bool(QWidget*)> answer = {}) : answer_(std::move(answer)) {
        connect(&timer_, &QTimer::timeout, this, [this] { Tick(); });
        timer_.start(10);
    }
    QStringList seen;
    QStringList stuck;

    static constexpr qint64 kDeadlineMs = 5000;

private:
    void Tick() {
        QWidget* modal = QApplication::activeModalWidget();
        if (modal == nullptr || inFlight_) return;
        if (modal == last_) {
            if (answered_.elapsed() > kDeadlineMs) Unstick(modal);
            return;
        }
        last_ = modal;
        answered_.start();
        // Answered from a posted call: a timer is not fired again while its
        // own handler runs, and an answer may open a window of its own (a
        // dialog's warning) that the next tick must answer.
        inFlight_ = true;
        QTimer::singleShot(0, this, [this, modal = QPointer<QWidget>(modal)] {
            inFlight_ = false;
            if (modal) Answer(modal);
        });
    }

    void Answer(QWidget* modal) {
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

    void Unstick(QWidget* modal) {
        const QString what = QString("%1 (%2) still open %3 ms after it was answered")
                                 .arg(modal->windowTitle(), modal->objectName())
                                 .arg(kDeadlineMs);
        qWarning("ModalAnswerer: %s; closing it", qPrintable(what));
        stuck << what;
        if (auto* dialog = qobject_cast<QDialog*>(modal))
            dialog->reject();
        else
            modal->close();
    }

    std::function<bool(QWidget*)> answer_;
    QPointer<QWidget> last_;
    QElapsedTimer answered_;  // since last_ was answered
    bool inFlight_ = false;   // an answer is posted and has not run
    QTimer timer_;
};

// The file dialog history a user's ~/.config/QtProject.conf holds once its
// folders are deleted: the last folder visited and the history name folders
// in and below `gone`, which does not exist. Written into `configHome`,
// where Qt's file dialogs read and write it while this lives.
class StaleDialogHistory {
public:
    StaleDialogHistory(const std::string& configHome, const std::string& gone)
        : file_(QString::fromStdString(configHome + "/QtProject.conf")) {
        const QString url = QUrl::fromLocalFile(QString::fromStdString(gone)).toString();
        WriteText(file_.toStdString(), QString("[FileDialog]\nhistory=%1, %1/deep\nlastVisited=%1/deep\n"
                                               "shortcuts=file:, %1\nviewMode=Detail\n")
                                           .arg(url)
                                           .toStdString());
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, QString::fromStdString(configHome));
    }
    ~StaleDialogHistory() {
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope,
                           QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation));
    }
    StaleDialogHistory(const StaleDialogHistory&) = delete;
    StaleDialogHistory& operator=(const StaleDialogHistory&) = delete;

    // The last folder visited, as the dialogs left it in the file.
    QString LastVisited() const {
        return QSettings(file_, QSettings::IniFormat).value("FileDialog/lastVisited").toUrl().toLocalFile();
    }

private:
    QString file_;
};

// Makes a shown window the active one, as a click on it would; false when
// it did not become active. Keys go to the active window only.
inline bool Activate(QWidget* window) {
    window->activateWindow();
    return QTest::qWaitForWindowActive(window);
}

// The mnemonic keys of what `window` shows at this moment, each with the
// widgets that carry it: buttons and check boxes, labels with a buddy (a
// label without one shows its "&"), group box titles and the visible tabs.
// A tab bar stands for each of its tabs.
inline QMap<QChar, QList<QWidget*>> VisibleMnemonics(QWidget* window) {
    QMap<QChar, QList<QWidget*>> keys;
    auto add = [&keys](const QString& caption, QWidget* widget) {
        const QChar key = gui::MnemonicOf(caption);
        if (!key.isNull()) keys[key] << widget;
    };
    for (QWidget* w : window->findChildren<QWidget*>()) {
        if (!w->isVisibleTo(window) || w->window() != window) continue;
        if (auto* button = qobject_cast<QAbstractButton*>(w)) add(button->text(), w);
        if (auto* label = qobject_cast<QLabel*>(w); label && label->buddy()) add(label->text(), w);
        if (auto* group = qobject_cast<QGroupBox*>(w)) add(group->title(), w);
        if (auto* tabs = qobject_cast<QTabBar*>(w))
            for (int i = 0; i < tabs->count(); ++i)
                if (tabs->isTabVisible(i)) add(tabs->tabText(i), w);
    }
    return keys;
}

// Checks the mnemonics `window` shows now: no key is shared, and Alt with
// each key reaches its one widget at the first press (Qt would otherwise
// only move the focus between the widgets that share it). Tabs and labels
// are let act (the page or the focus changes, then the page is put back);
// buttons and check boxes only show that the key reached them, so that no
// repair, dialog or option change follows. Returns what went wrong.
inline QStringList MnemonicProblems(QWidget* window) {
    QStringList problems;
    const auto keys = VisibleMnemonics(window);
    for (auto it = keys.begin(); it != keys.end(); ++it)
        if (it->size() > 1) {
            QStringList names;
            for (QWidget* w : *it) names << w->objectName();
            problems << QString("Alt+%1 is shared by %2").arg(it.key(), names.join(", "));
        }
    if (!problems.isEmpty()) return problems;

    struct Catcher : QObject {
        QList<QPair<QObject*, bool>> got;  // receiver, ambiguous
        bool eventFilter(QObject* target, QEvent* event) override {
            if (event->type() != QEvent::Shortcut) return false;
            got << qMakePair(target, static_cast<QShortcutEvent*>(event)->isAmbiguous());
            return qobject_cast<QAbstractButton*>(target) != nullptr;  // buttons are not pressed
        }
    } catcher;
    QApplication::instance()->installEventFilter(&catcher);
    auto* pages = window->findChild<QTabWidget*>();
    const int page = pages != nullptr ? pages->currentIndex() : -1;
    for (auto it = keys.begin(); it != keys.end(); ++it) {
        QWidget* owner = it->first();
        // A disabled control takes no key, as a user sees by its grey text.
        if (!owner->isEnabled()) continue;
        catcher.got.clear();
        QWidget* focus = window->focusWidget() != nullptr ? window->focusWidget() : window;
        QTest::keyClick(focus, it.key().toLatin1(), Qt::AltModifier);
        const QString what = QString("Alt+%1 (%2)").arg(it.key(), owner->objectName());
        if (catcher.got.size() != 1 || catcher.got[0].first != owner || catcher.got[0].second) {
            problems << what + " did not reach its widget alone";
            continue;
        }
        if (auto* label = qobject_cast<QLabel*>(owner)) {
            QWidget* buddy = label->buddy();
            if (QApplication::focusWidget() != buddy && !buddy->isAncestorOf(QApplication::focusWidget()))
                problems << what + " did not put the focus in " + buddy->objectName();
        }
        if (pages != nullptr && pages->currentIndex() != page) pages->setCurrentIndex(page);
    }
    QApplication::instance()->removeEventFilter(&catcher);
    return problems;
}

// The same on every page of a window's page control.
inline QStringList MnemonicProblemsOnEveryPage(QWidget* window) {
    QStringList problems;
    auto* pages = window->findChild<QTabWidget*>();
    for (int i = 0; i < pages->count(); ++i) {
        pages->setCurrentIndex(i);
        for (const QString& problem : MnemonicProblems(window))
            problems << pages->tabText(i).remove('&') + ": " + problem;
    }
    pages->setCurrentIndex(0);
    return problems;
}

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
    // file type and typing the name `path`; returns the dialog's default
    // extension before and after the pick, then what stayed open.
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
            // Typed, as selectFile leaves the name box alone while it has
            // the focus, which it gets once the dialog is active.
            FindNamed<QLineEdit>(dialog, "fileNameEdit")->setText(QString::fromStdString(path));
            static_cast<QDialog*>(dialog)->accept();
            return true;
        });
        QTest::mouseClick(Find<QPushButton>("btnDstMore"), Qt::LeftButton);
        return suffixes + answerer.stuck;
    }

    ScopedEnv env;
    gui::TSearchForm search;
    std::unique_ptr<gui::TMainForm> form;
};

}  // namespace qm::test
