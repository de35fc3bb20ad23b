// The Batch Repair page with the ZIP program's real engine on archives made
// by Info-ZIP zip: rows' targets and statuses, the overwrite question's five
// answers, Stop during a run, an empty list, adding files through the open
// dialog and the search window, and removing rows by keys and buttons.
#include "gui/batch_page.h"

#include <unistd.h>

#include <QAbstractButton>
#include <QComboBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QTreeView>
#include <QtTest>
#include <filesystem>

#include "gui/message_box.h"
#include "gui/search_form.h"
#include "programs/FVN/fvn_profile.h"
#include "tests/gui/modal_driver.h"
#include "tests/support/quiet_job_ui.h"
#include "tests/support/test_support.h"

using namespace qm;
using qm::gui::TBatchPage;
using qm::gui::TSearchForm;
using qm::test::ModalDriver;

namespace {

// The main window's side of a run, as the batch page's job sees it.
class RecordingJobUi : public qm::test::QuietJobUi {
public:
    void ClearLog() override { log.clear(); }
    // The line is stored before the hook runs, so a test's hook can count on the log already
    // holding it. Hooks run in the middle of the engine's work, which lets a test press a button
    // during a run.
    void AppendLogLine(const std::string& line) override {
        log.push_back(line);
        if (onEngineLine) onEngineLine();
    }
    void SetAnimation(bool on) override { animating = on; }
    // The text is recorded as "caption: text" first, then the hook runs, and only then may a real
    // box open and block. With realBoxes null no window appears and no test has to answer
    // anything.
    void ShowMessageBox(const std::string& text, const std::string& caption) override {
        boxes << QString::fromStdString(caption + ": " + text);
        if (onBox) onBox();
        if (realBoxes) qm::gui::ShowMessage(realBoxes, text, caption);
    }
    // Handles the Qt events that are waiting, so posted clicks and timers get their turn while a
    // job runs inside a button's click handler.
    void ProcessMessages() override {
        QCoreApplication::processEvents();
        if (onPump) onPump();
    }

    // Only ClearLog empties this, so an empty log after a run that wrote engine lines means the
    // batch cleared it.
    std::vector<std::string> log;
    QStringList boxes;
    bool animating = false;
    std::function<void()> onPump;
    std::function<void()> onEngineLine;  // a line from the engine while it runs
    std::function<void()> onBox;         // a box is shown
    QWidget* realBoxes = nullptr;        // when set, boxes are also shown as the window shows them
};

// The three entries are fixed here so that filter indexes in the tests have a known meaning: 1 is
// zip, 2 is exe, 3 is all files.
ProgramProfile ZipProgram() {
    ProgramProfile p = fvn::Profile();
    p.texts.fileFilter = "Zip files (*.zip)|*.zip|Self extracting files (*.exe)|*.exe|All files (*.*)|*.*";
    return p;
}

// An archive of three text files made by zip in `dir`.
void MakeZip(const qm::test::TempDir& dir, const std::string& name, uint32_t seed) {
    // The work folder is "src-a.zip" for a.zip, so it cannot collide with the archive written
    // beside it.
    const std::string work = dir / ("src-" + name);
    std::filesystem::create_directories(work);
    // The seed rises with each file, so a call with seed 10 uses 10, 11 and 12, and the archive's
    // entries differ from one another.
    for (const char* f : {"one.txt", "two.txt", "three.txt"})
        qm::test::WriteText(work + "/" + f, qm::test::TextLines(200, seed++));
    // zip runs inside the work folder with bare names, so the entries carry no folder part. The -X
    // switch leaves out extra file attributes.
    auto r = qm::test::RunCommand({"zip", "-q", "-X", dir / name, "one.txt", "two.txt", "three.txt"}, work, 30);
    // On failure this macro returns from the helper alone: the test is marked as failed, yet its
    // caller goes on with the next statement.
    QVERIFY2(r.status == 0, r.output.c_str());
    // The sources must go, since the search test scans this same folder and expects the archives
    // alone.
    std::filesystem::remove_all(work);
}

// The archive without its central directory and end record.
void CutCentralDirectory(const std::string& path) {
    auto bytes = qm::test::ReadBytes(path);
    // The bytes P, K, 1, 2 open a central directory record, while a local entry starts with P, K,
    // 3, 4. Cutting at the first match keeps the entries' data and drops all that follows it, the
    // end record included.
    size_t at = qm::test::Find(bytes, {'P', 'K', 1, 2});
    QVERIFY(at != std::string::npos);
    bytes.resize(at);
    qm::test::WriteBytes(path, bytes);
}

// unzip -t unpacks every entry in memory and checks its CRC. It exits with 0 only when there was
// neither an error nor a warning, so a warning counts as a failure here too.
bool UnzipTestPasses(const std::string& path) {
    auto r = qm::test::RunCommand({"unzip", "-tq", path}, "", 30);
    return r.status == 0;
}

// The page with its job, search window and the records of what it did.
struct Page {
    // The order of these members matters: the front end, the search window and the page are built
    // from the ones above them, and destruction runs the other way, so the page goes first.
    ProgramProfile program = ZipProgram();
    RecordingJobUi ui;
    TRepairFrontEnd frontEnd{program, ui};
    TSearchForm searchForm{program};
    // Counts from 1, as the stored setting does: 2 means the second filter of the list.
    int32_t openFilterIndex = 1;
    std::vector<int32_t> storedFilterIndexes;
    // The two callbacks capture this object's address, so a Page has to stay where it was built.
    TBatchPage page{program,
                    frontEnd,
                    ui,
                    searchForm,
                    [this] {
                        // The setting is made afresh on each call, so a test may change
                        // openFilterIndex after the page exists and the next dialog still sees it.
                        TSetting s = DefaultSetting(program);
                        s.OpenFilterIndex = openFilterIndex;
                        return s;
                    },
                    [this](int32_t i) { storedFilterIndexes.push_back(i); }};

    Page() {
        page.resize(640, 400);
        page.show();
    }
    // Widgets are found by object name, and findChild gives null for an unknown one. Renaming a
    // widget in the page therefore means renaming it in these tests.
    QTreeView* View() { return page.findChild<QTreeView*>("FileList"); }
    QAbstractButton* Button(const char* name) { return page.findChild<QAbstractButton*>(name); }
    // Reads what the view shows, not the list behind it. Column 0 is the source path, 1 the fixed
    // file, 2 the status and 3 the reason.
    QStringList Column(int c) {
        QStringList out;
        auto* m = View()->model();
        for (int r = 0; r < m->rowCount(); ++r) out << m->index(r, c).data().toString();
        return out;
    }
    // Replaces the selection by exactly these row numbers, counted from 0. An empty list leaves
    // nothing selected.
    void Select(const QList<int>& rows) {
        View()->clearSelection();
        for (int r : rows)
            View()->selectionModel()->select(View()->model()->index(r, 0),
                                             QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
};

// a.zip intact, b.zip without its central directory, c.zip no archive at all.
struct Archives {
    qm::test::TempDir dir;
    Archives() {
        // MakeZip uses up three seeds from the given one, so 1 and 10 are far enough apart to keep
        // the texts of a.zip and b.zip different.
        MakeZip(dir, "a.zip", 1);
        MakeZip(dir, "b.zip", 10);
        CutCentralDirectory(dir / "b.zip");
        qm::test::WriteBytes(dir / "c.zip", qm::test::RandomBytes(3000, 7));
    }
    // Only the first letter is used, so both "a" and "a.zip" give a_fixed.zip in the folder.
    // Archives with longer names would need another rule.
    std::string Fixed(const std::string& name) { return dir / (name.substr(0, 1) + "_fixed.zip"); }
};

// Empty paths stay in the result as empty strings, so the positions still match the rows and a row
// without a target can be compared with "".
QStringList Names(const QStringList& paths) {
    QStringList out;
    for (const QString& p : paths) out << (p.isEmpty() ? QString() : QFileInfo(p).fileName());
    return out;
}

}  // namespace

// Each test builds its own Page, so no rows or records pass from one to the next. Qt Test runs a
// slot ending in _data first and then calls its namesake once for each data row.
class BatchPageTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        // The tests reach into the file dialog for its child widgets, which only Qt's own dialog
        // has; a native one could not be driven.
        QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
        // A skip raised in initTestCase skips all tests of the class, even those that need no
        // archive.
        if (!qm::test::HaveProgram("zip") || !qm::test::HaveProgram("unzip")) QSKIP("zip and unzip are needed");
    }

    // Every row gets its fixed-file name and the engine's outcome; the
    // repaired archives pass unzip's test.
    void RunMarksEveryRow() {
        Archives files;
        Page p;
        for (const char* n : {"a.zip", "b.zip", "c.zip"}) QVERIFY(p.page.AddPath(files.dir / n));
        QCOMPARE(p.Column(2), (QStringList{"Waiting", "Waiting", "Waiting"}));
        QStringList captionsDuringRun;
        // The caption is read at every engine line, which is the moment the button must offer
        // Stop.
        p.ui.onEngineLine = [&] { captionsDuringRun << p.Button("btnRepairFiles")->text(); };
        // Nothing behind the end box says the batch still goes on.
        QString captionAtBox;
        // Starts as true so that the check below fails if no box is ever shown.
        bool animatingAtBox = true;
        p.ui.onBox = [&] {
            captionAtBox = p.Button("btnRepairFiles")->text();
            animatingAtBox = p.ui.animating;
        };
        // The click returns only when the whole batch is over, so the checks after it see the
        // final state.
        p.Button("btnRepairFiles")->click();
        QCOMPARE(captionAtBox, QString("&Start Repair"));
        QVERIFY(!animatingAtBox);
        QCOMPARE(p.Column(1),
                 (QStringList{QString::fromStdString(files.Fixed("a")), QString::fromStdString(files.Fixed("b")),
                              QString::fromStdString(files.Fixed("c"))}));
        QCOMPARE(p.Column(2), (QStringList{"Successful", "Successful", "Failed"}));
        QCOMPARE(p.Column(3), (QStringList{"", "", "No ZIP entry could be recovered from the file."}));
        QVERIFY(UnzipTestPasses(files.Fixed("a")));
        QVERIFY(UnzipTestPasses(files.Fixed("b")));
        QVERIFY(!p.ui.boxes.isEmpty());
        // The end box counts a and b as repaired and c as failed. No line speaks of skipped files,
        // as there were none.
        QCOMPARE(p.ui.boxes.last(), QString("Information: 2 file(s) repaired successfully\n1 file(s) failed"));
        // Must come before first(), which may not be called on an empty list; it also proves that
        // the engine wrote at least one line.
        QVERIFY(!captionsDuringRun.isEmpty());
        QCOMPARE(captionsDuringRun.first(), QString("&Stop Repair"));
        QCOMPARE(p.Button("btnRepairFiles")->text(), QString("&Start Repair"));
        QVERIFY(!p.ui.animating);
        // The hook above saw lines arrive, so an empty log here shows that it was cleared in the
        // course of the batch.
        QVERIFY(p.ui.log.empty());
        QVERIFY(!p.frontEnd.Repairing());
    }

    // All three targets exist already; the answers decide which rows run.
    void OverwriteQuestion_data() {
        // The rows below fix the button numbers: 0 is Yes, 1 is No, 2 is Cancel, 3 is No to All
        // and 4 is Yes to All.
        QTest::addColumn<QStringList>("answers");  // buttons clicked, in order
        QTest::addColumn<QStringList>("asked");    // files the questions named
        QTest::addColumn<QStringList>("statuses");
        QTest::addColumn<QStringList>("targets");  // file names in the target column
        QTest::addColumn<int>("successes");
        // Empty exactly for the rows that end in Cancel; the test body relies on this to tell a
        // cancelled row from a skipped one.
        QTest::addColumn<QString>("more");  // the end box's lines after the count
        const QStringList all{"a_fixed.zip", "b_fixed.zip", "c_fixed.zip"};
        QTest::newRow("Yes to All") << QStringList{"btnAnswer4"} << QStringList{"a_fixed.zip"}
                                    << QStringList{"Successful", "Successful", "Failed"} << all << 2
                                    << "\n1 file(s) failed";
        QTest::newRow("No to All") << QStringList{"btnAnswer3"} << QStringList{"a_fixed.zip"}
                                   << QStringList{"Not Repaired", "Not Repaired", "Not Repaired"} << all << 0
                                   << "\n3 file(s) skipped";
        // The row being asked about already has its target and becomes "Not Repaired", while later
        // rows keep an empty target and stay "Waiting". The end box does not count the cancelled
        // file as skipped.
        QTest::newRow("Cancel") << QStringList{"btnAnswer2"} << QStringList{"a_fixed.zip"}
                                << QStringList{"Not Repaired", "Waiting", "Waiting"}
                                << QStringList{"a_fixed.zip", "", ""} << 0 << "";
        // A single success: a is repaired, b is skipped, and c may be overwritten but holds
        // nothing to recover.
        QTest::newRow("Yes, No, Yes") << QStringList{"btnAnswer0", "btnAnswer1", "btnAnswer0"} << all
                                      << QStringList{"Successful", "Not Repaired", "Failed"} << all << 1
                                      << "\n1 file(s) failed\n1 file(s) skipped";
        // Yes to All holds from the file it was given for: b is asked about and repaired, c runs
        // without a question, and a stays skipped.
        QTest::newRow("No, then Yes to All")
            << QStringList{"btnAnswer1", "btnAnswer4"} << QStringList{"a_fixed.zip", "b_fixed.zip"}
            << QStringList{"Not Repaired", "Successful", "Failed"} << all << 1
            << "\n1 file(s) failed\n1 file(s) skipped";
        QTest::newRow("Yes, then Cancel")
            << QStringList{"btnAnswer0", "btnAnswer2"} << QStringList{"a_fixed.zip", "b_fixed.zip"}
            << QStringList{"Successful", "Not Repaired", "Waiting"} << QStringList{"a_fixed.zip", "b_fixed.zip", ""}
            << 1 << "";
    }
    void OverwriteQuestion() {
        QFETCH(QStringList, answers);
        QFETCH(QStringList, asked);
        QFETCH(QStringList, statuses);
        QFETCH(QStringList, targets);
        QFETCH(int, successes);
        QFETCH(QString, more);
        Archives files;
        for (const char* n : {"a", "b", "c"}) qm::test::WriteText(files.Fixed(n), "earlier result");
        Page p;
        for (const char* n : {"a.zip", "b.zip", "c.zip"}) p.page.AddPath(files.dir / n);
        // The driver has to be set up before the click, because the click blocks in the first
        // question until something answers it.
        ModalDriver driver;
        for (const QString& a : answers) driver.Answer(a);
        p.Button("btnRepairFiles")->click();
        QVERIFY(!driver.TimedOut());
        QStringList expectedBoxes;
        for (const QString& name : asked)
            expectedBoxes << QString("Confirm: A file named '%1' already exists. Overwrite it?").arg(name);
        // Only the questions are expected here. The end box goes through the recording interface,
        // which shows no real box in this test, and is checked further down.
        QCOMPARE(driver.Boxes(), expectedBoxes);
        QCOMPARE(p.Column(2), statuses);
        QCOMPARE(Names(p.Column(1)), targets);
        QCOMPARE(p.ui.boxes.last(), QString("Information: %1 file(s) repaired successfully").arg(successes) + more);
        // A row that did not run keeps the file that was there; a skipped
        // one says why.
        for (int r = 0; r < 3; ++r) {
            // Row 0 gives 'a', row 1 'b' and row 2 'c', matching the order in which the files were
            // added.
            const std::string fixed = files.Fixed(std::string(1, static_cast<char>('a' + r)));
            // A row that was answered with Cancel is "Not Repaired" as well but has no reason,
            // hence the second condition.
            const bool skipped = statuses[r] == "Not Repaired" && !more.isEmpty();
            if (statuses[r] == "Failed")
                QCOMPARE(p.Column(3)[r], QString("No ZIP entry could be recovered from the file."));
            else
                QCOMPARE(p.Column(3)[r], skipped ? QString(qm::kReasonSkipped) : QString());
            // The text "earlier result" is 14 bytes long, so this size means the old file was left
            // alone.
            if (statuses[r] == "Not Repaired" || statuses[r] == "Waiting")
                QCOMPARE(qm::test::ReadBytes(fixed).size(), size_t{14});
            if (statuses[r] == "Successful") QVERIFY2(UnzipTestPasses(fixed), fixed.c_str());
        }
    }

    // Stop pressed while the second file runs: that file fails as
    // "Aborted", the third is not touched.
    void StopDuringTheSecondFile() {
        Archives files;
        Page p;
        // c.zip stands second on purpose here, so b.zip, which could be repaired, is the one that
        // must stay untouched.
        for (const char* n : {"a.zip", "c.zip", "b.zip"}) p.page.AddPath(files.dir / n);
        bool stopped = false;
        // Stop is clicked while the engine runs on the second file, as a
        // click handled at the engine's next pump would be.
        p.ui.onEngineLine = [&] {
            // A row's target stays empty until the batch reaches it, so a filled one in row 1
            // means the second file is running.
            if (!stopped && !p.page.List().Row(1).target.empty()) {
                // Set before the click, so that further engine lines cannot press the button
                // again.
                stopped = true;
                p.Button("btnRepairFiles")->click();
            }
        };
        p.Button("btnRepairFiles")->click();
        QVERIFY(stopped);
        QCOMPARE(p.Column(2), (QStringList{"Successful", "Aborted", "Waiting"}));
        QCOMPARE(p.Column(3), (QStringList{"", "Stopped by the user.", ""}));
        QCOMPARE(p.Column(1)[2], QString());
        QVERIFY(!std::filesystem::exists(files.Fixed("b")));
        // The aborted file appears in no count of the end box: it is neither a failure nor skipped
        // there.
        QCOMPARE(p.ui.boxes.last(), QString("Information: 1 file(s) repaired successfully"));
        QCOMPARE(p.Button("btnRepairFiles")->text(), QString("&Start Repair"));
    }

    void EmptyListSaysSo() {
        Page p;
        p.Button("btnRepairFiles")->click();
        QCOMPARE(p.ui.boxes, QStringList{"Information: Please add files to the list first"});
        QCOMPARE(p.Button("btnRepairFiles")->text(), QString("&Start Repair"));
        QVERIFY(!p.frontEnd.Repairing());
    }

    // The user's own a_fixed.zip is in the list through a link, and it is
    // a.zip's fixed file: the page refuses the list in the window's error
    // box, with the reason, and starts nothing. The box is saved as a
    // picture into $QM_SCREENSHOT_DIR when that is set, for a look.
    void ClashingListIsRefusedWithTheReason() {
        Archives files;
        // This archive sits at the very path the page would give to the fixed file of a.zip.
        MakeZip(files.dir, "a_fixed.zip", 20);
        const std::string link = files.dir / "link.zip";
        // The link's target is a bare name, which resolves in the link's own folder. symlink
        // returns 0 on success.
        QCOMPARE(symlink("a_fixed.zip", link.c_str()), 0);
        const auto before = qm::test::ReadBytes(files.Fixed("a"));
        Page p;
        // From here on boxes really open and block, so the driver below must close them.
        p.ui.realBoxes = &p.page;
        for (const std::string& path : {files.dir / "a.zip", files.dir / "b.zip", link}) QVERIFY(p.page.AddPath(path));
        const QString reason =
            QString::fromStdString("The batch was not started: the fixed file '" + files.Fixed("a") + "' of '" +
                                   (files.dir / "a.zip") + "' is the source '" + link + "' of the same batch.");
        QString shown;
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        ModalDriver driver;
        // Returning false for a widget that is no message box keeps the step from reading or
        // clicking anything in it. Text, icon and picture are taken before the click, as the click
        // closes the box.
        driver.Then([&](QWidget* w) {
            auto* box = qobject_cast<QMessageBox*>(w);
            if (!box) return false;
            shown = box->windowTitle() + ": " + box->text();
            icon = box->icon();
            if (const QByteArray folder = qgetenv("QM_SCREENSHOT_DIR"); !folder.isEmpty())
                box->grab().save(QString::fromLocal8Bit(folder) + "/batch-refused-box.png");
            box->button(QMessageBox::Ok)->click();
            return true;
        });
        p.Button("btnRepairFiles")->click();
        QVERIFY(driver.Done());
        QCOMPARE(shown, "Error: " + reason);
        QCOMPARE(icon, QMessageBox::Critical);
        // Exactly one box: a refused batch shows no end box with counts after the error.
        QCOMPARE(p.ui.boxes, QStringList{"Error: " + reason});
        // No row has received a target, so the refusal comes before the batch touches its first
        // row.
        QCOMPARE(p.Column(1), (QStringList{"", "", ""}));
        QCOMPARE(p.Column(2), (QStringList{"Waiting", "Waiting", "Waiting"}));
        QCOMPARE(qm::test::ReadBytes(files.Fixed("a")), before);
        QVERIFY(!std::filesystem::exists(files.Fixed("b")));
        QCOMPARE(p.Button("btnRepairFiles")->text(), QString("&Start Repair"));
        QVERIFY(!p.ui.animating);
        QVERIFY(!p.frontEnd.Repairing());
    }

    void RemovingRows_data() {
        // Either a key, spelled as in the test body, or the object name of a button, which is told
        // apart by its "btn" prefix.
        QTest::addColumn<QString>("action");
        QTest::addColumn<QList<int>>("selected");
        QTest::addColumn<QStringList>("left");
        QTest::newRow("Delete removes the selected rows") << "Delete" << QList<int>{1, 3} << QStringList{"/0", "/2"};
        QTest::newRow("Shift+Delete removes every row") << "Shift+Delete" << QList<int>{1} << QStringList{};
        QTest::newRow("Delete with nothing selected")
            << "Delete" << QList<int>{} << QStringList{"/0", "/1", "/2", "/3"};
        QTest::newRow("Remove Files") << "btnRemoveFiles" << QList<int>{0, 3} << QStringList{"/1", "/2"};
        QTest::newRow("Remove All") << "btnRemoveAll" << QList<int>{2} << QStringList{};
        QTest::newRow("other keys leave the rows")
            << "Backspace" << QList<int>{0, 1} << QStringList{"/0", "/1", "/2", "/3"};
    }
    void RemovingRows() {
        QFETCH(QString, action);
        QFETCH(QList<int>, selected);
        QFETCH(QStringList, left);
        Page p;
        for (const char* s : {"/0", "/1", "/2", "/3"}) p.page.AddPath(s);
        // A path already in the list is refused with false and adds no second row, so the rows
        // still number four.
        QVERIFY(!p.page.AddPath("/2"));
        p.Select(selected);
        if (action == "Delete") QTest::keyClick(p.View(), Qt::Key_Delete);
        if (action == "Shift+Delete") QTest::keyClick(p.View(), Qt::Key_Delete, Qt::ShiftModifier);
        if (action == "Backspace") QTest::keyClick(p.View(), Qt::Key_Backspace);
        if (action.startsWith("btn")) p.Button(action.toUtf8().constData())->click();
        QCOMPARE(p.Column(0), left);
        // The page's own list must shrink together with the view; comparing the view alone would
        // miss a row left behind in it.
        QCOMPARE(static_cast<int>(p.page.List().Size()), left.size());
    }

    // "&Add Files": the open dialog starts on the stored filter, takes
    // several files in its order and hands the chosen filter back.
    void AddFilesThroughTheOpenDialog() {
        Archives files;
        Page p;
        // Set after the page was built, which works because the setting is read when it is asked
        // for.
        p.openFilterIndex = 2;
        QStringList filters;
        QString startFilter;
        bool multiple = false;
        ModalDriver driver;
        driver.On("OpenDialog", [&](QWidget* w) {
            auto* dialog = qobject_cast<QFileDialog*>(w);
            if (!dialog) return;
            filters = dialog->nameFilters();
            startFilter = dialog->selectedNameFilter();
            multiple = dialog->fileMode() == QFileDialog::ExistingFiles;
            // The names typed below have no folder, so the dialog must first stand in the
            // archives' folder.
            dialog->setDirectory(QString::fromStdString(files.dir.Path()));
            dialog->selectNameFilter(filters.value(2));
            // Several names are typed in quotes, with c before a, so the order of the new rows
            // shows whether the dialog's order is kept.
            dialog->findChild<QLineEdit*>("fileNameEdit")->setText("\"c.zip\" \"a.zip\"");
            // QFileDialog makes accept() protected, while it is public in QDialog, hence the cast;
            // the virtual call still reaches the file dialog's version.
            static_cast<QDialog*>(dialog)->accept();
        });
        p.Button("btnAddFiles")->click();
        QVERIFY(!driver.TimedOut());
        // The pattern *.* of the last filter is shown as *, which also matches names without a
        // dot.
        QCOMPARE(filters, (QStringList{"Zip files (*.zip)", "Self extracting files (*.exe)", "All files (*)"}));
        QCOMPARE(startFilter, filters.value(1));
        QVERIFY(multiple);
        // The handler chose filters.value(2), counted from 0, and the page hands back 3, counted
        // from 1.
        QCOMPARE(p.storedFilterIndexes, std::vector<int32_t>{3});
        QCOMPARE(p.Column(0), (QStringList{QString::fromStdString(files.dir / "c.zip"),
                                           QString::fromStdString(files.dir / "a.zip")}));
        QCOMPARE(p.Column(2), (QStringList{"Waiting", "Waiting"}));

        // A cancelled dialog adds nothing and stores nothing.
        ModalDriver cancel;
        cancel.On("OpenDialog", [](QWidget* w) { qobject_cast<QDialog*>(w)->reject(); });
        p.Button("btnAddFiles")->click();
        QVERIFY(!cancel.TimedOut());
        QCOMPARE(p.Column(0).size(), 2);
        QCOMPARE(p.storedFilterIndexes.size(), size_t{1});
    }

    // "&Search Files": the search window in multiple selection; the rows
    // chosen there are added in list order, known ones only once.
    void SearchFilesAddsTheChosenRows() {
        Archives files;
        Page p;
        // b.zip is in the list beforehand, so the search will offer one file that is already
        // known.
        p.page.AddPath(files.dir / "b.zip");
        QStringList listed;
        ModalDriver driver;
        // The steps follow the windows as they come: start the search, confirm the box that
        // reports its end, then pick the rows in the search window.
        driver
            .On("SearchForm",
                [&](QWidget* w) {
                    auto* combo = w->findChild<QComboBox*>("cmbDirectory");
                    combo->setCurrentIndex(-1);
                    combo->setEditText(QString::fromStdString(files.dir.Path()));
                    w->findChild<QAbstractButton*>("Button1")->click();
                })
            .Answer(QMessageBox::Ok)
            .On("SearchForm", [&](QWidget* w) {
                auto* list = w->findChild<QTreeView*>("fl");
                // Column 1 holds the folder with its closing slash and column 0 the file name, so
                // joining them gives the full path.
                for (int r = 0; r < list->model()->rowCount(); ++r)
                    listed << list->model()->index(r, 1).data().toString() +
                                  list->model()->index(r, 0).data().toString();
                list->selectAll();
                w->findChild<QAbstractButton*>("btnOK")->click();
            });
        p.Button("btnSearchFiles")->click();
        QVERIFY(!driver.TimedOut());
        QCOMPARE(driver.Boxes(), QStringList{"Information: Search is completed. 3 file(s) found."});
        // The known row stays first and the others follow in the order the search listed them,
        // which the test reads from the window and does not assume.
        QStringList expected{QString::fromStdString(files.dir / "b.zip")};
        for (const QString& path : listed)
            if (!expected.contains(path)) expected << path;
        QCOMPARE(p.Column(0), expected);
        // Three rows and not four, as b.zip was found again. This also catches an empty search
        // list, for which the comparison above would expect b.zip alone.
        QCOMPARE(p.Column(0).size(), 3);
    }
};

// Supplies main() with an application object. The class is declared in a source file, so its moc
// output has to be included below.
QTEST_MAIN(BatchPageTest)
#include "batch_page_test.moc"
