// The CAB program's window: a damaged cabinet repaired through it, its
// options page with the one box it shows, and its save dialog offering a
// self-extracting cabinet. A program of its own, since the TAR and CAB
// engine libraries both export the entry RepairArchive and one process
// holds only one of them.
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>
#include <QtTest>
#include <algorithm>
#include <cstdint>
#include <filesystem>

#include "programs/DMW/dmw_profile.h"
#include "tests/gui/window_test_support.h"
#include "tests/support/test_support.h"

using qm::test::ModalAnswerer;
using qm::test::TempDir;
using qm::test::Window;

namespace {

// A cabinet made by gcab -z with junk in front and its first header bytes
// lost, as a damaged download has it; its three files stay in dir/cabin.
std::string MakeDamagedCab(const TempDir& dir) {
    const std::string folder = dir / "cabin";
    std::filesystem::create_directories(folder);
    for (int i = 0; i < 3; ++i)
        qm::test::WriteText(folder + "/doc" + std::to_string(i) + ".txt",
                            qm::test::TextLines(200 + static_cast<size_t>(i) * 50, static_cast<uint32_t>(i + 7)));
    auto r = qm::test::RunCommand({"gcab", "-c", "-z", dir / "ok.cab", "doc0.txt", "doc1.txt", "doc2.txt"}, folder, 60);
    if (r.status != 0) qFatal("gcab failed: %s", r.output.c_str());
    auto cab = qm::test::ReadBytes(dir / "ok.cab");
    std::fill(cab.begin(), cab.begin() + 8, 0);
    auto bytes = qm::test::RandomBytes(1500, 3);
    bytes.insert(bytes.end(), cab.begin(), cab.end());
    const std::string damaged = dir / "damaged.cab";
    qm::test::WriteBytes(damaged, bytes);
    return damaged;
}

}  // namespace

class CabWindowTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs); }

    // The repair runs through the window: the log holds the job's frame
    // around the engine's lines, the result window is shown, and the fixed
    // cabinet gives back every file byte for byte.
    void RepairsADamagedCabinet() {
        TempDir dir;
        const std::string source = MakeDamagedCab(dir);
        Window w(qm::dmw::Profile(), dir.Path());
        w.Find<QCheckBox>("chkOpenFixed")->setChecked(false);
        w.Find<QLineEdit>("txtSrcFile")->setText(QString::fromStdString(source));
        const QString fixed = w.Find<QLineEdit>("txtDstFile")->text();
        QCOMPARE(fixed, QString::fromStdString(dir / "damaged_fixed.cab"));
        {
            ModalAnswerer answerer;
            QTest::mouseClick(w.Find<QPushButton>("btnRepair"), Qt::LeftButton);
            QCOMPARE(answerer.seen.size(), 1);
            QVERIFY2(answerer.seen[0].contains(QString("File '%1' has been repaired.").arg(source.c_str())),
                     qPrintable(answerer.seen[0]));
        }
        const QString log = w.Log();
        for (const char* line : {"Start repair process ...", "Repair process completes."})
            QVERIFY2(log.contains(line), qPrintable(log));
        QVERIFY2(log.endsWith(QString("File '%1' has been repaired.").arg(source.c_str())), qPrintable(log));
        std::filesystem::create_directories(dir / "out");
        auto x = qm::test::RunCommand({"bash", "-c", "ulimit -f 65536; cabextract -q -d out damaged_fixed.cab"},
                                      dir.Path(), 60);
        QVERIFY2(x.status == 0, x.output.c_str());
        for (const char* name : {"doc0.txt", "doc1.txt", "doc2.txt"})
            QVERIFY(qm::test::ReadBytes(dir / "out/" + name) == qm::test::ReadBytes(dir / "cabin/" + name));
    }

    // A part of a cabinet set with another part deleted: the window joins
    // the parts there as dmw does, and gives the same rows and result text
    // (medium2.bin has bytes in the deleted split-3 and is lost).
    void RepairsASetWithAPartMissing() {
        TempDir dir;
        std::filesystem::create_directories(dir / "set");
        for (const int i : {1, 2, 4, 5}) {
            const std::string name = "split-" + std::to_string(i) + ".cab";
            qm::test::WriteBytes(dir / ("set/" + name),
                                 qm::test::ReadBytes(qm::test::FixturesDir() + "/cab-cabextract/" + name));
        }
        const std::string source = dir / "set/split-1.cab";
        auto console = qm::test::RunCommand({qm::test::BinDir() + "/dmw", "-y", "--json", source, dir / "console.cab"},
                                            dir.Path(), 60);
        QCOMPARE(console.status, 3);
        const QJsonObject json = QJsonDocument::fromJson(QByteArray::fromStdString(console.output)).object();
        QList<QStringList> consoleRows;
        for (const QJsonValue row : json["report"].toObject()["rows"].toArray())
            consoleRows << row.toVariant().toStringList();

        Window w(qm::dmw::Profile(), dir.Path());
        w.Find<QCheckBox>("chkOpenFixed")->setChecked(false);
        w.Find<QLineEdit>("txtSrcFile")->setText(QString::fromStdString(source));
        {
            ModalAnswerer answerer;
            QTest::mouseClick(w.Find<QPushButton>("btnRepair"), Qt::LeftButton);
            QCOMPARE(answerer.seen.size(), 1);
            // The result window words the first line its own way; the
            // damage line is the console's.
            QVERIFY2(answerer.seen[0].contains(QString("File '%1' has been repaired.").arg(source.c_str())),
                     qPrintable(answerer.seen[0]));
            QVERIFY2(answerer.seen[0].endsWith("\n1 entry of the fixed file is damaged or incomplete: medium2.bin."),
                     qPrintable(answerer.seen[0]));
        }
        QCOMPARE(QString::fromStdString(w.form->FrontEnd().LastResultText()), json["resultText"].toString());
        QVERIFY(
            json["resultText"].toString().endsWith("1 entry of the fixed file is damaged or incomplete: medium2.bin."));
        QVERIFY2(w.Log().contains("Cabinet set: parts used: split-1.cab, split-2.cab, split-4.cab, split-5.cab; "
                                  "missing: Split-3.CAB."),
                 qPrintable(w.Log()));
        QList<QStringList> rows;
        for (const auto& row : w.form->FrontEnd().Report().rows) {
            QStringList cells;
            for (const std::string& cell : row.cells) cells << QString::fromStdString(cell);
            rows << cells;
        }
        QCOMPARE(rows, consoleRows);
        const QList<QStringList> expected = {
            {"1", "small1.bin", "2000", "Recoverable"},   {"2", "small2.bin", "8000", "Recoverable"},
            {"3", "medium1.bin", "40000", "Recoverable"}, {"4", "medium2.bin", "50000", "Not recoverable"},
            {"5", "small3.bin", "128", "Recoverable"},    {"6", "medium3.bin", "40000", "Recoverable"},
        };
        QCOMPARE(rows, expected);
        QCOMPARE(qm::test::ReadBytes(dir / "set/split-1_fixed.cab"), qm::test::ReadBytes(dir / "console.cab"));
    }

    // Stop while a long run searches (a cabinet followed by 16 GiB of sparse
    // zeros, which the search for further cabinets reads through): the run
    // ends at the engine's next poll, with the Stop's log and result, and
    // leaves no fixed cabinet.
    void StopEndsALongRun() {
        TempDir dir;
        const std::string source = MakeDamagedCab(dir);
        std::filesystem::resize_file(source, std::filesystem::file_size(source) + (uintmax_t{16} << 30));
        Window w(qm::dmw::Profile(), dir.Path());
        w.Find<QCheckBox>("chkOpenFixed")->setChecked(false);
        w.Find<QLineEdit>("txtSrcFile")->setText(QString::fromStdString(source));
        const std::string fixed = w.Find<QLineEdit>("txtDstFile")->text().toStdString();
        auto* repair = w.Find<QPushButton>("btnRepair");
        bool stopped = false;
        QTimer stopper;
        connect(&stopper, &QTimer::timeout, [&] {
            if (stopped || repair->text() != "&Stop Repair") return;
            stopped = true;
            QTest::mouseClick(repair, Qt::LeftButton);
        });
        stopper.start(5);
        ModalAnswerer answerer;
        QTest::mouseClick(repair, Qt::LeftButton);
        QVERIFY(stopped);
        QCOMPARE(repair->text(), QString("&Start Repair"));
        QCOMPARE(answerer.seen,
                 QStringList({"Information: User aborts the repair process\nNo fixed file was written."}));
        QVERIFY2(w.Log().contains("Stopped: no fixed cabinet is written."), qPrintable(w.Log().right(300)));
        QVERIFY(!std::filesystem::exists(fixed));
    }

    // The options page shows only the open-the-fixed-file box, on by default.
    // Its own source prompt's key (Alt+C) among the pages' keys: none is
    // shared, each acts at the first press, and the focus starts in the
    // source field.
    void MnemonicsAreUniqueAndAct() {
        TempDir config;
        Window w(qm::dmw::Profile(), config.Path());
        QVERIFY(qm::test::Activate(w.form.get()));
        QCOMPARE(QApplication::focusWidget(), w.Find<QWidget>("txtSrcFile"));
        w.Find<QLineEdit>("txtSrcFile")->setText("a.cab");
        const QStringList problems = qm::test::MnemonicProblemsOnEveryPage(w.form.get());
        QVERIFY2(problems.isEmpty(), qPrintable(problems.join("; ")));
    }

    void OptionsPageShowsOneBox() {
        TempDir config;
        Window w(qm::dmw::Profile(), config.Path());
        const QStringList visible = w.VisibleOptionBoxes();
        QCOMPARE(visible, QStringList{"chkOpenFixed"});
        QVERIFY(w.Find<QCheckBox>("chkOpenFixed")->isChecked());
    }

    // Choosing the save dialog's second type makes "exe" the default
    // extension, and the choice is kept as the save filter index.
    void SaveDialogSecondTypeProposesExe() {
        TempDir dir;
        Window w(qm::dmw::Profile(), dir.Path());
        const QStringList suffixes = w.PickSecondSaveType(dir / "out");
        QCOMPARE(suffixes, QStringList({"cab", "exe"}));
        QCOMPARE(w.Find<QLineEdit>("txtDstFile")->text(), QString::fromStdString(dir / "out.exe"));
        QCOMPARE(w.form->CurrentSetting().SaveFilterIndex, 2);
    }
};

QTEST_MAIN(CabWindowTest)
#include "cab_window_test.moc"
