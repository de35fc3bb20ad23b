// The CAB program's window: a damaged cabinet repaired through it, its
// options page with the one box it shows, and its save dialog offering a
// self-extracting cabinet. A program of its own, since the TAR and CAB
// engine libraries both export the entry RepairArchive and one process
// holds only one of them.
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QtTest>
#include <algorithm>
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
