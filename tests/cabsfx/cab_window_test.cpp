// The cabinet self-extractor's window, linked directly with the real
// extraction on self-extracting files made of the built stub, a cabinet
// made by gcab and the trailer; driven offscreen: the folder typed and
// Extract clicked, the overwrite question, the error on a file without a
// cabinet, and Close during an extraction.
#include "cabsfx/cab_window.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QtTest>
#include <filesystem>
#include <memory>

#include "cabsfx/window_extract.h"
#include "tests/gui/modal_driver.h"
#include "tests/support/test_support.h"

using qm::test::ModalDriver;
using qm::test::ReadBytes;
using qm::test::TempDir;
using qm::test::WriteText;

namespace {

// Goes through a string so that QCOMPARE can compare whole contents with ==.
std::string ReadText(const std::string& path) {
    auto bytes = ReadBytes(path);
    return std::string(bytes.begin(), bytes.end());
}

// The built stub, then cabinet (may be empty), then the trailer: the
// complement of the whole length.
void MakeSelfExtractor(const std::string& cabinet, const std::string& exe) {
    auto bytes = ReadBytes(qm::test::BinDir() + "/cabsfx");
    // An empty path skips this step, so the trailer still fits the file's length and the missing
    // cabinet is the one thing wrong with it.
    if (!cabinet.empty()) {
        auto cab = ReadBytes(cabinet);
        bytes.insert(bytes.end(), cab.begin(), cab.end());
    }
    // The length includes the four trailer bytes themselves: 50000 bytes of stub and 1000 of
    // cabinet would store the complement of 51004. The loop below writes it low byte first,
    // whatever the machine's byte order.
    const uint32_t trailer = ~static_cast<uint32_t>(bytes.size() + 4);
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(trailer >> (8 * i)));
    qm::test::WriteBytes(exe, bytes);
}

// Files f10.txt .. f<10+count-1>.txt under src/, in a compressed cabinet
// made by gcab, made into setup.exe; the names in cabinet order.
std::vector<std::string> MakeSetup(const TempDir& dir, int count) {
    std::filesystem::create_directories(dir / "src");
    std::vector<std::string> argv{"gcab", "-c", "-z", dir / "files.cab"}, names;
    for (int i = 0; i < count; ++i) {
        // Counting from 10 keeps the names two digits wide: 20 files run from f10.txt to f29.txt.
        names.push_back("f" + std::to_string(10 + i) + ".txt");
        WriteText(dir / "src/" + names.back(), qm::test::TextLines(200, static_cast<uint32_t>(i)));
        argv.push_back(names.back());
    }
    // gcab runs inside src, so the bare names collected above are found there and are the names
    // that extraction later creates.
    auto run = qm::test::RunCommand(argv, dir / "src", 60);
    // QVERIFY needs a function that returns void, and this one returns the names, so a failure is
    // only logged here.
    if (run.status != 0) qWarning("gcab failed: %s", run.output.c_str());
    MakeSelfExtractor(dir / "files.cab", dir / "setup.exe");
    return names;
}

// The extraction callback handed to the window. The context is the Session's exe string, so it
// must point to a std::string that outlives the form, and ui must not be null because it is
// dereferenced. The int flag becomes a bool; the result and message pass through unchanged.
int HostExtract(void* context, const char* folder, int overwrite, qm::cabsfx::TCabSfxUi* ui, std::string* message) {
    return qm::cabsfx::ExtractForWindow(*static_cast<std::string*>(context), folder, overwrite != 0, *ui, message);
}

// One window with the folder and file it works on. The order of the members matters: exe is built
// from dir, and host holds the address of exe. Destruction runs backwards, so the form goes first
// and the folder last. A copied or moved Session would leave host pointing at the old exe.
struct Session {
    TempDir dir;
    std::string exe = dir / "setup.exe";
    // The file name shows up in the window title and the folder as the first text of txtFolder;
    // extractIntoTypedFolder checks both. The address of exe is the context that HostExtract casts
    // back.
    QmCabSfxWindowHost host{sizeof(QmCabSfxWindowHost), "setup.exe", "/start/folder", 0, HostExtract, &exe, nullptr};
    std::unique_ptr<qm::cabsfx::TCabMainForm> form;

    void Open() {
        form = std::make_unique<qm::cabsfx::TCabMainForm>(host);
        form->show();
    }
    template <class T>
    T* Find(const char* name) {
        return qm::test::FindNamed<T>(form.get(), name);
    }
    // Works the form as a user would. Callers check the outcome as soon as this returns, so the
    // answers to its message boxes must be queued on a ModalDriver beforehand.
    void Extract(const std::string& folder, bool overwrite) {
        auto* edit = Find<QLineEdit>("txtFolder");
        // The field starts out with the host's folder; without clearing it the typed path would be
        // mixed with that text.
        edit->clear();
        QTest::keyClicks(edit, QString::fromStdString(folder));
        Find<QCheckBox>("chkOverwrite")->setChecked(overwrite);
        QTest::mouseClick(Find<QPushButton>("btnExtract"), Qt::LeftButton);
    }
    // Both signs of a running extraction must be gone: the disabled button and the override
    // cursor.
    bool Idle() { return Find<QPushButton>("btnExtract")->isEnabled() && QApplication::overrideCursor() == nullptr; }
};

}  // namespace

class CabWindowTest : public QObject {
    Q_OBJECT
private slots:
    void extractIntoTypedFolder();
    void noCabinetShowsError();
    void overwriteQuestion_data();
    void overwriteQuestion();
    void closeDuringExtraction_data();
    void closeDuringExtraction();
};

void CabWindowTest::extractIntoTypedFolder() {
    Session s;
    const auto names = MakeSetup(s.dir, 3);
    s.Open();
    QCOMPARE(s.form->windowTitle(), QString("DMW Self-Extractor - setup.exe"));
    QCOMPARE(s.Find<QLineEdit>("txtFolder")->text(), QString("/start/folder"));
    QVERIFY(!s.Find<QCheckBox>("chkOverwrite")->isChecked());
    ModalDriver driver;
    driver.Answer(QMessageBox::Ok);
    // Neither out nor out/new exists yet, so the extraction has to create both levels.
    s.Extract(s.dir / "out/new", false);
    QVERIFY(driver.Done());
    QCOMPARE(driver.Boxes(), QStringList{"DMW Self-Extractor: 3 file(s) extracted successfully"});
    for (const auto& name : names) QCOMPARE(ReadText(s.dir / "out/new/" + name), ReadText(s.dir / "src/" + name));
    QVERIFY(s.Idle());
}

void CabWindowTest::noCabinetShowsError() {
    Session s;
    MakeSelfExtractor("", s.exe);
    s.Open();
    ModalDriver driver;
    driver.Answer(QMessageBox::Ok);
    s.Extract(s.dir / "out", true);
    QVERIFY(driver.Done());
    QCOMPARE(driver.Boxes().size(), 1);
    // Only the caption and the closing full stop are fixed here, so the wording of the error may
    // change without breaking the test.
    QVERIFY2(driver.Boxes().front().startsWith("DMW Self-Extractor: ") && driver.Boxes().front().endsWith("."),
             qPrintable(driver.Boxes().front()));
    QVERIFY(!driver.Boxes().front().contains("extracted successfully"));
    // The target folder may or may not have been made by the time the error is found, but no file
    // may be in it.
    QVERIFY(!std::filesystem::exists(s.dir / "out") || std::filesystem::is_empty(s.dir / "out"));
    QVERIFY(s.Idle());
}

// Every target exists; the answers in turn decide which files are
// replaced. The close box keeps the file here (nothing is overwritten
// unasked).
void CabWindowTest::overwriteQuestion_data() {
    QTest::addColumn<QStringList>("answers");  // btnAnswer0..3 or "close"
    QTest::addColumn<QString>("replaced");     // per file: 1 replaced, 0 kept
    QTest::addColumn<bool>("checked");
    QTest::newRow("No to All") << QStringList{"btnAnswer2"} << "000" << false;
    QTest::newRow("Yes to All") << QStringList{"btnAnswer3"} << "111" << false;
    QTest::newRow("Yes, No, Yes") << QStringList{"btnAnswer0", "btnAnswer1", "btnAnswer0"} << "101" << false;
    // Closing the first question keeps file one; Yes to All on the second covers files two and
    // three, hence 011.
    QTest::newRow("close box, Yes to All") << QStringList{"close", "btnAnswer3"} << "011" << false;
    QTest::newRow("checked: no question") << QStringList{} << "111" << true;
}

void CabWindowTest::overwriteQuestion() {
    QFETCH(QStringList, answers);
    QFETCH(QString, replaced);
    QFETCH(bool, checked);
    Session s;
    const auto names = MakeSetup(s.dir, 3);
    std::filesystem::create_directories(s.dir / "out");
    for (const auto& name : names) WriteText(s.dir / "out/" + name, "old\n");
    s.Open();
    ModalDriver driver;
    for (const QString& answer : answers) {
        if (answer == "close")
            driver.Then([](QWidget* w) {
                if (qobject_cast<QMessageBox*>(w) == nullptr) return false;
                w->close();
                return true;
            });
        else
            driver.Answer(answer);
    }
    // Queued last because the summary box follows all the questions.
    driver.Answer(QMessageBox::Ok);
    s.Extract(s.dir / "out", checked);
    QVERIFY(driver.Done());
    QVERIFY(!driver.TimedOut());
    // Boxes dismissed by the close step are not in Boxes(), so they are subtracted; the 1 is the
    // summary. Yes, No, Yes gives 3 - 0 + 1 = 4, and close, Yes to All gives 2 - 1 + 1 = 2.
    QCOMPARE(driver.Boxes().size(), answers.size() - answers.count("close") + 1);
    QVERIFY2(driver.Boxes().back() ==
                 QString("DMW Self-Extractor: %1 file(s) extracted successfully").arg(replaced.count('1')),
             qPrintable(driver.Boxes().back()));
    for (int i = 0; i < 3; ++i) {
        // The target held "old" before, so being equal to the source shows that the file was
        // replaced.
        const bool isNew = ReadText(s.dir / "out/" + names[size_t(i)]) == ReadText(s.dir / "src/" + names[size_t(i)]);
        QVERIFY2(isNew == (replaced[i] == '1'), names[size_t(i)].c_str());
    }
    QVERIFY(s.Idle());
}

// Close during an extraction asks; No goes on to the end, Yes stops it
// (the files not reached are listed as stopped) and lets the program end.
void CabWindowTest::closeDuringExtraction_data() {
    QTest::addColumn<bool>("stop");
    QTest::newRow("No") << false;
    QTest::newRow("Yes") << true;
}

void CabWindowTest::closeDuringExtraction() {
    QFETCH(bool, stop);
    Session s;
    // Many files give the timer below a chance to fire while the extraction is still under way.
    const auto names = MakeSetup(s.dir, 20);
    s.Open();
    QSignalSpy finished(s.form.get(), &qm::cabsfx::TCabMainForm::Finished);
    QTimer closer;
    // With interval 0 the timer fires whenever events are processed, including those processed
    // during the extraction.
    closer.setInterval(0);
    connect(&closer, &QTimer::timeout, [&] {
        // The timer starts before Extract is clicked; a button that is still enabled means there
        // is nothing to interrupt yet, so wait for the next tick.
        if (s.Find<QPushButton>("btnExtract")->isEnabled()) return;
        // Must come before the click: the question it opens runs its own event loop, where a live
        // timer would click Close again.
        closer.stop();
        QTest::mouseClick(s.Find<QPushButton>("btnClose"), Qt::LeftButton);
    });
    closer.start();
    ModalDriver driver;
    // The first answer is for the stop question, the second for the summary, which appears in both
    // cases.
    driver.Answer(stop ? QMessageBox::Yes : QMessageBox::No).Answer(QMessageBox::Ok);
    s.Extract(s.dir / "out", true);
    QVERIFY(driver.Done());
    QCOMPARE(driver.Boxes().size(), 2);
    QCOMPARE(driver.Boxes()[0], QString("DMW Self-Extractor: Stop extracting?"));
    int written = 0;
    for (const auto& name : names) written += std::filesystem::exists(s.dir / "out/" + name);
    if (stop) {
        // How many files were finished depends on timing, so only an upper bound is checked.
        QVERIFY2(written < 20, qPrintable(driver.Boxes()[1]));
        QVERIFY(driver.Boxes()[1].contains("stopped by the user"));
    } else {
        QCOMPARE(written, 20);
        QCOMPARE(driver.Boxes()[1], QString("DMW Self-Extractor: 20 file(s) extracted successfully"));
    }
    // Finished is what lets the program end: sent once after Yes, with the window hidden, and not
    // at all after No, where the window stays open.
    QCOMPARE(finished.count(), stop ? 1 : 0);
    QCOMPARE(s.form->isVisible(), !stop);
    QVERIFY(s.Idle());
}

// Supplies main with the QApplication that widgets need. The moc include below is required because
// the Q_OBJECT class is defined in this source file.
QTEST_MAIN(CabWindowTest)
#include "cab_window_test.moc"
