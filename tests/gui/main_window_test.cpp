// The main window with the real engines on real files: the source and
// destination fields, a repair with its log and result, Stop during a large
// repair, the options pages' boxes loaded at start and saved at exit, the
// save dialog's default extension, and the program start with its command
// line.
#include "gui/main_window.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDesktopServices>
#include <QFileDialog>
#include <QLineEdit>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QThread>
#include <QTreeView>
#include <QUrl>
#include <QtTest>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <set>

#include "frontend/strings.h"
#include "frontend/window_start.h"
#include "gui/batch_page.h"
#include "gui/help.h"
#include "gui/search_form.h"
#include "gui/window_app.h"
#include "platform/options_store.h"
#include "programs/FVN/fvn_profile.h"
#include "programs/MWN/mwn_profile.h"
#include "tests/gui/window_test_support.h"
#include "tests/support/test_support.h"

using qm::ProgramProfile;
using qm::gui::TMainForm;
using qm::test::ModalAnswerer;
using qm::test::TempDir;
using qm::test::Window;

namespace {

// Everything except "MWN" gives the FVN profile; the tests here use only these two names.
const ProgramProfile& ProfileNamed(const QString& name) {
    return name == "MWN" ? qm::mwn::Profile() : qm::fvn::Profile();
}

// A large archive of random-content files: for the TAR program a GNU TAR
// of `megabytes` MiB; for the ZIP program a stored ZIP of a few MiB
// followed by a sparse GiB of zeros that the engine must search through.
std::string MakeLargeArchive(const TempDir& dir, const QString& program, int megabytes) {
    const std::string folder = dir / "in";
    std::filesystem::create_directories(folder);
    const int files = program == "MWN" ? megabytes : 4;
    for (int i = 0; i < files; ++i)
        qm::test::WriteBytes(folder + "/f" + std::to_string(i) + ".bin",
                             qm::test::RandomBytes(1u << 20, static_cast<uint32_t>(i + 1)));
    if (program == "MWN") {
        const std::string tar = dir / "big.tar";
        auto r = qm::test::RunCommand({"tar", "--format=gnu", "-cf", tar, "-C", folder, "."}, "", 60);
        if (r.status != 0) qFatal("tar failed: %s", r.output.c_str());
        // As below: the scan passes over sparse zeros at the speed of memory.
        std::filesystem::resize_file(tar, std::filesystem::file_size(tar) + (uintmax_t{16} << 30));
        return tar;
    }
    const std::string zip = dir / "big.zip";
    auto r = qm::test::RunCommand({"zip", "-q", "-0", "-r", zip, "."}, folder, 60);
    if (r.status != 0) qFatal("zip failed: %s", r.output.c_str());
    // Sparse zeros after the entries, which every scan passes over: the run
    // lasts well past the first pump interval even on a fast machine, and
    // costs no disk.
    std::filesystem::resize_file(zip, std::filesystem::file_size(zip) + (uintmax_t{16} << 30));
    return zip;
}

// A GNU TAR of three text files whose first header's checksum is broken.
std::string MakeDamagedTar(const TempDir& dir) {
    const std::string folder = dir / "tarin";
    std::filesystem::create_directories(folder);
    for (int i = 0; i < 3; ++i)
        qm::test::WriteText(folder + "/doc" + std::to_string(i) + ".txt",
                            qm::test::TextLines(200 + static_cast<size_t>(i) * 50, static_cast<uint32_t>(i + 7)));
    const std::string tar = dir / "damaged.tar";
    // The files are named one by one so that the header at offset 0 belongs to doc0.txt. Packing
    // "." would put a directory entry first, and the damage below would hit that instead.
    auto r = qm::test::RunCommand({"tar", "--format=gnu", "-cf", tar, "-C", folder, "doc0.txt", "doc1.txt", "doc2.txt"},
                                  "", 60);
    if (r.status != 0) qFatal("tar failed: %s", r.output.c_str());
    // Opening for both reading and writing keeps the content; std::ios::out alone would empty the
    // archive.
    std::fstream file(tar, std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(148);  // the first header's checksum field
    // The eight bytes fill the whole field, offsets 148 to 155. As 9 is not an octal digit, the
    // field cannot hold a valid checksum whatever the rest of the header says.
    file.write("99999999", 8);
    return tar;
}

// The window program started as its executable starts it, with these
// arguments (the first the program's path); returns its exit status.
int RunProgram(const ProgramProfile& program, std::vector<std::string> args) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    return qm::gui::RunWindowProgram(program, static_cast<int>(argv.size()), argv.data());
}

// A small file's text; empty when it is not there.
QString TextOf(const std::string& path) {
    if (!std::filesystem::exists(path)) return {};
    const auto bytes = qm::test::ReadBytes(path);
    return QString::fromUtf8(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
}

// Calls `onClose` with every main window about to close, while it lives.
class CloseWatch : public QObject {
public:
    explicit CloseWatch(std::function<void(TMainForm&)> onClose) : onClose_(std::move(onClose)) {
        QApplication::instance()->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* target, QEvent* event) override {
        if (event->type() == QEvent::Close)
            if (auto* form = qobject_cast<TMainForm*>(target)) onClose_(*form);
        return false;
    }

private:
    std::function<void(TMainForm&)> onClose_;
};

}  // namespace

class MainWindowTest : public QObject {
    Q_OBJECT
private slots:
    // Runs once before the tests. Native file dialogs are not Qt widgets, so a test could not find
    // and operate the controls inside them.
    void initTestCase() { QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs); }

    // The proposed fixed file follows every change of the source (typing,
    // "...", a drop) until the user puts a name of their own there.
    // MWN: a compressed archive's proposal keeps its whole ending, and
    // follows the box that writes the repair as a plain TAR file, until the
    // user names the fixed file.
    void PlainTarBoxMovesTheProposal() {
        TempDir dir;
        Window w(qm::mwn::Profile(), dir.Path());
        auto* source = w.Find<QLineEdit>("txtSrcFile");
        auto* destination = w.Find<QLineEdit>("txtDstFile");
        auto* plain = w.Find<QCheckBox>("chkPlainTar");
        QVERIFY(!plain->isChecked());
        source->setText(QString::fromStdString(dir / "b.tar.gz"));
        QCOMPARE(destination->text(), QString::fromStdString(dir / "b_fixed.tar.gz"));
        plain->setChecked(true);
        QCOMPARE(destination->text(), QString::fromStdString(dir / "b_fixed.tar"));
        plain->setChecked(false);
        QCOMPARE(destination->text(), QString::fromStdString(dir / "b_fixed.tar.gz"));
        destination->setText(QString::fromStdString(dir / "mine.tgz"));
        plain->setChecked(true);
        QCOMPARE(destination->text(), QString::fromStdString(dir / "mine.tgz"));
    }

    void SourceAndDestinationFields() {
        TempDir dir;
        Window w(qm::fvn::Profile(), dir.Path());
        auto* source = w.Find<QLineEdit>("txtSrcFile");
        auto* destination = w.Find<QLineEdit>("txtDstFile");
        auto* repair = w.Find<QPushButton>("btnRepair");
        QVERIFY(!repair->isEnabled());
        QCOMPARE(repair->text(), QString("&Start Repair"));
        // Typed key by key: every key moves the proposal with it; a folder
        // (the first "/", or "/x/") proposes nothing, never a file at the root.
        const QString typed = QString::fromStdString(dir / "a.zip");
        source->setFocus();
        for (qsizetype i = 0; i < typed.size(); ++i) {
            QTest::keyClick(source, typed[i].toLatin1());
            const QString sofar = typed.left(i + 1);
            const QString expected =
                sofar.endsWith('/')
                    ? QString()
                    : QString::fromStdString(qm::FixedFileName(sofar.toStdString(), qm::fvn::Profile()));
            QCOMPARE(destination->text(), expected);
            QCOMPARE(repair->isEnabled(), !expected.isEmpty());
        }
        QCOMPARE(destination->text(), QString::fromStdString(dir / "a_fixed.zip"));
        // Another file picked with "...".
        std::filesystem::copy_file(qm::test::SourceDir() + "/samples/damaged.zip", dir / "picked.zip");
        {
            ModalAnswerer answerer([&](QWidget* modal) {
                auto* dialog = qobject_cast<QFileDialog*>(modal);
                if (dialog == nullptr) return false;
                qm::test::FindNamed<QLineEdit>(dialog, "fileNameEdit")
                    ->setText(QString::fromStdString(dir / "picked.zip"));
                static_cast<QDialog*>(dialog)->accept();
                return true;
            });
            QTest::mouseClick(w.Find<QPushButton>("btnSrcMore"), Qt::LeftButton);
            QCOMPARE(answerer.stuck, QStringList());
        }
        QCOMPARE(source->text(), QString::fromStdString(dir / "picked.zip"));
        QCOMPARE(destination->text(), QString::fromStdString(dir / "picked_fixed.zip"));
        // A third dropped from the file manager: the first local file of the drop.
        auto* data = new QMimeData;
        data->setUrls({QUrl("https://example.org/x.zip"), QUrl::fromLocalFile("/tmp/dropped one.exe"),
                       QUrl::fromLocalFile("/tmp/second.zip")});
        QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(source, &enter);
        QVERIFY(enter.isAccepted());
        QDropEvent drop(QPointF(5, 5), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(source, &drop);
        delete data;
        QCOMPARE(source->text(), QString("/tmp/dropped one.exe"));
        QCOMPARE(destination->text(), QString("/tmp/dropped one_fixed.exe"));
        // The user's own destination stays through later source changes.
        destination->selectAll();
        QTest::keyClicks(destination, "/srv/mine.zip");
        source->setText("/tmp/other.zip");
        QCOMPARE(destination->text(), QString("/srv/mine.zip"));
        source->setText("/");
        QCOMPARE(destination->text(), QString("/srv/mine.zip"));
        // Cleared, it follows the source again.
        destination->clear();
        QVERIFY(!repair->isEnabled());
        source->setText("/tmp/b.dat");
        QCOMPARE(destination->text(), QString("/tmp/b_fixed.ZIP"));
        // Blanks only in either field disable the button.
        destination->setText("   ");
        QVERIFY(!repair->isEnabled());
        destination->setText("out.zip");
        QVERIFY(repair->isEnabled());
        source->setText("  ");
        QVERIFY(!repair->isEnabled());
    }

    void RepairShowsLogInOrderAndResult_data() {
        QTest::addColumn<QString>("program");
        QTest::newRow("zip sample") << "FVN";
        QTest::newRow("damaged gnu tar") << "MWN";
    }
    // Runs one repair from start to end, then a second one on the same names that is refused. The
    // second part needs the fixed file the first part wrote.
    void RepairShowsLogInOrderAndResult() {
        QFETCH(QString, program);
        TempDir dir;
        std::string source;
        if (program == "FVN") {
            source = dir / "damaged.zip";
            // The repair writes its output beside the source, so working on a copy keeps the
            // sample directory unchanged.
            std::filesystem::copy_file(qm::test::SourceDir() + "/samples/damaged.zip", source);
        } else {
            source = MakeDamagedTar(dir);
        }
        Window w(ProfileNamed(program), dir.Path());
        // The open-the-file option would start a viewer.
        w.Find<QCheckBox>("chkOpenFixed")->setChecked(false);
        // Setting the source is what fills in the destination, so the destination can be read only
        // after this.
        w.Find<QLineEdit>("txtSrcFile")->setText(QString::fromStdString(source));
        const QString fixed = w.Find<QLineEdit>("txtDstFile")->text();
        QCOMPARE(fixed,
                 QString::fromStdString(program == "FVN" ? dir / "damaged_fixed.zip" : dir / "damaged_fixed.tar"));
        {
            // The answerer must exist before the click, because the click returns only when the
            // repair is over and its result box has been answered. The block ends its life before
            // the second run, which needs a different answer.
            ModalAnswerer answerer;
            QTest::mouseClick(w.Find<QPushButton>("btnRepair"), Qt::LeftButton);
            QCOMPARE(answerer.seen.size(), 1);
            QVERIFY2(answerer.seen[0].contains(QString("File '%1' has been repaired.").arg(source.c_str())),
                     qPrintable(answerer.seen[0]));
        }
        QCOMPARE(w.Find<QPushButton>("btnRepair")->text(), QString("&Start Repair"));
        // The log box holds the job's lines in order, as the job wrote them.
        QStringList lines = w.Log().split('\n');
        // Equal counts mean that the view dropped no line and that no logged line has a line break
        // inside it.
        QCOMPARE(lines.size(), static_cast<qsizetype>(w.form->LogLines().size()));
        const QStringList expectedInOrder = {
            "Start repair process ...",
            QString("File to be repaired: '%1'; File size = ").arg(source.c_str()),
            QString("Output fixed file as: '%1'").arg(fixed),
            "Consumed time: ",
            "Repair process completes.",
            QString("File '%1' has been repaired.").arg(source.c_str()),
        };
        // The position only moves forward, so an expected line that comes too early in the log is
        // not found and the check fails. Comparing only the start of a line leaves room for the
        // file size and the time, which vary.
        qsizetype at = 0;
        for (const QString& expected : expectedInOrder) {
            while (at < lines.size() && !lines[at].startsWith(expected)) ++at;
            QVERIFY2(at < lines.size(), qPrintable("missing or out of order: " + expected + "\n" + w.Log()));
        }
        // The loop above would accept further lines after the result; this does not.
        QCOMPARE(lines.last(), expectedInOrder.last());
        // The fixed archive is sound for the peer.
        auto check = program == "FVN" ? qm::test::RunCommand({"unzip", "-tq", fixed.toStdString()}, "", 60)
                                      : qm::test::RunCommand({"tar", "-tf", fixed.toStdString()}, "", 60);
        // unzip -t checks the content of every entry against its CRC, whereas tar -t only walks
        // through the headers and lists the names.
        QVERIFY2(check.status == 0, check.output.c_str());
        // tar could succeed on an archive that lost doc0.txt, the entry whose header was damaged,
        // so all three names are required.
        if (program == "MWN")
            for (const char* name : {"doc0.txt", "doc1.txt", "doc2.txt"})
                QVERIFY2(check.output.find(name) != std::string::npos, check.output.c_str());
        // A second run asks before overwriting; No leaves the file alone.
        const auto before = qm::test::ReadBytes(fixed.toStdString());
        // This answerer presses No in the "Confirm" box and returns true; for any other modal
        // window it returns false and presses nothing.
        ModalAnswerer no([](QWidget* modal) {
            auto* box = qobject_cast<QMessageBox*>(modal);
            if (box == nullptr || box->windowTitle() != "Confirm") return false;
            box->button(QMessageBox::No)->click();
            return true;
        });
        QTest::mouseClick(w.Find<QPushButton>("btnRepair"), Qt::LeftButton);
        // Comparing the whole log also shows that a new run starts with an empty one: nothing from
        // the first repair is left. The middle line is a rule of 56 dashes.
        QCOMPARE(w.Log(), QString("Start repair process ...\n%1\nRepair process is aborted.").arg(QString(56, '-')));
        QCOMPARE(qm::test::ReadBytes(fixed.toStdString()), before);
    }

    // Stop, or the user closing the window (which asks first), during a
    // large run: the result says what the stopped run left.
    void StopEndsLargeRepair_data() {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QString>("how");
        QTest::newRow("zip, stop button") << "FVN"
                                          << "button";
        QTest::newRow("tar, stop button") << "MWN"
                                          << "button";
        QTest::newRow("zip, window closed, Yes") << "FVN"
                                                 << "close yes";
        QTest::newRow("tar, window closed, Yes") << "MWN"
                                                 << "close yes";
        QTest::newRow("tar, window closed, No, then Stop") << "MWN"
                                                           << "close no";
    }
    void StopEndsLargeRepair() {
        QFETCH(QString, program);
        QFETCH(QString, how);
        TempDir dir;
        const std::string source = MakeLargeArchive(dir, program, 32);
        Window w(ProfileNamed(program), dir.Path());
        w.Find<QCheckBox>("chkOpenFixed")->setChecked(false);
        w.Find<QLineEdit>("txtSrcFile")->setText(QString::fromStdString(source));
        const std::string fixed = w.Find<QLineEdit>("txtDstFile")->text().toStdString();
        auto* repair = w.Find<QPushButton>("btnRepair");
        // Once the engine runs, the same button (or closing the window) stops it.
        bool stopped = false;
        bool goneOn = false;  // the run went on after the question's No
        QTimer stopper;
        connect(&stopper, &QTimer::timeout, [&] {
            if (stopped || repair->text() != "&Stop Repair" || QApplication::activeModalWidget() != nullptr) return;
            if (how == "close no" && !goneOn) {
                w.form->close();
                goneOn = repair->text() == "&Stop Repair" && w.form->isVisible();
                return;
            }
            stopped = true;
            if (how == "close yes")
                w.form->close();
            else
                QTest::mouseClick(repair, Qt::LeftButton);
        });
        stopper.start(5);
        ModalAnswerer answerer([&](QWidget* modal) {
            auto* box = qobject_cast<QMessageBox*>(modal);
            if (box == nullptr || box->text() != "Stop the repair?" || how != "close no") return false;
            answerer.seen << box->windowTitle() + ": " + box->text();
            box->button(QMessageBox::No)->click();
            return true;
        });
        QTest::mouseClick(repair, Qt::LeftButton);
        QVERIFY(stopped);
        QCOMPARE(repair->text(), QString("&Start Repair"));
        const QStringList log = w.Log().split('\n');
        QVERIFY2(log.size() > 2 && log[log.size() - 2] == "User aborts the repair process",
                 qPrintable(w.Log().right(300)));
        // What the stop left: the entries written so far in a sound archive,
        // or no fixed file (the engine removes an unfinished one).
        QString left;
        if (std::filesystem::exists(fixed)) {
            auto check = program == "FVN" ? qm::test::RunCommand({"unzip", "-Z1", fixed}, "", 60)
                                          : qm::test::RunCommand({"tar", "-tf", fixed}, "", 60);
            QVERIFY2(check.status == 0, check.output.c_str());
            const auto entries = QString::fromStdString(check.output).split('\n', Qt::SkipEmptyParts).size();
            left = QString("The fixed file '%1' is incomplete. Entries repaired before the stop: %2.")
                       .arg(fixed.c_str())
                       .arg(entries);
        } else {
            left = "No fixed file was written.";
        }
        QCOMPARE(log.last(), left);
        if (how == "close yes") {
            // Asked first; the stopped run's result is in the log only, and the window closes.
            QCOMPARE(answerer.seen, QStringList({"Confirm: Stop the repair?"}));
            QTRY_VERIFY_WITH_TIMEOUT(!w.form->isVisible(), 5000);
        } else {
            QStringList expected{"Information: User aborts the repair process\n" + left};
            if (how == "close no") expected.prepend("Confirm: Stop the repair?");
            QCOMPARE(answerer.seen, expected);
            QVERIFY(goneOn || how != "close no");
            QVERIFY(w.form->isVisible());
        }
    }

    // One entry of 200 MiB of zeros: the gauge moves while the entry is
    // verified and copied, the line under it names the phase and the bytes,
    // and when the result window comes up the run is settled: the gauge at
    // its end, the button "&Start Repair" again. Each round of events while
    // the entry is handled is held up past the engine's pump interval, so
    // that the next look at the clock inside the entry pumps again, however
    // fast the machine decodes.
    void GaugeAndProgressLineFollowOneLargeEntry_data() {
        QTest::addColumn<bool>("stored");
        QTest::newRow("stored") << true;
        QTest::newRow("deflated") << false;
    }
    void GaugeAndProgressLineFollowOneLargeEntry() {
        QFETCH(bool, stored);
        TempDir dir;
        const std::string zeros = dir / "zeros.bin";
        qm::test::WriteText(zeros, "");
        std::filesystem::resize_file(zeros, uintmax_t{200} << 20);  // sparse: no disk for the input
        const std::string source = dir / "one.zip";
        // ulimit -f in 512-byte blocks: the archive cannot grow past 400 MiB.
        auto made = qm::test::RunCommand({"sh", "-c", "ulimit -f 819200 && exec zip -q -j \"$0\" \"$1\" \"$2\"",
                                          stored ? "-0" : "-6", source, zeros},
                                         "", 120);
        QVERIFY2(made.status == 0, made.output.c_str());
        std::filesystem::remove(zeros);

        Window w(qm::fvn::Profile(), dir.Path());
        w.Find<QCheckBox>("chkOpenFixed")->setChecked(false);
        // One phase, the scan: its first look at the clock is inside the entry.
        w.Find<QCheckBox>("chkCrossRef")->setChecked(false);
        w.Find<QLineEdit>("txtSrcFile")->setText(QString::fromStdString(source));
        const std::string fixed = w.Find<QLineEdit>("txtDstFile")->text().toStdString();
        auto* repair = w.Find<QPushButton>("btnRepair");
        auto* gauge = w.Find<QProgressBar>("Gauge");
        auto* line = w.Find<QLabel>("labProgress");

        const auto logHas = [&](const std::string& text) {
            for (const auto& l : w.form->LogLines())
                if (l.rfind(text, 0) == 0) return true;
            return false;
        };
        std::set<int> insideEntry;  // gauge values while the entry is handled
        QStringList lines;          // every progress line seen
        int heldUp = 0;
        QTimer watcher;  // fires at every round of events, from inside the engine
        connect(&watcher, &QTimer::timeout, [&] {
            if (!line->text().isEmpty() && (lines.isEmpty() || lines.last() != line->text())) lines << line->text();
            if (!logHas("File Name: zeros.bin") || logHas("Finish processing file (No.1)")) return;
            insideEntry.insert(gauge->value());
            if (heldUp++ < 10) QThread::msleep(250);
        });
        watcher.start(0);
        QString settled;  // the button, the gauge and the line behind the result window
        ModalAnswerer answerer([&](QWidget*) {
            settled = repair->text() + " " + QString::number(gauge->value()) + " [" + line->text() + "]";
            return false;  // then answered as usual
        });
        QTest::mouseClick(repair, Qt::LeftButton);
        watcher.stop();

        QCOMPARE(answerer.seen.size(), 1);
        QVERIFY2(answerer.seen[0].contains("has been repaired"), qPrintable(answerer.seen[0]));
        QCOMPARE(settled, QString("&Start Repair 100 []"));
        // Several distinct positions of the gauge inside the one entry.
        QVERIFY2(insideEntry.size() >= 3 && *insideEntry.rbegin() < 100,
                 qPrintable(QString::number(insideEntry.size())));
        bool scanningWithBytes = false;
        for (const QString& l : lines)
            scanningWithBytes = scanningWithBytes || (l.startsWith("Scanning: 0 entries, ") &&
                                                      l.contains(stored ? " MB of 209.7 MB" : " KB of "));
        QVERIFY2(scanningWithBytes, qPrintable(lines.join(" / ")));
        for (const auto& l : w.form->LogLines()) QVERIFY2(l.find("Scanning") == std::string::npos, l.c_str());
        auto check = qm::test::RunCommand({"unzip", "-tq", fixed}, "", 120);
        QVERIFY2(check.status == 0, check.output.c_str());
    }

    // A signal to the program while it repairs does what closing its window
    // does: the run stops at the engine's next poll with the Stop's log, no
    // result is shown, the program ends (with 130) and saves its options.
    // The destination the user had is kept, or replaced by a sound archive
    // of what was repaired, as after Stop.
    void SignalEndsLargeRepairAsCloseDoes_data() {
        QTest::addColumn<QString>("program");
        QTest::addColumn<int>("signal");
        QTest::newRow("zip, SIGTERM") << "FVN" << SIGTERM;
        QTest::newRow("zip, SIGINT") << "FVN" << SIGINT;
        QTest::newRow("tar, SIGHUP") << "MWN" << SIGHUP;
    }
    void SignalEndsLargeRepairAsCloseDoes() {
        QFETCH(QString, program);
        QFETCH(int, signal);
        TempDir dir;
        qm::test::ScopedEnv env("XDG_CONFIG_HOME", dir.Path());
        const std::string source = MakeLargeArchive(dir, program, 32);
        // A signal reaches the run at the pump after the one it came in: the
        // ZIP engine gets more zeros to search, so that it is still running.
        if (program == "FVN") std::filesystem::resize_file(source, std::filesystem::file_size(source) + (3ull << 30));
        const std::string fixed = dir / (program == "FVN" ? "big_fixed.zip" : "big_fixed.tar");
        qm::test::WriteText(fixed, "the user's file\n");
        QStringList log;
        CloseWatch closing([&log](TMainForm& form) {
            log.clear();
            for (const auto& line : form.LogLines()) log << QString::fromStdString(line);
        });
        bool sent = false;
        QTimer watcher;
        ModalAnswerer answerer;
        // Once the question is answered and the engine runs. A run that ends
        // before is a failure, and its window is closed so that the test
        // goes on.
        connect(&watcher, &QTimer::timeout, [&] {
            for (QWidget* top : QApplication::topLevelWidgets()) {
                auto* form = qobject_cast<TMainForm*>(top);
                if (form == nullptr || !form->isVisible() || answerer.seen.isEmpty()) continue;
                const bool running = form->findChild<QPushButton*>("btnRepair")->text() == "&Stop Repair";
                if (!sent && running) {
                    sent = true;
                    ::raise(signal);
                } else if (!sent && QApplication::activeModalWidget() == nullptr) {
                    form->close();
                }
            }
        });
        watcher.start(1);
        const std::string exe = qm::test::BinDir() + "/" + program.toStdString();
        std::vector<std::string> args = {exe, source};
        const int status = RunProgram(ProfileNamed(program), args);
        QVERIFY(sent);
        QCOMPARE(status, 130);
        QVERIFY2(log.size() > 2 && log[log.size() - 2] == "User aborts the repair process",
                 qPrintable(log.mid(log.size() - 6).join(" / ")));
        QCOMPARE(answerer.seen.size(), 1);
        QVERIFY2(answerer.seen[0].startsWith("Confirm: "), qPrintable(answerer.seen[0]));
        for (const auto& e : std::filesystem::directory_iterator(dir.Path()))
            QVERIFY2(e.path().filename().string()[0] != '.', e.path().c_str());
        const auto kept = qm::test::ReadBytes(fixed);
        if (std::string(kept.begin(), kept.end()) != "the user's file\n") {
            auto check = program == "FVN" ? qm::test::RunCommand({"unzip", "-tq", fixed}, "", 60)
                                          : qm::test::RunCommand({"tar", "-tf", fixed}, "", 60);
            QVERIFY2(check.status == 0, check.output.c_str());
        }
        qm::platform::OptionsStore store(program.toStdString(), "Misc");
        QVERIFY(store.ReadString("OpenFixed").has_value());
    }

    // A failed run: the error box with the result text first and the reason
    // under it, the same reason the log (and the console) gives.
    void FailureBoxSaysWhy_data() {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QString>("content");  // "random", "empty"
        QTest::addColumn<bool>("missingFolder");
        QTest::addColumn<QString>("reason");
        QTest::newRow("zip, no entry") << "FVN"
                                       << "random" << false << "No ZIP entry could be recovered from the file.";
        QTest::newRow("tar, no header") << "MWN"
                                        << "random" << false << "No TAR header found.";
        QTest::newRow("tar, empty") << "MWN"
                                    << "empty" << false << "The file is empty.";
        QTest::newRow("zip, no folder") << "FVN"
                                        << "random" << true << "The destination folder '%1' does not exist.";
    }
    void FailureBoxSaysWhy() {
        QFETCH(QString, program);
        QFETCH(QString, content);
        QFETCH(bool, missingFolder);
        QFETCH(QString, reason);
        TempDir dir;
        const std::string source = dir / (program == "FVN" ? "bad.zip" : "bad.tar");
        qm::test::WriteBytes(source, content == "empty" ? std::vector<uint8_t>() : qm::test::RandomBytes(50000, 29));
        Window w(ProfileNamed(program), dir.Path());
        w.Find<QCheckBox>("chkOpenFixed")->setChecked(false);
        w.Find<QLineEdit>("txtSrcFile")->setText(QString::fromStdString(source));
        if (missingFolder) {
            w.Find<QLineEdit>("txtDstFile")->setText(QString::fromStdString(dir / "gone/out.zip"));
            reason = reason.arg(QString::fromStdString(dir / "gone"));
        }
        QList<QMessageBox::Icon> icons;
        ModalAnswerer answerer([&icons](QWidget* modal) {
            if (auto* box = qobject_cast<QMessageBox*>(modal)) icons << box->icon();
            return false;  // answered as usual
        });
        QTest::mouseClick(w.Find<QPushButton>("btnRepair"), Qt::LeftButton);
        const QString result = QString("Fail to repair file '%1'!").arg(source.c_str());
        QCOMPARE(answerer.seen, QStringList({"Error: " + result + "\n\n" + reason}));
        QCOMPARE(icons, QList<QMessageBox::Icon>({QMessageBox::Critical}));
        const QStringList log = w.Log().split('\n');
        QCOMPARE(log.last(), result);
        QVERIFY2(log.contains(reason), qPrintable(w.Log()));
    }

    // Opened from the file manager (the desktop entries' switch): the
    // archive fills the source field and waits; nothing is repaired and the
    // stored options stay byte for byte as they were.
    // Started from the desktop's menu (the switch alone), the window opens
    // empty, with no box.
    void DesktopStartOnlyLoadsTheArchive_data() {
        QTest::addColumn<QString>("program");
        QTest::addColumn<bool>("withFile");
        QTest::newRow("FVN, a file") << "FVN" << true;
        QTest::newRow("MWN, a file") << "MWN" << true;
        QTest::newRow("FVN, the menu") << "FVN" << false;
    }
    void DesktopStartOnlyLoadsTheArchive() {
        QFETCH(QString, program);
        QFETCH(bool, withFile);
        TempDir dir;
        qm::test::ScopedEnv env("XDG_CONFIG_HOME", dir.Path());
        const std::string source = program == "FVN" ? dir / "x.zip" : MakeDamagedTar(dir);
        if (program == "FVN") std::filesystem::copy_file(qm::test::SourceDir() + "/samples/damaged.zip", source);
        std::string storeFile;
        {
            qm::platform::OptionsStore store(program.toStdString(), "Misc");
            store.WriteString("OpenFixed", "1");
            QVERIFY(store.Commit());
            storeFile = store.FilePath();
        }
        const auto storedBefore = qm::test::ReadBytes(storeFile);
        const auto filesBefore = std::distance(std::filesystem::directory_iterator(dir.Path()), {});
        QStringList fields;
        QTimer closer;
        connect(&closer, &QTimer::timeout, [&] {
            for (QWidget* top : QApplication::topLevelWidgets()) {
                auto* form = qobject_cast<TMainForm*>(top);
                if (form == nullptr || !form->isVisible() || !fields.isEmpty()) continue;
                fields << form->findChild<QLineEdit*>("txtSrcFile")->text()
                       << form->findChild<QLineEdit*>("txtDstFile")->text()
                       << form->findChild<QPushButton*>("btnRepair")->text()
                       << (form->findChild<QCheckBox*>("chkOpenFixed")->isChecked() ? "open" : "no open");
                QTimer::singleShot(50, form, &QWidget::close);
            }
        });
        closer.start(10);
        ModalAnswerer answerer;
        const std::string exe = qm::test::BinDir() + "/" + program.toStdString();
        std::vector<std::string> args = {exe, qm::kOpenOnlySwitch};
        if (withFile) args.push_back(source);
        QCOMPARE(RunProgram(ProfileNamed(program), args), 0);
        QCOMPARE(answerer.seen, QStringList());
        const std::string fixed = qm::FixedFileName(source, ProfileNamed(program));
        if (withFile)
            QCOMPARE(fields, QStringList({QString::fromStdString(source), QString::fromStdString(fixed),
                                          "&Start Repair", "open"}));
        else
            QCOMPARE(fields, QStringList({"", "", "&Start Repair", "open"}));
        QVERIFY(!std::filesystem::exists(fixed));
        QCOMPARE(std::distance(std::filesystem::directory_iterator(dir.Path()), {}), filesBefore);
        QCOMPARE(qm::test::ReadBytes(storeFile), storedBefore);
    }

    // Opening the fixed file and the help page through the desktop's
    // opener: where the desktop has no program for it, a box says so; where
    // it opens, nothing is said.
    void DesktopOpenerFailureIsSaid_data() {
        QTest::addColumn<int>("openerStatus");
        QTest::addColumn<QString>("why");
        QTest::newRow("no program") << 3 << "no program is registered to open it";
        QTest::newRow("program failed") << 4 << "the program registered to open it failed";
        QTest::newRow("opened") << 0 << "";
    }
    void DesktopOpenerFailureIsSaid() {
        QFETCH(int, openerStatus);
        QFETCH(QString, why);
        TempDir dir;
        // The desktop's opener of this test: it notes what it was given.
        const std::string bin = dir / "bin";
        std::filesystem::create_directory(bin);
        qm::test::WriteText(bin + "/xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$1\" >> \"" + (dir / "opened") +
                                                   "\"\nexit " + std::to_string(openerStatus) + "\n");
        std::filesystem::permissions(bin + "/xdg-open", std::filesystem::perms::owner_all);
        qm::test::ScopedEnv path("PATH", bin + ":" + qgetenv("PATH").toStdString());
        qm::gui::InstallDesktopOpener();
        struct Uninstall {
            ~Uninstall() {
                for (const char* scheme : {"file", "http", "https", "mailto"})
                    QDesktopServices::unsetUrlHandler(scheme);
            }
        } uninstall;
        const std::string source = dir / "damaged.zip";
        std::filesystem::copy_file(qm::test::SourceDir() + "/samples/damaged.zip", source);
        Window w(qm::fvn::Profile(), dir.Path());
        w.Find<QCheckBox>("chkOpenFixed")->setChecked(true);
        w.Find<QLineEdit>("txtSrcFile")->setText(QString::fromStdString(source));
        const QString fixed = w.Find<QLineEdit>("txtDstFile")->text();
        ModalAnswerer answerer;
        const QString help = QString::fromStdString(qm::gui::HelpFilePath("FVN"));
        QStringList expected;
        QTest::mouseClick(w.Find<QPushButton>("btnRepair"), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(TextOf(dir / "opened"), fixed + "\n", 5000);
        if (openerStatus != 0) expected << QString("Error: Cannot open '%1': %2.").arg(fixed, why);
        QTRY_COMPARE_WITH_TIMEOUT(answerer.seen.mid(1), expected, 5000);
        QTest::mouseClick(w.Find<QPushButton>("btnHelp"), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(TextOf(dir / "opened"), fixed + "\n" + help + "\n", 5000);
        if (openerStatus != 0) expected << QString("Error: Cannot open '%1': %2.").arg(help, why);
        QTRY_COMPARE_WITH_TIMEOUT(answerer.seen.mid(1), expected, 5000);
        // A moment more: nothing else comes.
        QTest::qWait(3 * qm::gui::kShellOpenPollMs);
        QCOMPARE(answerer.seen.mid(1), expected);
        QVERIFY(answerer.seen[0].contains("has been repaired"));
    }

    // A batch in the window: a file that cannot be opened fails its row,
    // with its reason, and the batch goes on without a box; the end box
    // counts; Save Log afterwards saves every file's lines.
    void BatchGoesOnAndSavesEveryFilesLines() {
        TempDir dir;
        std::filesystem::copy_file(qm::test::SourceDir() + "/samples/damaged.zip", dir / "a.zip");
        std::filesystem::copy_file(qm::test::SourceDir() + "/samples/damaged.zip", dir / "c.zip");
        Window w(qm::fvn::Profile(), dir.Path());
        auto* batch = w.Find<qm::gui::TBatchPage>("tsBatch");
        for (const char* name : {"a.zip", "missing.zip", "c.zip"}) QVERIFY(batch->AddPath(dir / name));
        w.form->findChild<QTabWidget*>("pcMain")->setCurrentIndex(1);
        auto* list = w.Find<QTreeView>("FileList");
        const auto column = [list](int c) {
            QStringList out;
            for (int r = 0; r < list->model()->rowCount(); ++r) out << list->model()->index(r, c).data().toString();
            return out;
        };
        QCOMPARE(column(2), QStringList({"Waiting", "Waiting", "Waiting"}));
        {
            ModalAnswerer answerer;
            QTest::mouseClick(w.Find<QPushButton>("btnRepairFiles"), Qt::LeftButton);
            QCOMPARE(answerer.seen, QStringList({"Information: 2 file(s) repaired successfully\n1 file(s) failed"}));
        }
        QCOMPARE(column(2), QStringList({"Successful", "Failed", "Successful"}));
        const QString missing = QString::fromStdString(dir / "missing.zip");
        QVERIFY2(column(3)[1].startsWith("Cannot open file " + missing), qPrintable(column(3)[1]));
        QCOMPARE(column(3)[0], QString());
        for (const char* name : {"a_fixed.zip", "c_fixed.zip"}) {
            auto check = qm::test::RunCommand({"unzip", "-tq", dir / name}, "", 60);
            QVERIFY2(check.status == 0, check.output.c_str());
        }
        QCOMPARE(w.Log(), QString());  // the log box is cleared after a batch
        // Save Log: the lines of all three files.
        const std::string saved = dir / "batch.log";
        {
            ModalAnswerer answerer([&](QWidget* modal) {
                auto* dialog = qobject_cast<QFileDialog*>(modal);
                if (dialog == nullptr) return false;
                if (auto* info = dialog->findChild<QCheckBox*>("SystemInfoCheckBox")) info->setChecked(false);
                qm::test::FindNamed<QLineEdit>(dialog, "fileNameEdit")->setText(QString::fromStdString(saved));
                static_cast<QDialog*>(dialog)->accept();
                return true;
            });
            w.form->findChild<QTabWidget*>("pcMain")->setCurrentIndex(0);
            QTest::mouseClick(w.Find<QPushButton>("btnSaveLog"), Qt::LeftButton);
            QCOMPARE(answerer.stuck, QStringList());
        }
        const QString text = TextOf(saved);
        for (const char* name : {"a.zip", "c.zip"})
            QVERIFY2(text.contains(QString("File to be repaired: '%1'").arg((dir / name).c_str())), qPrintable(text));
        // The same lines as the console's batch saves, but for the times.
        const std::string consoleLog = dir / "console.log";
        auto console = qm::test::RunCommand({qm::test::BinDir() + "/fvn", "-q", "-y", "--batch", "--log", consoleLog,
                                             dir / "a.zip", dir / "missing.zip", dir / "c.zip"},
                                            "", 60);
        QCOMPARE(console.status, 1);
        const auto timeless = [](const QString& log) {
            QStringList lines = log.split("\r\n");
            lines.removeIf([](const QString& l) { return l.startsWith("Consumed time: "); });
            return lines;
        };
        QCOMPARE(timeless(text), timeless(TextOf(consoleLog)));
        QVERIFY(text.endsWith("\r\n"));
    }

    void OptionsLoadedAndSavedWithClickRules() {
        TempDir config;
        {
            qm::test::ScopedEnv env("XDG_CONFIG_HOME", config.Path());
            qm::platform::OptionsStore store("FVN", "Misc");
            store.WriteString("CrossRef", "0");
            store.WriteString("RepairGap", "1");
            store.WriteString("FVNStub", "0");
            store.WriteString("AddPadding", "0");
            store.WriteString("BufSize", "2048");
            QVERIFY(store.Commit());
        }
        {
            Window w(qm::fvn::Profile(), config.Path());
            auto* crossRef = w.Find<QCheckBox>("chkCrossRef");
            auto* gap = w.Find<QCheckBox>("chkRepairGap");
            auto* sfx = w.Find<QCheckBox>("chkSFX");
            auto* padding = w.Find<QCheckBox>("chkPadding");
            QVERIFY(!crossRef->isChecked());
            QVERIFY(!gap->isChecked() && !gap->isEnabled());
            QVERIFY(!sfx->isChecked());
            QVERIFY(!padding->isChecked() && padding->isEnabled());
            QVERIFY(!w.Find<QCheckBox>("chkText")->isChecked());
            QCOMPARE(w.Find<QSpinBox>("udBufSize")->value(), 2048);
            // The click rules on the real boxes.
            w.form->findChild<QTabWidget*>("pcMain")->setCurrentIndex(2);
            QTest::mouseClick(crossRef, Qt::LeftButton, {}, QPoint(4, crossRef->height() / 2));
            QVERIFY(crossRef->isChecked());
            QVERIFY(gap->isEnabled() && !gap->isChecked());
            gap->click();
            QVERIFY(gap->isChecked());
            sfx->click();
            QVERIFY(sfx->isChecked());
            QVERIFY(!padding->isChecked() && !padding->isEnabled());
            crossRef->click();
            QVERIFY(!gap->isChecked() && !gap->isEnabled());
            crossRef->click();
            gap->click();
            w.Find<QCheckBox>("chkText")->click();
            // The folder is kept as it was stored, and the field says it is unused.
            QVERIFY(w.Find<QLineEdit>("txtTempDir")->toolTip().contains("not used"));
            w.Find<QLineEdit>("txtTempDir")->setText("/var/tmp/q/");
            w.Find<QSpinBox>("udBufSize")->setValue(99999);  // held at the limit
            QCOMPARE(w.Find<QSpinBox>("udBufSize")->value(), 32767);
            const qm::TSetting now = w.form->CurrentSetting();
            QVERIFY(now.CrossRef && now.RepairGap && now.FVNStub && !now.AddPadding && now.ChkText);
        }
        // Saved at exit: a new window under the same name starts with them.
        qm::test::ScopedEnv env("XDG_CONFIG_HOME", config.Path());
        qm::platform::OptionsStore store("FVN", "Misc");
        QCOMPARE(store.ReadString("RepairGap").value_or("?"), std::string("1"));
        QCOMPARE(store.ReadString("FVNStub").value_or("?"), std::string("1"));
        QCOMPARE(store.ReadString("ChkText").value_or("?"), std::string("1"));
        QCOMPARE(store.ReadString("TempDir").value_or("?"), std::string("/var/tmp/q/"));
        QCOMPARE(store.ReadString("BufSize").value_or("?"), std::string("32767"));  // a string stays a string
        Window again(qm::fvn::Profile(), config.Path());
        QVERIFY(again.Find<QCheckBox>("chkRepairGap")->isChecked());
        QCOMPARE(again.Find<QLineEdit>("txtTempDir")->text(), QString("/var/tmp/q/"));
    }

    void OptionsPageShowsProgramsBoxes_data() {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QStringList>("shown");
        QTest::addColumn<bool>("openFixed");
        QTest::newRow("FVN") << "FVN" << QStringList{"chkSFX",          "chkPadding",   "chkSize",
                                                     "chkScanBackward", "chkCRC32",     "chkCrossRef",
                                                     "chkRepairGap",    "chkOpenFixed", "chkText"}
                             << true;
        QTest::newRow("MWN") << "MWN" << QStringList{"chkOpenFixed", "chkPosix", "chkPlainTar"} << false;
    }
    void OptionsPageShowsProgramsBoxes() {
        QFETCH(QString, program);
        QFETCH(QStringList, shown);
        QFETCH(bool, openFixed);
        TempDir config;
        Window w(ProfileNamed(program), config.Path());
        const QStringList visible = w.VisibleOptionBoxes();
        QCOMPARE(visible, shown);
        QCOMPARE(w.Find<QCheckBox>("chkOpenFixed")->isChecked(), openFixed);
        QCOMPARE(w.Find<QCheckBox>("chkOpenFixed")->text().remove('&'),
                 QString("Open or Run the fixed file when finished"));
        // The gauge and the animation only on the two run pages.
        QVERIFY(!w.Find<QWidget>("Animate")->isVisible() && !w.Find<QWidget>("Panel2")->isVisible());
        w.form->findChild<QTabWidget*>("pcMain")->setCurrentIndex(1);
        QVERIFY(w.Find<QWidget>("Animate")->isVisible() && w.Find<QWidget>("Panel2")->isVisible());
    }

    void SaveDialogDefaultExtensionFollowsFilter() {
        TempDir dir;
        Window w(qm::fvn::Profile(), dir.Path());
        const QStringList suffixes = w.PickSecondSaveType(dir / "out");
        // These are the dialog's default extensions in turn, first "zip" and then "exe" for the
        // second type. The name is given as "out" without an extension, so the ".exe" below comes
        // from the dialog.
        QCOMPARE(suffixes, QStringList({"zip", "exe"}));
        QCOMPARE(w.Find<QLineEdit>("txtDstFile")->text(), QString::fromStdString(dir / "out.exe"));
        // The index counts from 1, so the second type is 2.
        QCOMPARE(w.form->CurrentSetting().SaveFilterIndex, 2);
    }

    // With a dialog history that names deleted folders and a field that
    // names a file in one of them, "..." opens the dialog in the nearest
    // folder that exists: the name typed there is found, and the last folder
    // the dialog keeps is one that exists. A dialog opened in the deleted
    // folder refuses the name (the open dialog) or puts the file there.
    void DialogsStartInAFolderThatExists_data() {
        QTest::addColumn<QByteArray>("button");
        QTest::addColumn<QByteArray>("field");
        QTest::addColumn<QString>("name");
        QTest::newRow("open") << QByteArray("btnSrcMore") << QByteArray("txtSrcFile") << "new.zip";
        QTest::newRow("save") << QByteArray("btnDstMore") << QByteArray("txtDstFile") << "out.zip";
    }
    void DialogsStartInAFolderThatExists() {
        QFETCH(QByteArray, button);
        QFETCH(QByteArray, field);
        QFETCH(QString, name);
        TempDir dir;
        const std::string config = dir / "config";
        std::filesystem::create_directory(config);
        qm::test::StaleDialogHistory history(config, dir / "gone");
        std::filesystem::copy_file(qm::test::SourceDir() + "/samples/damaged.zip", dir / "new.zip");
        Window w(qm::fvn::Profile(), config);
        w.Find<QLineEdit>(field.constData())->setText(QString::fromStdString(dir / "gone/old.zip"));
        QString opened;
        ModalAnswerer answerer([&](QWidget* modal) {
            auto* dialog = qobject_cast<QFileDialog*>(modal);
            if (dialog == nullptr) return false;
            // Once; a dialog that refused the name stays open.
            if (!opened.isEmpty()) return true;
            opened = dialog->directory().absolutePath();
            qm::test::FindNamed<QLineEdit>(dialog, "fileNameEdit")->setText(name);
            static_cast<QDialog*>(dialog)->accept();
            return true;
        });
        QTest::mouseClick(w.Find<QPushButton>(button.constData()), Qt::LeftButton);
        QCOMPARE(answerer.stuck, QStringList());
        QCOMPARE(opened, QString::fromStdString(dir.Path()));
        QCOMPARE(w.Find<QLineEdit>(field.constData())->text(), QString::fromStdString(dir / name.toStdString()));
        QCOMPARE(history.LastVisited(), QString::fromStdString(dir.Path()));
    }

    // The program start as the executables run it: /E ends the program once
    // the result is answered, and a run without /O leaves the option off
    // at the next start.
    void ProgramStartWithCommandLine() {
        TempDir dir;
        qm::test::ScopedEnv env("XDG_CONFIG_HOME", dir.Path());
        const std::string source = dir / "damaged.zip";
        std::filesystem::copy_file(qm::test::SourceDir() + "/samples/damaged.zip", source);
        const std::string exe = qm::test::BinDir() + "/FVN";
        {
            ModalAnswerer answerer;
            std::vector<std::string> args = {exe, source, "/e"};
            QCOMPARE(RunProgram(qm::fvn::Profile(), args), 0);
            QCOMPARE(answerer.seen.size(), 1);
            QVERIFY(answerer.seen[0].contains("has been repaired"));
        }
        QVERIFY(std::filesystem::exists(dir / "damaged_fixed.zip"));
        qm::platform::OptionsStore store("FVN", "Misc");
        QCOMPARE(store.ReadString("OpenFixed").value_or("?"), std::string("0"));
        // Next start: a missing source gives the error box, the window stays
        // open with the option still off.
        bool openFixedShown = true;
        QStringList seen;
        {
            ModalAnswerer answerer;
            QTimer closer;
            connect(&closer, &QTimer::timeout, [&] {
                if (answerer.seen.isEmpty() || QApplication::activeModalWidget() != nullptr) return;
                for (QWidget* top : QApplication::topLevelWidgets()) {
                    if (auto* form = qobject_cast<TMainForm*>(top); form && form->isVisible()) {
                        openFixedShown = form->findChild<QCheckBox*>("chkOpenFixed")->isChecked();
                        form->close();
                    }
                }
            });
            closer.start(20);
            std::vector<std::string> args = {exe, "-o", dir / "missing.zip"};
            QCOMPARE(RunProgram(qm::fvn::Profile(), args), 0);
            seen = answerer.seen;
        }
        QCOMPARE(seen, QStringList({QString("Error: Cannot open file %1").arg((dir / "missing.zip").c_str())}));
        QVERIFY(!openFixedShown);
    }
};

// QTEST_MAIN creates the application object, so both RunWindowProgram calls run inside a process
// that already has one.
QTEST_MAIN(MainWindowTest)
#include "main_window_test.moc"
