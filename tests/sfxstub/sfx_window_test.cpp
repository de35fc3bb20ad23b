// The self-extractor's window, linked directly with the real extraction
// logic and driven offscreen on archives made by Info-ZIP zip: the folder
// typed and Unzip clicked, the overwrite and password questions answered,
// the end and error messages, Close during an extraction, the folder
// browser, the About box and the stored check box.
#include "sfxstub/sfx_window.h"

#include <QCheckBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QtTest>
#include <filesystem>
#include <memory>

#include "gui/main_window.h"
#include "sfxstub/sfx_extractor.h"
#include "sfxstub/sfx_store.h"
#include "tests/gui/modal_driver.h"
#include "tests/gui/window_test_support.h"
#include "tests/support/test_support.h"

using qm::sfx::PasswordAnswer;
using qm::test::ModalDriver;
using qm::test::ReadBytes;
using qm::test::TempDir;
using qm::test::WriteText;

namespace {

QString Q(const std::string& text) { return QString::fromStdString(text); }

std::string ReadText(const std::string& path) {
    auto bytes = ReadBytes(path);
    return std::string(bytes.begin(), bytes.end());
}

bool Exists(const std::string& path) { return std::filesystem::exists(path); }

// Info-ZIP zip run in folder; fails the test when it fails.
bool Zip(const std::string& folder, const std::vector<std::string>& args) {
    std::vector<std::string> argv{"zip", "-q", "-X"};
    argv.insert(argv.end(), args.begin(), args.end());
    auto run = qm::test::RunCommand(argv, folder, 60);
    if (run.status != 0) qWarning("zip failed: %s", run.output.c_str());
    return run.status == 0;
}

// A scratch folder with its own options store, and the window bound to the
// logic on `archive`.
struct Session {
    TempDir dir;
    qm::test::ScopedEnv config{"XDG_CONFIG_HOME", dir / "config"};
    std::unique_ptr<qm::sfx::TMainForm> form;
    std::unique_ptr<qm::sfx::TSelfExtractor> logic;

    void Open(const std::string& archive) {
        form = std::make_unique<qm::sfx::TMainForm>("setup.exe");
        logic = std::make_unique<qm::sfx::TSelfExtractor>(*form, archive, qm::sfx::SfxStorePath());
        form->Attach(logic.get());
        form->show();
    }
    template <class T>
    T* Find(const char* name) {
        return qm::test::FindNamed<T>(form.get(), name);
    }
    // Types the folder, sets the check box and clicks Unzip.
    void Unzip(const std::string& folder, bool overwrite) {
        auto* edit = Find<QLineEdit>("txtFolder");
        edit->clear();
        QTest::keyClicks(edit, Q(folder));
        Find<QCheckBox>("chkOverwrite")->setChecked(overwrite);
        QTest::mouseClick(Find<QPushButton>("btnUnzip"), Qt::LeftButton);
    }
    // The window is idle again: Unzip enabled, the cursor restored.
    bool Idle() { return Find<QPushButton>("btnUnzip")->isEnabled() && QApplication::overrideCursor() == nullptr; }
};

// Three text files under src/ (one in a sub folder), zipped into
// plain.zip.
std::string MakePlainArchive(const TempDir& dir) {
    std::filesystem::create_directories(dir / "src/docs");
    WriteText(dir / "src/a.txt", "alpha\n");
    WriteText(dir / "src/b.txt", qm::test::TextLines(500, 7));
    WriteText(dir / "src/docs/c.txt", "charlie\n");
    if (!Zip(dir / "src", {"../plain.zip", "a.txt", "b.txt", "docs/c.txt"})) return "";
    return dir / "plain.zip";
}

// Answers every password prompt with "wrong" and then Skip, and nothing
// else: tells whether an empty or a wrong password gets past an entry's
// one-byte check.
class TProbeUi final : public qm::sfx::TSfxUi {
public:
    std::string Folder() override { return folder; }
    void SetFolder(const std::string& f) override { folder = f; }
    bool OverwriteChecked() override { return true; }
    void SetOverwriteChecked(bool) override {}
    void SetBusy(bool) override {}
    void SetProgress(int) override {}
    qm::sfx::OverwriteAnswer AskOverwrite(const std::string&) override { return qm::sfx::OverwriteAnswer::No; }
    PasswordAnswer AskPassword(const qm::sfx::PasswordRequest&, bool*, std::string* password) override {
        skipNext_ = !skipNext_;
        if (skipNext_) *password = "wrong";
        return skipNext_ ? PasswordAnswer::Ok : PasswordAnswer::Skip;
    }
    bool AskYesNo(const std::string&, const std::string&) override { return true; }
    void ShowMessage(const std::string&, const std::string&) override {}
    void ShowError(const std::string&, const std::string&) override {}
    void ProcessMessages() override {}
    std::string folder;

private:
    bool skipNext_ = false;
};

// A.txt and b.txt encrypted with "secret", then c.txt plain. Info-ZIP's
// encryption header is random, and one time in 256 an empty or a wrong
// password passes its check byte (and then fails on the data): such an
// archive is made again, so that the prompts come as the tests expect.
std::string MakeEncryptedArchive(const TempDir& dir) {
    std::filesystem::create_directories(dir / "src");
    WriteText(dir / "src/a.txt", "alpha\n");
    WriteText(dir / "src/b.txt", "bravo\n");
    WriteText(dir / "src/c.txt", "charlie\n");
    for (int attempt = 0; attempt < 20; ++attempt) {
        std::filesystem::remove(dir / "enc.zip");
        if (!Zip(dir / "src", {"-P", "secret", "../enc.zip", "a.txt", "b.txt"})) return "";
        if (!Zip(dir / "src", {"../enc.zip", "c.txt"})) return "";
        TProbeUi probe;
        qm::sfx::TSelfExtractor logic(probe, dir / "enc.zip", "");
        logic.Start();
        probe.folder = dir / "probe";
        logic.Unzip();
        std::filesystem::remove_all(dir / "probe");
        const auto& out = logic.Outcomes();
        if (out.size() == 3 && out[0].result == qm::sfx::EntryResult::InvalidPassword &&
            out[1].result == qm::sfx::EntryResult::InvalidPassword)
            return dir / "enc.zip";
    }
    return "";
}

// Answers the password prompt: checks the mask state it opened with, sets
// the mask and the text, and leaves it as `answer` says. With `lines`, the
// prompt's entry line and its wrong-password line (when shown) are added.
ModalDriver::Step PasswordStep(PasswordAnswer answer, QString text, bool maskOut, QList<bool>* masksShown,
                               QStringList* lines = nullptr) {
    return [=](QWidget* w) {
        auto* form = qobject_cast<qm::sfx::TPwdForm*>(w);
        if (form == nullptr) return false;
        if (lines != nullptr) {
            QString seen = form->findChild<QLabel*>("labEntry")->text();
            if (auto* wrong = form->findChild<QLabel*>("labWrong"); wrong->isVisible()) seen += " | " + wrong->text();
            lines->append(seen);
        }
        auto* mask = form->findChild<QCheckBox*>("chkMask");
        auto* edit = form->findChild<QLineEdit*>("txtPwd");
        masksShown->append(mask->isChecked());
        if (edit->echoMode() != (mask->isChecked() ? QLineEdit::Password : QLineEdit::Normal))
            qFatal("the password's echo does not follow the mask box");
        mask->setChecked(maskOut);
        QTest::keyClicks(edit, text);
        switch (answer) {
            case PasswordAnswer::Ok: form->findChild<QPushButton*>("btnOK")->click(); break;
            case PasswordAnswer::Skip: QTest::keyClick(form, Qt::Key_Escape); break;
            case PasswordAnswer::SkipAll: form->findChild<QPushButton*>("btnSkipAll")->click(); break;
            case PasswordAnswer::Closed: form->close(); break;
        }
        return true;
    };
}

}  // namespace

class SfxWindowTest : public QObject {
    Q_OBJECT
private slots:
    void startUpAndControls_data();
    void startUpAndControls();
    void unzipIntoTypedFolder();
    void invalidArchiveShowsError();
    void overwriteQuestion_data();
    void overwriteQuestion();
    void passwordPrompt_data();
    void passwordPrompt();
    void passwordBoxNamesTheEntry();
    void mnemonicsAreUniqueAndAct();
    void closeDuringExtraction_data();
    void closeDuringExtraction();
    void browseForFolder_data();
    void browseForFolder();
    void aboutBox();
};

// The captions, the stored check box read at start-up and written on close.
void SfxWindowTest::startUpAndControls_data() {
    QTest::addColumn<QString>("stored");  // "" for none
    QTest::addColumn<bool>("checkedAtStart");
    QTest::addColumn<bool>("checkedAtClose");
    QTest::newRow("nothing stored") << "" << true << false;
    QTest::newRow("stored 0") << "0" << false << true;
    QTest::newRow("stored 1") << "1" << true << true;
}

void SfxWindowTest::startUpAndControls() {
    QFETCH(QString, stored);
    QFETCH(bool, checkedAtStart);
    QFETCH(bool, checkedAtClose);
    Session s;
    if (!stored.isEmpty()) QVERIFY(qm::sfx::StoreOverwriteSetting(qm::sfx::SfxStorePath(), stored == "1"));
    s.Open(s.dir / "none.zip");

    QCOMPARE(s.form->windowTitle(), QString("FVN Self-Extractor - setup.exe"));
    QCOMPARE(s.Find<QLabel>("labPrompt")->text(),
             QString("To unzip all files in setup.exe to the spcified folder press the Unzip button"));
    QVERIFY(s.Find<QLabel>("labPrompt")->wordWrap());
    auto* label1 = s.Find<QLabel>("Label1");
    QCOMPARE(label1->text(), QString("Unzip to &folder:"));
    QCOMPARE(label1->buddy(), s.Find<QLineEdit>("txtFolder"));
    QCOMPARE(s.Find<QLineEdit>("txtFolder")->text(), QDir::currentPath());
    QCOMPARE(s.Find<QPushButton>("btnMore")->text(), QString("..."));
    QCOMPARE(s.Find<QCheckBox>("chkOverwrite")->text(), QString("&Overwrite files without prompting"));
    QCOMPARE(s.Find<QPushButton>("btnUnzip")->text(), QString("&Unzip"));
    QVERIFY(s.Find<QPushButton>("btnUnzip")->isDefault());
    QCOMPARE(s.Find<QPushButton>("btnClose")->text(), QString("&Close"));
    QCOMPARE(s.Find<QPushButton>("btnAbout")->text(), QString("&About"));
    QCOMPARE(s.Find<QProgressBar>("AbMeter")->value(), 0);
    QCOMPARE(s.Find<QCheckBox>("chkOverwrite")->isChecked(), checkedAtStart);

    // Esc leaves the window open; Close while idle asks nothing, stores the
    // box and lets the program end.
    QSignalSpy finished(s.form.get(), &qm::sfx::TMainForm::Finished);
    QTest::keyClick(s.form.get(), Qt::Key_Escape);
    QVERIFY(s.form->isVisible());
    QCOMPARE(finished.count(), 0);
    s.Find<QCheckBox>("chkOverwrite")->setChecked(checkedAtClose);
    ModalDriver driver;
    QTest::mouseClick(s.Find<QPushButton>("btnClose"), Qt::LeftButton);
    QVERIFY(driver.Boxes().isEmpty());
    QCOMPARE(finished.count(), 1);
    QVERIFY(!s.form->isVisible());
    QCOMPARE(qm::sfx::LoadOverwriteSetting(qm::sfx::SfxStorePath()), checkedAtClose);
}

// A folder that does not exist yet is typed; Unzip makes it and every entry
// comes out, with the end message and the window idle again.
void SfxWindowTest::unzipIntoTypedFolder() {
    Session s;
    const std::string archive = MakePlainArchive(s.dir);
    QVERIFY(!archive.empty());
    s.Open(archive);
    ModalDriver driver;
    driver.Answer(QMessageBox::Ok);
    s.Unzip(s.dir / "out/new/deep", false);
    QVERIFY(driver.Done());
    QCOMPARE(driver.Boxes(), QStringList{"FVN Self-Extractor: 3 file(s) unzipped successfully"});
    for (const char* name : {"a.txt", "b.txt", "docs/c.txt"})
        QCOMPARE(ReadText(s.dir / "out/new/deep/" + name), ReadText(s.dir / "src/" + name));
    QVERIFY(s.Idle());
    QCOMPARE(s.Find<QProgressBar>("AbMeter")->value(), 0);  // 100 draws the bar empty
}

// A file without an archive: the error with its period, and the window
// usable again.
void SfxWindowTest::invalidArchiveShowsError() {
    Session s;
    WriteText(s.dir / "not.zip", std::string(3000, 'x'));
    s.Open(s.dir / "not.zip");
    ModalDriver driver;
    driver.Answer(QMessageBox::Ok);
    s.Unzip(s.dir / "out", true);
    QVERIFY(driver.Done());
    QCOMPARE(driver.Boxes(), QStringList{"FVN Self-Extractor: Invalid file - not a PKZip file."});
    QVERIFY(s.Idle());
}

// Every target exists with other content; the answers given in turn decide
// which files are replaced. "close" is the question's close box, which
// overwrites.
void SfxWindowTest::overwriteQuestion_data() {
    QTest::addColumn<QStringList>("answers");  // buttons btnAnswer0..3, "close" or "esc"
    QTest::addColumn<QString>("replaced");     // per file a.txt, b.txt, c.txt: 1 replaced, 0 kept
    QTest::addColumn<bool>("checked");         // overwrite without prompting
    QTest::newRow("No to All keeps all") << QStringList{"btnAnswer2"} << "000" << false;
    QTest::newRow("Yes to All replaces all") << QStringList{"btnAnswer3"} << "111" << false;
    QTest::newRow("No, Yes to All") << QStringList{"btnAnswer1", "btnAnswer3"} << "011" << false;
    QTest::newRow("Yes, No to All") << QStringList{"btnAnswer0", "btnAnswer2"} << "100" << false;
    QTest::newRow("close box, No, Yes") << QStringList{"close", "btnAnswer1", "btnAnswer0"} << "101" << false;
    QTest::newRow("Esc, Yes, Esc") << QStringList{"esc", "btnAnswer0", "esc"} << "010" << false;
    QTest::newRow("checked: no question") << QStringList{} << "111" << true;
}

void SfxWindowTest::overwriteQuestion() {
    QFETCH(QStringList, answers);
    QFETCH(QString, replaced);
    QFETCH(bool, checked);
    Session s;
    const std::string archive = MakePlainArchive(s.dir);
    QVERIFY(!archive.empty());
    const char* names[] = {"a.txt", "b.txt", "docs/c.txt"};
    std::filesystem::create_directories(s.dir / "out/docs");
    for (const char* name : names) WriteText(s.dir / "out/" + name, "old\n");
    s.Open(archive);

    // Asked twice in a row, so that the second Unzip shows the all-answers
    // do not carry over.
    for (int round = 0; round < 2; ++round) {
        for (const char* name : names) WriteText(s.dir / "out/" + name, "old\n");
        ModalDriver driver;
        for (const QString& answer : answers) {
            if (answer == "close" || answer == "esc")
                driver.Then([answer](QWidget* w) {
                    if (qobject_cast<QMessageBox*>(w) == nullptr) return false;
                    if (answer == "close")
                        w->close();
                    else
                        QTest::keyClick(w, Qt::Key_Escape);
                    return true;
                });
            else
                driver.Answer(answer);
        }
        driver.Answer(QMessageBox::Ok);
        s.Unzip(s.dir / "out", checked);
        QVERIFY(driver.Done());
        QVERIFY(!driver.TimedOut());
        // Close box and Esc are not recorded: every other answer and the end message are.
        QCOMPARE(driver.Boxes().size(), answers.size() - answers.count("close") - answers.count("esc") + 1);
        if (!answers.isEmpty() && answers.front().startsWith("btn"))
            QCOMPARE(driver.Boxes().front(),
                     QString("Confirm: File '%1' already exists, overwrite it?").arg(Q(s.dir / "out/a.txt")));
        QVERIFY2(driver.Boxes().back().startsWith(
                     QString("FVN Self-Extractor: %1 file(s) unzipped successfully").arg(replaced.count('1'))),
                 qPrintable(driver.Boxes().back()));
        for (int i = 0; i < 3; ++i) {
            const bool isNew = ReadText(s.dir / "out/" + names[i]) == ReadText(s.dir / "src/" + names[i]);
            QVERIFY2(isNew == (replaced[i] == '1'), names[i]);
        }
        QVERIFY(s.Idle());
    }
}

// An archive whose first two entries share the password "secret" and whose
// third is plain. Answers in turn; what came out, and the mask state each
// prompt opened with (the first masks; each next one shows what the
// previous was left with).
void SfxWindowTest::passwordPrompt_data() {
    QTest::addColumn<QList<int>>("answers");  // PasswordAnswer values
    QTest::addColumn<QStringList>("texts");   // typed passwords
    QTest::addColumn<QList<bool>>("masksOut");
    QTest::addColumn<QString>("extracted");  // per a, b, c: 1 written, 0 not
    QTest::addColumn<QList<bool>>("masksShown");
    constexpr int ok = int(PasswordAnswer::Ok), skip = int(PasswordAnswer::Skip),
                  skipAll = int(PasswordAnswer::SkipAll), closed = int(PasswordAnswer::Closed);
    QTest::newRow("wrong then right, asked once for both")
        << QList<int>{ok, ok} << QStringList{"wrong", "secret"} << QList<bool>{false, true} << "111"
        << QList<bool>{true, false};
    QTest::newRow("skip the first, right for the second")
        << QList<int>{skip, ok} << QStringList{"", "secret"} << QList<bool>{true, true} << "011"
        << QList<bool>{true, true};
    QTest::newRow("skip all") << QList<int>{skipAll} << QStringList{""} << QList<bool>{true} << "001"
                              << QList<bool>{true};
    QTest::newRow("close box asks again") << QList<int>{closed, ok} << QStringList{"typed", "secret"}
                                          << QList<bool>{true, true} << "111" << QList<bool>{true, true};
}

void SfxWindowTest::passwordPrompt() {
    QFETCH(QList<int>, answers);
    QFETCH(QStringList, texts);
    QFETCH(QList<bool>, masksOut);
    QFETCH(QString, extracted);
    QFETCH(QList<bool>, masksShown);
    Session s;
    const std::string archive = MakeEncryptedArchive(s.dir);
    QVERIFY(!archive.empty());
    s.Open(archive);
    QList<bool> shown;
    ModalDriver driver;
    for (int i = 0; i < answers.size(); ++i)
        driver.Then(PasswordStep(PasswordAnswer(answers[i]), texts[i], masksOut[i], &shown));
    driver.Answer(QMessageBox::Ok);
    s.Unzip(s.dir / "out", true);
    QVERIFY(driver.Done());
    QVERIFY(!driver.TimedOut());
    QCOMPARE(shown, masksShown);
    const char* names[] = {"a.txt", "b.txt", "c.txt"};
    int written = 0;
    for (int i = 0; i < 3; ++i) {
        const bool out = Exists(s.dir / "out/" + names[i]);
        QVERIFY2(out == (extracted[i] == '1'), names[i]);
        if (out) {
            QCOMPARE(ReadText(s.dir / "out/" + names[i]), ReadText(s.dir / "src/" + names[i]));
            ++written;
        }
    }
    QCOMPARE(driver.Boxes().size(), 1);
    QVERIFY2(
        driver.Boxes().front().startsWith(QString("FVN Self-Extractor: %1 file(s) unzipped successfully").arg(written)),
        qPrintable(driver.Boxes().front()));
}

// The prompt names the entry it asks for, and after a wrong password says
// so above the field; the right one opens the next entry without a prompt.
void SfxWindowTest::passwordBoxNamesTheEntry() {
    Session s;
    const std::string archive = MakeEncryptedArchive(s.dir);
    QVERIFY(!archive.empty());
    s.Open(archive);
    QList<bool> shown;
    QStringList lines;
    ModalDriver driver;
    driver.Then(PasswordStep(PasswordAnswer::Ok, "guess", true, &shown, &lines));
    driver.Then(PasswordStep(PasswordAnswer::Ok, "secret", true, &shown, &lines));
    driver.Answer(QMessageBox::Ok);
    s.Unzip(s.dir / "out", true);
    QVERIFY(driver.Done());
    QCOMPARE(lines,
             QStringList({"\"a.txt\" is encrypted.",
                          "\"a.txt\" is encrypted. | The password is wrong. Enter it again, or skip the file."}));
    QCOMPARE(ReadText(s.dir / "out/b.txt"), ReadText(s.dir / "src/b.txt"));
}

// The main window's and the password box's keys are their own and act at
// the first press.
void SfxWindowTest::mnemonicsAreUniqueAndAct() {
    Session s;
    s.Open(s.dir / "none.zip");
    QVERIFY(qm::test::Activate(s.form.get()));
    QStringList problems = qm::test::MnemonicProblems(s.form.get());
    qm::sfx::TPwdForm box({"a.txt", true}, true, nullptr);
    box.show();
    QVERIFY(qm::test::Activate(&box));
    problems += qm::test::MnemonicProblems(&box);
    QVERIFY2(problems.isEmpty(), qPrintable(problems.join("; ")));
}

// Close clicked while the directory is read (no question), or while the
// entries are written, answered No (the extraction goes on) or Yes (it
// stops before the next entry, the abort error shows, the program may end).
void SfxWindowTest::closeDuringExtraction_data() {
    QTest::addColumn<bool>("duringEntries");
    QTest::addColumn<QStringList>("answers");
    QTest::addColumn<QStringList>("boxes");
    QTest::addColumn<bool>("allWritten");
    QTest::addColumn<bool>("ends");
    QTest::newRow("entries, answered No") << true << QStringList{"No", "Ok"}
                                          << QStringList{"FVN Self-Extractor: Abort unzip operation?",
                                                         "FVN Self-Extractor: 20 file(s) unzipped successfully"}
                                          << true << false;
    QTest::newRow("entries, answered Yes")
        << true << QStringList{"Yes", "Ok"}
        << QStringList{"FVN Self-Extractor: Abort unzip operation?", "FVN Self-Extractor: Process aborted by user."}
        << false << true;
    QTest::newRow("directory being read")
        << false << QStringList{"Ok"} << QStringList{"FVN Self-Extractor: Process aborted by user."} << false << true;
}

void SfxWindowTest::closeDuringExtraction() {
    QFETCH(bool, duringEntries);
    QFETCH(QStringList, answers);
    QFETCH(QStringList, boxes);
    QFETCH(bool, allWritten);
    QFETCH(bool, ends);
    Session s;
    std::filesystem::create_directories(s.dir / "src");
    std::vector<std::string> args{"../many.zip"};
    for (int i = 0; i < 20; ++i) {
        const std::string name = "f" + std::to_string(10 + i) + ".txt";
        WriteText(s.dir / "src/" + name, qm::test::TextLines(50, static_cast<uint32_t>(i)));
        args.push_back(name);
    }
    QVERIFY(Zip(s.dir / "src", args));
    s.Open(s.dir / "many.zip");
    QSignalSpy finished(s.form.get(), &qm::sfx::TMainForm::Finished);

    // Close is clicked from the first pumped moment of the phase wanted.
    QTimer closer;
    closer.setInterval(0);
    connect(&closer, &QTimer::timeout, [&] {
        if (s.Find<QPushButton>("btnUnzip")->isEnabled() || s.logic->Unzipping() != duringEntries) return;
        closer.stop();
        QTest::mouseClick(s.Find<QPushButton>("btnClose"), Qt::LeftButton);
    });
    closer.start();
    ModalDriver driver;
    for (const QString& answer : answers)
        driver.Answer(answer == "Yes" ? QMessageBox::Yes : answer == "No" ? QMessageBox::No : QMessageBox::Ok);
    s.Unzip(s.dir / "out", true);
    QVERIFY(driver.Done());
    QCOMPARE(driver.Boxes(), boxes);
    int written = 0;
    for (int i = 0; i < 20; ++i) written += Exists(s.dir / "out/f" + std::to_string(10 + i) + ".txt");
    if (allWritten)
        QCOMPARE(written, 20);
    else
        QVERIFY2(written < 20, qPrintable(QString::number(written)));
    // Nothing half-written under a temporary name either.
    int leftovers = 0;
    if (Exists(s.dir / "out"))
        for (const auto& e : std::filesystem::directory_iterator(s.dir / "out"))
            leftovers += e.path().filename().string().rfind("f", 0) != 0;
    QCOMPARE(leftovers, 0);
    QCOMPARE(finished.count(), ends ? 1 : 0);
    QCOMPARE(s.form->isVisible(), !ends);
    QVERIFY(s.Idle());
}

// "..." shows the folder browser in the folder typed, or in its nearest
// parent that exists when it is still to be made; a pick becomes the
// folder, a cancel changes nothing.
void SfxWindowTest::browseForFolder_data() {
    QTest::addColumn<bool>("pick");
    QTest::addColumn<QString>("typed");    // below the session's folder
    QTest::addColumn<QString>("opensIn");  // likewise
    QTest::newRow("picked") << true << "target"
                            << "target";
    QTest::newRow("cancelled") << false << "target"
                               << "target";
    QTest::newRow("folder to be made") << true << "target/new/deeper"
                                       << "target";
}

void SfxWindowTest::browseForFolder() {
    QFETCH(bool, pick);
    QFETCH(QString, typed);
    QFETCH(QString, opensIn);
    Session s;
    std::filesystem::create_directories(s.dir / "target/inner");
    s.Open(s.dir / "none.zip");
    s.Find<QLineEdit>("txtFolder")->setText(Q(s.dir / typed.toStdString()));
    const QString before = s.Find<QLineEdit>("txtFolder")->text();
    QString title;
    QString opened;
    ModalDriver driver;
    driver.On("FolderDialog", [&](QWidget* w) {
        auto* dialog = qobject_cast<QFileDialog*>(w);
        title = dialog->windowTitle();
        opened = dialog->directory().absolutePath();
        if (!pick) return dialog->reject();
        // Typed as a user would, below the folder the dialog opened in.
        dialog->setDirectory(Q(s.dir / "target"));
        auto* name = dialog->findChild<QLineEdit*>("fileNameEdit");
        if (name == nullptr) qFatal("no file name box");
        name->setText("inner");
        static_cast<QDialog*>(dialog)->accept();
    });
    QTest::mouseClick(s.Find<QPushButton>("btnMore"), Qt::LeftButton);
    QVERIFY(driver.Done());
    QCOMPARE(title, QString("Unzip to Folder:"));
    QCOMPARE(opened, Q(s.dir / opensIn.toStdString()));
    QCOMPARE(s.Find<QLineEdit>("txtFolder")->text(), pick ? Q(s.dir / "target/inner") : before);
}

void SfxWindowTest::aboutBox() {
    Session s;
    s.Open(s.dir / "none.zip");
    QStringList texts;
    ModalDriver driver;
    driver.On("TAboutBox", [&](QWidget* w) {
        texts << w->windowTitle();
        for (const char* name : {"ProductName", "Version", "Label2", "labHomepage", "Label1", "labEmail"})
            texts << w->findChild<QLabel*>(name)->text();
        QVERIFY(!w->findChild<QLabel*>("ProgramIcon")->pixmap().isNull());
        auto* ok = w->findChild<QPushButton*>("OKButton");
        texts << ok->text();
        QVERIFY(ok->isDefault());
        ok->click();
    });
    QTest::mouseClick(s.Find<QPushButton>("btnAbout"), Qt::LeftButton);
    QVERIFY(driver.Done());
    const QString home = qm::gui::kHomepage, mail = qm::gui::kSupportEmail;
    QCOMPARE(texts.size(), 8);
    QCOMPARE(texts.mid(0, 4),
             (QStringList{"About Self-Extractor", "Ferrovan Self-Extractor", "Version: 1.7", "Homepage:"}));
    QVERIFY(texts[4].contains(">" + home + "<") && texts[4].contains("href=\"" + home + "\""));
    QCOMPARE(texts[5], QString("Support E-Mail:"));
    QVERIFY(texts[6].contains(">" + mail + "<") && texts[6].contains("href=\"mailto:" + mail + "\""));
    QCOMPARE(texts[7], QString("&OK"));
}

QTEST_MAIN(SfxWindowTest)
#include "sfx_window_test.moc"
