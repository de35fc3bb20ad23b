// The save-log dialog driven as a user would: the file name typed, the
// system information box set, OK; the file written with or without the
// system information, the box state kept for the next save, and an error
// box for a file that cannot be written.
#include "gui/save_log_dialog.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QtTest>
#include <fstream>
#include <functional>
#include <sstream>

#include "frontend/program.h"
#include "programs/FVN/fvn_profile.h"
#include "programs/MWN/mwn_profile.h"
#include "tests/support/test_support.h"

namespace {

const std::string kSeparator(56, '-');
const std::vector<std::string> kLog = {"Start repair process ...", kSeparator, "File 'a.zip' has been repaired."};

// What the test saw of the dialog before it answered it.
struct DialogSeen {
    bool shown = false;
    bool boxWasChecked = false;
    QString boxCaption;
    QString boxTip;
    QString suffix;
    QStringList filters;
    bool nonNative = false;
    bool panelVisible = false;
    QString folder;  // the folder the dialog opened in
};

// Sets the box, types the name, presses OK (or cancels when fileName is
// empty).
void Answer(QFileDialog* dialog, DialogSeen& seen, const QString& fileName, bool include) {
    auto* box = dialog->findChild<QCheckBox*>("SystemInfoCheckBox");
    QVERIFY(box);
    QWidget* panel = dialog->findChild<QWidget*>("InfoPanel");
    QVERIFY(panel);
    seen.shown = true;
    seen.boxWasChecked = box->isChecked();
    seen.boxCaption = box->text();
    seen.boxTip = box->toolTip();
    seen.suffix = dialog->defaultSuffix();
    seen.filters = dialog->nameFilters();
    seen.nonNative = dialog->testOption(QFileDialog::DontUseNativeDialog);
    seen.panelVisible = panel->isVisible() && box->isVisible();
    seen.folder = dialog->directory().absolutePath();
    if (box->isChecked() != include) box->click();
    if (fileName.isEmpty()) {
        dialog->reject();
        return;
    }
    // Typed into the name box: selectFile leaves it alone while it has
    // the focus, which it gets once the dialog is active.
    auto* name = dialog->findChild<QLineEdit*>("fileNameEdit");
    QVERIFY(name);
    name->setText(fileName);
    // The dialog's own Save button, as a user presses it.
    auto* buttons = dialog->findChild<QDialogButtonBox*>();
    QVERIFY(buttons && buttons->button(QDialogButtonBox::Save));
    QVERIFY(buttons->button(QDialogButtonBox::Save)->isEnabled());
    buttons->button(QDialogButtonBox::Save)->click();
}

// Answers the next save dialog once it is up. A check that failed leaves
// the dialog open: it is closed then, so that the test ends, not waits.
void AnswerDialog(DialogSeen& seen, const QString& fileName, bool include) {
    QTimer::singleShot(0, [&seen, fileName, include] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        QVERIFY(dialog);
        Answer(dialog, seen, fileName, include);
        if (dialog->isVisible()) dialog->reject();
    });
}

// Answers the next message box with `button` once it is up, and records
// what it showed. The box comes after the file dialog has closed, so the
// answerer watches for it for as long as it lives (the test's scope) rather
// than guessing a delay.
class BoxAnswerer {
public:
    explicit BoxAnswerer(QMessageBox::StandardButton button) : button_(button) {
        poll_.setInterval(20);
        QObject::connect(&poll_, &QTimer::timeout, [this] { Poll(); });
        poll_.start();
    }

    bool answered = false;
    QString caption;
    QString text;

private:
    void Poll() {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || !box->button(button_)) return;
        poll_.stop();
        answered = true;
        caption = box->windowTitle();
        text = box->text();
        box->button(button_)->click();
    }

    QMessageBox::StandardButton button_;
    QTimer poll_;
};

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace

class SaveLogDialogTest : public QObject {
    Q_OBJECT
private slots:
    void SavesWithAndWithoutSystemInformation_data() {
        QTest::addColumn<bool>("include");
        QTest::addColumn<QString>("earlier");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("written");
        QTest::newRow("log only") << false << "earlier.log"
                                  << "plain.log"
                                  << "plain.log";
        QTest::newRow("with system information") << true << "earlier.log"
                                                 << "full.log"
                                                 << "full.log";
        QTest::newRow("default extension added") << false << "earlier.log"
                                                 << "noext"
                                                 << "noext.log";
        // The earlier log's folder was deleted since: its nearest parent.
        QTest::newRow("earlier folder gone") << false << "gone/deep/earlier.log"
                                             << "plain.log"
                                             << "plain.log";
    }
    void SavesWithAndWithoutSystemInformation() {
        QFETCH(bool, include);
        QFETCH(QString, earlier);
        QFETCH(QString, typed);
        QFETCH(QString, written);
        qm::test::TempDir dir;
        qm::SaveLogChoice choice;
        choice.path = dir / earlier.toStdString();  // the dialog starts in its folder
        DialogSeen seen;
        AnswerDialog(seen, typed, include);
        const qm::TSetting setting = qm::DefaultSetting(qm::fvn::Profile());
        QVERIFY(qm::gui::SaveLog(nullptr, qm::fvn::Profile(), kLog, setting, choice));
        QVERIFY(seen.shown);
        QVERIFY(seen.boxWasChecked);  // checked at first
        QCOMPARE(seen.boxCaption, QString("Include S&ystem Information"));
        QCOMPARE(seen.boxTip, QString("Include system information in the log file"));
        QCOMPARE(seen.suffix, QString("log"));
        QCOMPARE(seen.filters, QStringList({"Log files (*.log)"}));
        QVERIFY(seen.nonNative);
        QVERIFY(seen.panelVisible);
        QCOMPARE(seen.folder, QString::fromStdString(dir.Path()));
        QCOMPARE(choice.includeSysInfo, include);
        QCOMPARE(QString::fromStdString(choice.path), QString::fromStdString(dir.Path()) + "/" + written);

        const std::string text = ReadFile(choice.path);
        const std::string log = "Start repair process ...\r\n" + kSeparator + "\r\nFile 'a.zip' has been repaired.\r\n";
        if (!include) {
            QCOMPARE(text, log);  // exactly the log pane's lines
            return;
        }
        QVERIFY(text.starts_with(kSeparator + "\r\n Version Information:\r\n"));
        QVERIFY(text.ends_with("End of Setting Information\r\n" + kSeparator + "\r\n" + log));
        QVERIFY(text.find("\r\nMemory Status:\r\n") != std::string::npos);
        QVERIFY(text.find("\r\nCheck Cross Reference Information: Yes\r\n") != std::string::npos);
        QVERIFY(text.find("\r\nDirectory for &temporary files: " + setting.TempDir + "\r\n") != std::string::npos);
    }

    // The box keeps the last choice for the next save, also when the
    // dialog was cancelled; an existing log is replaced after the question.
    void BoxStateIsOfferedAgain() {
        qm::test::TempDir dir;
        const QString path = QString::fromStdString(dir / "kept.log");
        qm::SaveLogChoice choice;
        const qm::TSetting setting = qm::DefaultSetting(qm::mwn::Profile());
        DialogSeen first, second, third;
        AnswerDialog(first, path, false);
        QVERIFY(qm::gui::SaveLog(nullptr, qm::mwn::Profile(), {"one"}, setting, choice));
        QVERIFY(first.boxWasChecked);
        AnswerDialog(second, "", true);  // checks the box, then cancels
        QVERIFY(!qm::gui::SaveLog(nullptr, qm::mwn::Profile(), {"two"}, setting, choice));
        QVERIFY(!second.boxWasChecked);
        QVERIFY(choice.includeSysInfo);
        // Saving over the first file: the overwrite question is answered Yes.
        AnswerDialog(third, path, true);
        BoxAnswerer question(QMessageBox::Yes);
        QVERIFY(qm::gui::SaveLog(nullptr, qm::mwn::Profile(), {"three"}, setting, choice));
        QVERIFY(third.boxWasChecked);
        QVERIFY(question.answered);
        const std::string text = ReadFile(path.toStdString());
        QVERIFY(text.starts_with(kSeparator + "\r\n Version Information:\r\n"));
        QVERIFY(text.ends_with(kSeparator + "\r\nthree\r\n"));
        QVERIFY(text.find("\r\nSetting Information:\r\n") != std::string::npos);
    }

    // A path below a plain file cannot be created: the error box names it
    // with the system's reason, and nothing is written.
    void UnwritableTargetGivesTheErrorBox() {
        qm::test::TempDir dir;
        qm::test::WriteText(dir / "plain", "not a folder");
        const std::string target = dir / "plain/sub.log";
        qm::SaveLogChoice choice;
        DialogSeen seen;
        AnswerDialog(seen, QString::fromStdString(target), false);
        BoxAnswerer error(QMessageBox::Ok);
        QVERIFY(!qm::gui::SaveLog(nullptr, qm::fvn::Profile(), kLog, qm::DefaultSetting(qm::fvn::Profile()), choice));
        QVERIFY(error.answered);
        QCOMPARE(error.caption, QString("Error"));
        QVERIFY2(error.text.startsWith(QString::fromStdString("Cannot create file " + target + ": ")),
                 qPrintable(error.text));
        QCOMPARE(ReadFile(dir / "plain"), std::string("not a folder"));
    }
};

QTEST_MAIN(SaveLogDialogTest)
#include "save_log_dialog_test.moc"
