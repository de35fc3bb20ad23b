// The suite launcher's window: its captions and names, the version texts of
// a given record and of none, the programs started from a temporary suite
// folder (not waited for, in the launcher's current folder, whatever that
// folder is), the "Cannot run file" box for a program that is missing or
// cannot be executed, the help page and the links; and the real launcher
// executable, copied into a suite folder of its own and driven from a
// preloaded library, finding its programs through its own path.
#include "launcher/launcher_window.h"

#include <sys/stat.h>

#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTabWidget>
#include <QTextDocument>
#include <QUrl>
#include <QtTest>
#include <filesystem>

#include "gui/help.h"
#include "tests/gui/window_test_support.h"
#include "tests/support/test_support.h"

namespace fs = std::filesystem;
using qm::launcher::TLauncherForm;
using qm::platform::VersionRecord;

namespace {

constexpr VersionRecord kVersion{true, 2, 5, 7, 1};

// A fake program: records its working folder and argument count, then waits
// (at most 10 s) until the test releases it, and says when it ended.
constexpr const char* kFakeProgram = R"(#!/bin/sh
dir=$(dirname "$0")
{ pwd; echo "$#"; } > "$dir/started.tmp" && mv "$dir/started.tmp" "$dir/started"
i=0
while [ ! -e "$dir/release" ] && [ $i -lt 200 ]; do sleep 0.05; i=$((i + 1)); done
echo ended > "$dir/ended"
)";

QString ReadText(const std::string& path) {
    QFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(file.readAll());
}

// A suite folder in a temporary folder: "suite/" for the launcher (the
// programs go below it) and "work/", the current folder while a test runs.
struct SuiteFolder {
    qm::test::TempDir temp;
    std::string suite = temp / "suite";
    std::string work = temp / "work";
    QString savedCurrent = QDir::currentPath();

    SuiteFolder() {
        fs::create_directories(suite);
        fs::create_directories(work);
        QDir::setCurrent(QString::fromStdString(work));
    }
    ~SuiteFolder() { QDir::setCurrent(savedCurrent); }
    std::string Launcher() const { return suite + "/launcher"; }
    // The fake program at `relative`, with the mode given.
    void AddProgram(const std::string& relative, fs::perms mode) const {
        const fs::path path = fs::path(suite) / relative;
        fs::create_directories(path.parent_path());
        qm::test::WriteText(path.string(), kFakeProgram);
        fs::permissions(path, mode);
    }
};

}  // namespace

// Receives what QDesktopServices would hand to the desktop.
class UrlCatcher : public QObject {
    Q_OBJECT
public:
    explicit UrlCatcher(QStringList& opened) : opened_(opened) {}
public slots:
    void Open(const QUrl& url) { opened_ << url.toString(); }

private:
    QStringList& opened_;
};

class LauncherWindowTest : public QObject {
    Q_OBJECT
private slots:
    // Every button and tab has its own key, which acts at the first press
    // (the buttons' keys only reach them here: no program is started).
    void MnemonicsAreUniqueAndAct() {
        TLauncherForm form("/nowhere/launcher", kVersion);
        form.show();
        QVERIFY(qm::test::Activate(&form));
        const QStringList problems = qm::test::MnemonicProblemsOnEveryPage(&form);
        QVERIFY2(problems.isEmpty(), qPrintable(problems.join("; ")));
        for (const char* name : {"btnZipRepair", "btnTARRepair", "btnCABRepair", "btnHelp"})
            QVERIFY(!qm::gui::MnemonicOf(form.findChild<QPushButton*>(name)->text()).isNull());
    }

    void CaptionsAndNames_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("text");
        QTest::newRow("Ferrovan") << "btnZipRepair"
                                  << "&Ferrovan";
        QTest::newRow("Mirrowen") << "btnTARRepair"
                                  << "&Mirrowen";
        QTest::newRow("Dunmarrow") << "btnCABRepair"
                                   << "&Dunmarrow";
        QTest::newRow("help") << "btnHelp"
                              << "&Help Topics";
        QTest::newRow("title") << "labTitle"
                               << "Quellmoor";
        QTest::newRow("version caption") << "Label6"
                                         << "Version:";
        QTest::newRow("homepage caption") << "Label1"
                                          << "Homepage:";
        QTest::newRow("e-mail caption") << "Label7"
                                        << "Support E-Mail:";
        QTest::newRow("homepage") << "labHomepage" << qm::gui::kHomepage;
        QTest::newRow("e-mail") << "labEmail" << qm::gui::kSupportEmail;
    }
    void CaptionsAndNames() {
        QFETCH(QString, name);
        QFETCH(QString, text);
        TLauncherForm form("/nowhere/launcher", kVersion);
        form.show();
        QObject* widget = form.findChild<QObject*>(name);
        QVERIFY2(widget != nullptr, qPrintable(name));
        if (auto* button = qobject_cast<QPushButton*>(widget)) {
            QCOMPARE(button->text(), text);
            QVERIFY(!button->icon().isNull());
            // At least the 192 x 60 of the design, more where the font needs it.
            QVERIFY(button->width() >= 192 && button->height() >= 60);
            QVERIFY(button->isVisible());
        } else {
            QTextDocument shown;
            shown.setHtml(qobject_cast<QLabel*>(widget)->text());
            QCOMPARE(shown.toPlainText(), text);
        }
    }

    // The links are blue, lighter on a dark desktop so that they can be read.
    void LinkBlueFitsThePalette_data() {
        QTest::addColumn<QColor>("window");
        QTest::addColumn<QString>("blue");
        QTest::newRow("light") << QColor(240, 240, 240) << "#0645ad";
        QTest::newRow("dark") << QColor(45, 45, 48) << "#8ab4f8";
    }
    void LinkBlueFitsThePalette() {
        QFETCH(QColor, window);
        QFETCH(QString, blue);
        const QPalette saved = QApplication::palette();
        QPalette palette = saved;
        palette.setColor(QPalette::Window, window);
        QApplication::setPalette(palette);
        TLauncherForm form("/nowhere/launcher", kVersion);
        QApplication::setPalette(saved);
        for (const char* name : {"labHomepage", "labEmail"}) {
            const QString html = form.findChild<QLabel*>(name)->text();
            QVERIFY2(html.contains("color:" + blue), qPrintable(html));
        }
    }

    void PagesAndFrame() {
        TLauncherForm form("/nowhere/launcher", kVersion);
        form.show();
        auto* pages = form.findChild<QTabWidget*>("pcMain");
        QVERIFY(pages != nullptr);
        QCOMPARE(pages->count(), 2);
        QCOMPARE(pages->currentIndex(), 0);
        QCOMPARE(pages->widget(0)->objectName(), "tsRepair");
        QCOMPARE(pages->tabText(0), "&Repair Tools");
        QCOMPARE(pages->widget(1)->objectName(), "tsAbout");
        QCOMPARE(pages->tabText(1), "&About");
        QVERIFY(form.findChild<QLabel*>("imgIcon") != nullptr);
        QVERIFY(!form.findChild<QLabel*>("imgIcon")->pixmap().isNull());
        QVERIFY(form.findChild<QWidget*>("Panel1")->height() == 60);
        // A fixed dialog frame: the window cannot be resized.
        QCOMPARE(form.minimumSize(), form.maximumSize());
        // The four buttons in two rows of two, the help button last.
        auto* zip = form.findChild<QPushButton*>("btnZipRepair");
        auto* tar = form.findChild<QPushButton*>("btnTARRepair");
        auto* cab = form.findChild<QPushButton*>("btnCABRepair");
        auto* help = form.findChild<QPushButton*>("btnHelp");
        QCOMPARE(zip->y(), tar->y());
        QVERIFY(zip->x() < tar->x());
        QCOMPARE(cab->y(), help->y());
        QVERIFY(cab->y() > zip->y());
        QCOMPARE(cab->x(), zip->x());
        QCOMPARE(help->x(), tar->x());
    }

    void VersionTexts_data() {
        QTest::addColumn<bool>("present");
        QTest::addColumn<QString>("caption");
        QTest::addColumn<QString>("version");
        QTest::newRow("record") << true << "Quellmoor v2.5"
                                << "2.5.7.1";
        QTest::newRow("no record") << false << "Quellmoor v"
                                   << "";
    }
    void VersionTexts() {
        QFETCH(bool, present);
        QFETCH(QString, caption);
        QFETCH(QString, version);
        VersionRecord record = kVersion;
        record.present = present;
        TLauncherForm form("/nowhere/launcher", record);
        QCOMPARE(form.windowTitle(), caption);
        QCOMPARE(form.findChild<QLabel*>("labVersion")->text(), version);
    }

    void ProgramPathJoinsTheFolder_data() {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("path");
        QTest::newRow("plain") << "/opt/suite"
                               << "/opt/suite/FVN/FVN";
        QTest::newRow("trailing slash") << "/opt/suite/"
                                        << "/opt/suite/FVN/FVN";
        QTest::newRow("root") << "/"
                              << "/FVN/FVN";
    }
    void ProgramPathJoinsTheFolder() {
        QFETCH(QString, folder);
        QFETCH(QString, path);
        QCOMPARE(QString::fromStdString(qm::launcher::ProgramPath(folder.toStdString(), "FVN/FVN")), path);
    }

    // Each button starts its program, which runs on while the launcher goes
    // on (the click returns before the program ends), in the launcher's
    // current folder, with no arguments.
    void ButtonStartsItsProgram_data() {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("program");
        for (const auto& target : qm::launcher::kTargets)
            QTest::newRow(target.caption) << target.button << target.relativePath;
    }
    void ButtonStartsItsProgram() {
        QFETCH(QString, button);
        QFETCH(QString, program);
        SuiteFolder folder;
        folder.AddProgram(program.toStdString(), fs::perms::owner_all);
        const std::string programDir = fs::path(folder.suite + "/" + program.toStdString()).parent_path().string();
        TLauncherForm form(folder.Launcher(), kVersion);
        form.show();
        qm::test::ModalAnswerer answerer;
        QTest::mouseClick(form.findChild<QPushButton*>(button), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(fs::exists(programDir + "/started"), 5000);
        QVERIFY2(!fs::exists(programDir + "/ended"), "the launcher waited for the program");
        const QStringList lines = ReadText(programDir + "/started").split('\n');
        QCOMPARE(lines.value(0), QString::fromStdString(folder.work));
        QCOMPARE(lines.value(1), "0");
        qm::test::WriteText(programDir + "/release", "");
        QTRY_VERIFY_WITH_TIMEOUT(fs::exists(programDir + "/ended"), 5000);
        QCOMPARE(answerer.seen, QStringList());
    }

    // A program that is not there, or cannot be executed, gives the error
    // box with the program's file name, and nothing else happens.
    void UnstartableProgramGivesTheError_data() {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("install");  // what is put at the program's place
        QTest::addColumn<QString>("name");
        QTest::newRow("no FVN folder") << "btnZipRepair"
                                       << ""
                                       << "FVN";
        QTest::newRow("no MWN folder") << "btnTARRepair"
                                       << ""
                                       << "MWN";
        QTest::newRow("no DMW folder") << "btnCABRepair"
                                       << ""
                                       << "DMW";
        QTest::newRow("FVN not executable") << "btnZipRepair"
                                            << "FVN/FVN"
                                            << "FVN";
        QTest::newRow("folder in MWN's place") << "btnTARRepair"
                                               << "MWN/MWN/"
                                               << "MWN";
        QTest::newRow("only the other programs") << "btnCABRepair"
                                                 << "FVN/FVN MWN/MWN"
                                                 << "DMW";
    }
    void UnstartableProgramGivesTheError() {
        QFETCH(QString, button);
        QFETCH(QString, install);
        QFETCH(QString, name);
        SuiteFolder folder;
        for (const QString& item : install.split(' ', Qt::SkipEmptyParts)) {
            if (item.endsWith('/'))
                fs::create_directories(folder.suite + "/" + item.toStdString());
            else if (install.contains(' '))
                folder.AddProgram(item.toStdString(), fs::perms::owner_all);
            else
                folder.AddProgram(item.toStdString(), fs::perms::owner_read | fs::perms::owner_write);
        }
        TLauncherForm form(folder.Launcher(), kVersion);
        form.show();
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        qm::test::ModalAnswerer answerer([&icon](QWidget* modal) {
            if (auto* box = qobject_cast<QMessageBox*>(modal)) icon = box->icon();
            return false;
        });
        QTest::mouseClick(form.findChild<QPushButton*>(button), Qt::LeftButton);
        QCOMPARE(answerer.seen, QStringList("Error: Cannot run file '" + name +
                                            "', please make sure it is installed on your computer!"));
        QCOMPARE(icon, QMessageBox::Critical);
        QVERIFY(form.isVisible());
        // The other programs were not started in its place.
        for (const QString& item : install.split(' ', Qt::SkipEmptyParts))
            QVERIFY(!fs::exists(fs::path(folder.suite + "/" + item.toStdString()).parent_path() / "started"));
    }

    // The help button opens "launcher.html" beside the launcher, or says it
    // is not there; the links open the homepage and a mail to the address.
    void HelpAndLinks() {
        SuiteFolder folder;
        TLauncherForm form(folder.Launcher(), kVersion);
        form.show();
        QStringList opened;
        UrlCatcher catcher(opened);
        for (const char* scheme : {"file", "https", "mailto"})
            QDesktopServices::setUrlHandler(scheme, &catcher, "Open");

        qm::test::ModalAnswerer answerer;
        QTest::mouseClick(form.findChild<QPushButton*>("btnHelp"), Qt::LeftButton);
        QCOMPARE(answerer.seen,
                 QStringList("Error: Cannot open file " + QString::fromStdString(folder.suite) + "/launcher.html"));
        QCOMPARE(opened, QStringList());

        qm::test::WriteText(folder.suite + "/launcher.html", "<html></html>");
        QTest::mouseClick(form.findChild<QPushButton*>("btnHelp"), Qt::LeftButton);
        form.findChild<QTabWidget*>("pcMain")->setCurrentIndex(1);
        for (const char* name : {"labHomepage", "labEmail"}) {
            auto* label = form.findChild<QLabel*>(name);
            QVERIFY(label->isVisible());
            QTest::mouseClick(label, Qt::LeftButton, {}, QPoint(3, label->height() / 2));
        }
        for (const char* scheme : {"file", "https", "mailto"}) QDesktopServices::unsetUrlHandler(scheme);
        QCOMPARE(opened,
                 QStringList({QUrl::fromLocalFile(QString::fromStdString(folder.suite) + "/launcher.html").toString(),
                              qm::gui::kHomepage, QString("mailto:") + qm::gui::kSupportEmail}));
        QCOMPARE(answerer.seen.size(), 1);
    }

    // The suite's help page in the build tree's suite folder, where the
    // launcher looks: it names the three programs, where their own pages
    // are, the console programs, and follows the desktop's dark mode.
    void SuiteHelpPage() {
        const QString html = ReadText(qm::test::BinDir() + "/../lib/quellmoor/launcher.html");
        QTextDocument document;
        document.setHtml(html);
        const QString text = document.toPlainText().simplified();
        for (const char* words : {"Ferrovan", "Mirrowen", "Dunmarrow", "FVN/FVN.html", "MWN/MWN.html", "DMW/DMW.html",
                                  "fvn --help", "man fvn", "quellmoor", qm::gui::kSupportEmail})
            QVERIFY2(text.contains(words), words);
        QVERIFY(html.contains("prefers-color-scheme: dark"));
    }

    // The real programs started through the links of the build tree's
    // suite folder find their help pages beside the files the links name.
    void RealProgramsFindTheirHelpThroughLinks_data() {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QString>("page");
        const QString bin = QString::fromStdString(qm::test::BinDir());
        QTest::newRow("FVN") << bin + "/../lib/quellmoor/FVN/FVN" << bin + "/FVN.html";
        QTest::newRow("launcher") << bin + "/quellmoor" << bin + "/../lib/quellmoor/launcher.html";
    }
    void RealProgramsFindTheirHelpThroughLinks() {
        QFETCH(QString, program);
        QFETCH(QString, page);
        QVERIFY(QFileInfo(program).isSymLink());
        qm::test::TempDir temp;
        const std::string report = temp / "report";
        const auto run =
            qm::test::RunCommand({"env", "QT_QPA_PLATFORM=offscreen", "XDG_CONFIG_HOME=" + (temp / "config"),
                                  std::string("LD_PRELOAD=") + QM_WINDOW_DRIVER, "QM_DRIVER_CLICK=btnHelp",
                                  "QM_DRIVER_REPORT=" + report, program.toStdString()},
                                 temp.Path(), 20);
        QCOMPARE(run.status, 0);
        const QString url = QUrl::fromLocalFile(QFileInfo(page).canonicalFilePath()).toString();
        QCOMPARE(ReadText(report).split('\n'), QStringList({"shown", "open " + url, "returned", ""}));
    }

    // The real launcher, copied into a suite folder of its own and started
    // from another folder: its button starts the program below its own
    // folder, and with no program there it shows the error box.
    void RealLauncherFindsProgramsBesideItself_data() {
        QTest::addColumn<bool>("withProgram");
        QTest::newRow("program there") << true;
        QTest::newRow("no FVN folder") << false;
    }
    void RealLauncherFindsProgramsBesideItself() {
        QFETCH(bool, withProgram);
        SuiteFolder folder;
        fs::copy_file(QM_LAUNCHER, folder.Launcher());
        if (withProgram) folder.AddProgram("FVN/FVN", fs::perms::owner_all);
        const std::string report = folder.temp / "report";
        // The program is released at once: the launcher is not to wait for it.
        if (withProgram) qm::test::WriteText(folder.suite + "/FVN/release", "");
        const auto run =
            qm::test::RunCommand({"env", "QT_QPA_PLATFORM=offscreen", std::string("LD_PRELOAD=") + QM_WINDOW_DRIVER,
                                  "QM_DRIVER_CLICK=btnZipRepair", "QM_DRIVER_REPORT=" + report, folder.Launcher()},
                                 folder.work, 20);
        QCOMPARE(run.status, 0);
        QStringList expected{"shown"};
        if (!withProgram)
            expected << "Error: Cannot run file 'FVN', please make sure it is installed on your computer!";
        expected << "returned"
                 << "";
        QCOMPARE(ReadText(report).split('\n'), expected);
        if (withProgram) {
            QTRY_VERIFY_WITH_TIMEOUT(fs::exists(folder.suite + "/FVN/ended"), 5000);
            QCOMPARE(ReadText(folder.suite + "/FVN/started"), QString::fromStdString(folder.work) + "\n0\n");
        }
    }
};

QTEST_MAIN(LauncherWindowTest)
#include "launcher_window_test.moc"
