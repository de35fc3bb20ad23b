// The file search window on a real folder tree: masks, folders, subfolders
// and sizes decide what is found; Stop and closing during a search; OK and
// Cancel handing the selection back in single and multiple selection; the
// inputs and results kept between uses; the size fields' keys.
#include "gui/search_form.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QTreeView>
#include <QtTest>
#include <algorithm>

#include "programs/FVN/fvn_profile.h"
#include "tests/gui/modal_driver.h"
#include "tests/support/test_support.h"

using qm::gui::TSearchForm;
using qm::test::ModalDriver;
using Rows = std::vector<std::pair<std::string, std::string>>;

namespace {

// a.zip 100 B, notes.txt, folder.zip/ (a folder), sub/b.zip 5000 B,
// sub/setup.exe 300 B, sub/deep/C.ZIP 200 B.
struct Tree {
    // All paths the helpers below build or strip start at this folder, so tests can name files
    // relative to it.
    qm::test::TempDir dir;
    Tree() {
        std::filesystem::create_directories(dir / "folder.zip");
        std::filesystem::create_directories(dir / "sub/deep");
        // The sizes are picked for the limits tested below: 100 passes "at most 150" while 200 and
        // 5000 do not, and 5000 alone passes "at least 1000".
        qm::test::WriteBytes(dir / "a.zip", qm::test::RandomBytes(100, 1));
        qm::test::WriteBytes(dir / "notes.txt", qm::test::RandomBytes(10, 2));
        qm::test::WriteBytes(dir / "sub/b.zip", qm::test::RandomBytes(5000, 3));
        qm::test::WriteBytes(dir / "sub/setup.exe", qm::test::RandomBytes(300, 4));
        qm::test::WriteBytes(dir / "sub/deep/C.ZIP", qm::test::RandomBytes(200, 5));
    }
    // "sub/b.zip" for a row under the tree.
    QString Relative(const std::string& folder, const std::string& name) const {
        // The folder must already end in a slash, since the two parts are joined without one. A
        // caller holding a whole path passes it as the folder with an empty name. A path outside
        // the tree comes back unchanged, so a comparison that fails on it shows where it really
        // lies.
        QString path = QString::fromStdString(folder + name);
        const QString root = QString::fromStdString(dir.Path() + "/");
        return path.startsWith(root) ? path.mid(root.size()) : path;
    }
    // "sub; sub/deep" as absolute folders.
    QString Absolute(const QString& folders) const {
        // Each part is trimmed before it is joined to the root, and "." stands for the root itself
        // without a trailing slash. With the tree at /t, "sub; sub/deep" becomes
        // "/t/sub;/t/sub/deep".
        QStringList out;
        for (const QString& f : folders.split(';'))
            out << QString::fromStdString(dir.Path()) + (f.trimmed() == "." ? "" : "/" + f.trimmed());
        return out.join(';');
    }
};

// Looks a control up by type and object name at any depth below w. Callers use the result
// unchecked, so the name must exist with that type; the warning tells which control was meant when
// it does not.
template <typename T>
T* Child(QWidget* w, const char* name) {
    T* child = w->findChild<T*>(name);
    if (!child) qWarning("no control %s", name);
    return child;
}

// A disabled button ignores click(), so tests that care whether a button is available read
// isEnabled() themselves.
void Click(QWidget* w, const char* name) { Child<QAbstractButton>(w, name)->click(); }

// Setting the edit text alone leaves the current index where it was, which on a new form is item
// 0, the local drives. Index -1 first makes the typed text stand on its own.
void LookIn(QWidget* form, const QString& folders) {
    auto* combo = Child<QComboBox>(form, "cmbDirectory");
    combo->setCurrentIndex(-1);
    combo->setEditText(folders);
}

// Searches the whole tree and answers the box that counts the files found.
ModalDriver& SearchWholeTree(ModalDriver& driver, const Tree& tree) {
    // Only the folder is set; the mask, subfolder and size inputs stay as the form has them, which
    // on a new form lists the four zip rows. The driver is returned so that callers can chain
    // their next steps. The step keeps a reference to the tree, which must outlive the run.
    return driver
        .On("SearchForm",
            [&tree](QWidget* w) {
                LookIn(w, tree.Absolute("."));
                Click(w, "Button1");
            })
        .Answer(QMessageBox::Ok);
}

// Panel 0 carries the count of files found, panel 1 the folder being searched. The temporary name
// buffer lives until the end of the full expression, long enough for the lookup.
QString Panel(QWidget* form, int i) {
    return Child<QLabel>(form, QString("StatusPanel%1").arg(i).toUtf8().constData())->text();
}

// The (folder, name) of every row, read back from the list's cells.
QStringList ListedPaths(QWidget* form) {
    // Column 0 holds the name and column 1 the folder with its closing slash, so the two cells
    // join into a full path. The rows come in the order the list shows them.
    QStringList out;
    auto* model = Child<QTreeView>(form, "fl")->model();
    for (int r = 0; r < model->rowCount(); ++r)
        out << model->index(r, 1).data().toString() + model->index(r, 0).data().toString();
    return out;
}

// Takes its list by value, so the caller's stays as it was. Used where the order of the rows is
// not what is being tested.
QStringList Sorted(QStringList l) {
    l.sort();
    return l;
}

}  // namespace

// Steps are queued on a ModalDriver before Run is called, because Run returns only once the window
// is closed; the driver works the window and the boxes meanwhile. After Run a test looks at
// TimedOut first, then at the boxes, the rows and the controls. Qt Test calls the private slots by
// itself and feeds a test once per row of the slot with the same name plus "_data".
class SearchFormTest : public QObject {
    Q_OBJECT
private slots:
    void FindsByMaskFolderAndSize_data() {
        QTest::addColumn<int>("filterIndex");
        QTest::addColumn<QString>("lookIn");
        QTest::addColumn<bool>("recurse");
        QTest::addColumn<QString>("atLeast");  // empty: unchecked
        QTest::addColumn<QString>("atMost");
        QTest::addColumn<QStringList>("found");
        // The folder named folder.zip is a result like the files and is included in the count, and
        // C.ZIP is expected although the mask is written in small letters.
        const QStringList allZips{"a.zip", "folder.zip", "sub/b.zip", "sub/deep/C.ZIP"};
        QTest::newRow("zip files in every subfolder") << 0 << "." << true << ""
                                                      << "" << allZips;
        QTest::newRow("without subfolders") << 0 << "." << false << ""
                                            << "" << QStringList{"a.zip", "folder.zip"};
        // The folder is missing here but present under "at most 150 bytes", so the size limits
        // apply to folders too, and this one counts as small.
        QTest::newRow("at least 1000 bytes") << 0 << "." << true << "1000"
                                             << "" << QStringList{"sub/b.zip"};
        QTest::newRow("at most 150 bytes") << 0 << "." << true << ""
                                           << "150" << QStringList{"a.zip", "folder.zip"};
        // Taken literally, this limit would drop a.zip with its 100 bytes. All four rows are
        // expected, so a checked box with 0 filters nothing.
        QTest::newRow("at most 0 is no limit") << 0 << "." << true << ""
                                               << "0" << allZips;
        QTest::newRow("at least 0 is no limit") << 0 << "." << true << "0"
                                                << "" << allZips;
        // Index 1 is the second file type. setup.exe holds random bytes, so a file needs no
        // archive inside to be listed.
        QTest::newRow("self-extracting files") << 1 << "." << true << ""
                                               << "" << QStringList{"sub/setup.exe"};
        // Without subfolders each folder gives only its direct entries: b.zip from sub, C.ZIP from
        // sub/deep. setup.exe also lies in sub but does not match the mask.
        QTest::newRow("two typed folders") << 0 << "sub; sub/deep" << false << ""
                                           << "" << QStringList{"sub/b.zip", "sub/deep/C.ZIP"};
        // sub yields b.zip and, one level down, C.ZIP; sub/deep then yields C.ZIP again. The three
        // rows show that overlapping folders are not merged.
        QTest::newRow("a folder and its subfolder report twice")
            << 0 << "sub;sub/deep" << true << ""
            << "" << QStringList{"sub/b.zip", "sub/deep/C.ZIP", "sub/deep/C.ZIP"};
        // A folder that does not exist raises no error box; the search completes with a count of
        // 0. This is the one row that leaves the window by Cancel.
        QTest::newRow("missing folder finds nothing") << 0 << "nowhere" << true << ""
                                                      << "" << QStringList{};
    }
    // The first step fills in the inputs and searches, the box with the count is answered, and the
    // second step selects every row and presses OK. The rows returned by Run, the rows listed and
    // the count must then all agree with the expected list.
    void FindsByMaskFolderAndSize() {
        QFETCH(int, filterIndex);
        QFETCH(QString, lookIn);
        QFETCH(bool, recurse);
        QFETCH(QString, atLeast);
        QFETCH(QString, atMost);
        QFETCH(QStringList, found);
        Tree tree;
        TSearchForm form(qm::fvn::Profile());
        QStringList listed;
        ModalDriver driver;
        driver
            .On("SearchForm",
                [&](QWidget* w) {
                    Child<QComboBox>(w, "cmbFileName")->setCurrentIndex(filterIndex);
                    LookIn(w, tree.Absolute(lookIn));
                    Child<QCheckBox>(w, "RecurseSubDirs")->setChecked(recurse);
                    // An unchecked limit still gets "0" in its field, so the text is a valid
                    // number whether or not the box is set.
                    Child<QCheckBox>(w, "cbFileMinSize")->setChecked(!atLeast.isEmpty());
                    Child<QLineEdit>(w, "txtMinSize")->setText(atLeast.isEmpty() ? "0" : atLeast);
                    Child<QCheckBox>(w, "cbFileMaxSize")->setChecked(!atMost.isEmpty());
                    Child<QLineEdit>(w, "txtMaxSize")->setText(atMost.isEmpty() ? "0" : atMost);
                    Click(w, "Button1");
                })
            .Answer(QMessageBox::Ok)
            .On("SearchForm", [&](QWidget* w) {
                listed = ListedPaths(w);
                // Handing back several rows needs the multiple selection that Run(true) asks for
                // below.
                Child<QTreeView>(w, "fl")->selectAll();
                // OK needs a selection; with none the window is cancelled.
                Click(w, listed.isEmpty() ? "btnCancel" : "btnOK");
            });
        Rows rows = form.Run(true);
        QVERIFY(!driver.TimedOut());
        // The comparison covers the whole list of boxes, so an extra error or question fails the
        // test as well as a wrong count.
        QCOMPARE(driver.Boxes(),
                 QStringList{QString("Information: Search is completed. %1 file(s) found.").arg(found.size())});
        QStringList got;
        for (const auto& [folder, name] : rows) {
            // Relative and the other tests join folder and name directly, which works only while
            // the folder keeps its closing slash.
            QVERIFY(folder.ends_with('/'));
            got << tree.Relative(folder, name);
        }
        QCOMPARE(Sorted(got), Sorted(found));
        // The list shows the same rows, the folder in "Directory".
        QStringList listedRelative;
        // Each entry is already a full path, hence the empty name.
        for (const QString& p : listed) listedRelative << tree.Relative(p.toStdString(), "");
        QCOMPARE(Sorted(listedRelative), Sorted(found));
        QCOMPARE(Panel(&form, 0), QString("%1 file(s) found").arg(found.size()));
        // The folder shown while searching must be gone once the search has ended.
        QCOMPARE(Panel(&form, 1), QString());
    }

    // How a search that is still running ends: by Stop Search, or by
    // closing the window with Yes or No to the question.
    void StopAndCloseDuringASearch_data() {
        QTest::addColumn<QString>("action");
        QTest::addColumn<QStringList>("boxes");
        QTest::addColumn<bool>("stillOpen");
        // Closing the window and pressing Cancel during a search must lead to this same question.
        const QString question = "Confirm: Cancel the current search and close the search window?";
        QTest::newRow("Stop Search") << "stop" << QStringList{"Information: Search is cancelled by the user!"} << true;
        QTest::newRow("close, Yes") << "close yes" << QStringList{question} << false;
        // Answering No lets the search run to its end, so the count of all four zip entries
        // follows the question and the window stays open.
        QTest::newRow("close, No searches on")
            << "close no" << QStringList{question, "Information: Search is completed. 4 file(s) found."} << true;
        QTest::newRow("Cancel, Yes") << "cancel yes" << QStringList{question} << false;
    }
    // The action text does two jobs: its first word picks what is done to the window, its last
    // word which button answers the question.
    void StopAndCloseDuringASearch() {
        QFETCH(QString, action);
        QFETCH(QStringList, boxes);
        QFETCH(bool, stillOpen);
        Tree tree;
        TSearchForm form(qm::fvn::Profile());
        bool openAfterSearch = false;
        bool stopEnabledDuringSearch = false;
        ModalDriver driver;
        driver.On("SearchForm", [&](QWidget* w) {
            LookIn(w, tree.Absolute("."));
            // Runs at the search's first pump, before its first entry.
            QTimer::singleShot(0, w, [&, w] {
                // The button states are read before the action, since stopping or closing may
                // change them.
                stopEnabledDuringSearch = Child<QAbstractButton>(w, "Button2")->isEnabled() &&
                                          !Child<QAbstractButton>(w, "Button1")->isEnabled();
                if (action == "stop") Click(w, "Button2");
                if (action.startsWith("close")) w->close();
                if (action.startsWith("cancel")) Click(w, "btnCancel");
            });
            // The timer above has to be queued before this click, because the click returns only
            // when the search is over. By then the window is either still up or closed, which the
            // next line records.
            Click(w, "Button1");
            openAfterSearch = w->isVisible();
        });
        // Answers are queued in the order the boxes appear. For "close no" that is No to the
        // question, then OK to the count; for "stop" a single OK to the notice of cancelling.
        if (action != "stop") driver.Answer(action.endsWith("yes") ? QMessageBox::Yes : QMessageBox::No);
        if (action == "stop") driver.Answer(QMessageBox::Ok);
        if (action == "close no") driver.Answer(QMessageBox::Ok);
        // Whatever is still open is left with Cancel.
        if (stillOpen) driver.On("SearchForm", [](QWidget* w) { Click(w, "btnCancel"); });
        Rows rows = form.Run(true);
        QVERIFY(!driver.TimedOut());
        QVERIFY(stopEnabledDuringSearch);
        QCOMPARE(driver.Boxes(), boxes);
        QCOMPARE(openAfterSearch, stillOpen);
        // None of the four endings hands rows back, as the window is left without OK each time.
        QVERIFY(rows.empty());
        // The form object is reused between runs, so even a search cut short by closing must leave
        // it ready for the next one.
        QVERIFY(Child<QAbstractButton>(&form, "Button1")->isEnabled());
        QVERIFY(!Child<QAbstractButton>(&form, "Button2")->isEnabled());
    }

    // The ways the window closes once results are listed.
    void HandsTheSelectionBack_data() {
        QTest::addColumn<bool>("multiSelect");
        QTest::addColumn<QList<int>>("select");  // rows selected before closing
        QTest::addColumn<QString>("closeBy");
        QTest::addColumn<int>("returned");
        QTest::addColumn<QStringList>("boxes");
        const QString done = "Information: Search is completed. 4 file(s) found.";
        QTest::newRow("several rows, OK") << true << QList<int>{0, 2, 3} << "ok" << 3 << QStringList{done};
        QTest::newRow("single row, OK") << false << QList<int>{1} << "ok" << 1 << QStringList{done};
        // Rows 0 and 2 are both clicked, but one row is returned. The test compares it with the
        // selection the list reports, so it does not fix which of the two stays.
        QTest::newRow("single selection keeps one") << false << QList<int>{0, 2} << "ok" << 1 << QStringList{done};
        QTest::newRow("Cancel gives nothing") << true << QList<int>{0, 1} << "cancel" << 0 << QStringList{done};
        QTest::newRow("Esc gives nothing") << true << QList<int>{0} << "esc" << 0 << QStringList{done};
        QTest::newRow("close box gives nothing") << false << QList<int>{0} << "close" << 0 << QStringList{done};
        // OK with nothing selected shows the error and keeps the window open, so the test needs
        // one more step to leave it.
        QTest::newRow("OK without a selection, then Cancel")
            << true << QList<int>{} << "ok" << 0
            << QStringList{done, "Error: Please select the file(s) to be repaired from the search results!"};
    }
    // The selection is noted from the list just before closing and compared with what Run returns,
    // so the expected paths do not depend on the order in which the tree is searched.
    void HandsTheSelectionBack() {
        QFETCH(bool, multiSelect);
        QFETCH(QList<int>, select);
        QFETCH(QString, closeBy);
        QFETCH(int, returned);
        QFETCH(QStringList, boxes);
        Tree tree;
        TSearchForm form(qm::fvn::Profile());
        QStringList selectedPaths;
        ModalDriver driver;
        SearchWholeTree(driver, tree).On("SearchForm", [&](QWidget* w) {
            // Ctrl+click on each row, as a user picks several.
            auto* list = Child<QTreeView>(w, "fl");
            // visualRect gives viewport coordinates, so the clicks go to the viewport and not to
            // the view around it.
            for (int r : select)
                QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::ControlModifier,
                                  list->visualRect(list->model()->index(r, 0)).center());
            // selectedRows() gives the index in column 0, so its data is the name, and the folder
            // is fetched from column 1 of the same row.
            for (const QModelIndex& i : list->selectionModel()->selectedRows())
                selectedPaths << list->model()->index(i.row(), 1).data().toString() + i.data().toString();
            if (closeBy == "ok") Click(w, "btnOK");
            if (closeBy == "cancel") Click(w, "btnCancel");
            if (closeBy == "esc") QTest::keyClick(w, Qt::Key_Escape);
            if (closeBy == "close") w->close();
        });
        // One OK for the error box, then Cancel on the window that is still open. The box with the
        // count was answered inside SearchWholeTree.
        if (select.isEmpty())
            driver.Answer(QMessageBox::Ok).On("SearchForm", [](QWidget* w) { Click(w, "btnCancel"); });
        Rows rows = form.Run(multiSelect);
        QVERIFY(!driver.TimedOut());
        QCOMPARE(driver.Boxes(), boxes);
        QCOMPARE(static_cast<int>(rows.size()), returned);
        if (returned > 0) {
            QStringList got;
            for (const auto& [folder, name] : rows) got << QString::fromStdString(folder + name);
            QCOMPARE(Sorted(got), Sorted(selectedPaths));
        }
    }

    // Rows come back in list order, whatever the order of selecting them.
    void SelectionInListOrder() {
        Tree tree;
        TSearchForm form(qm::fvn::Profile());
        QStringList listed;
        ModalDriver driver;
        SearchWholeTree(driver, tree).On("SearchForm", [&](QWidget* w) {
            auto* list = Child<QTreeView>(w, "fl");
            listed = ListedPaths(w);
            // Rows 3, 0 and 2 are selected in that order through the selection model; Run must
            // give them back as 0, 2, 3.
            for (int r : {3, 0, 2})
                list->selectionModel()->select(list->model()->index(r, 0),
                                               QItemSelectionModel::Select | QItemSelectionModel::Rows);
            Click(w, "btnOK");
        });
        Rows rows = form.Run(true);
        QVERIFY(!driver.TimedOut());
        QCOMPARE(listed.size(), 4);
        QStringList got;
        for (const auto& [folder, name] : rows) got << QString::fromStdString(folder + name);
        // Left unsorted on purpose, as the order is the point here. The outer parentheses keep the
        // commas inside the braces from splitting the macro's arguments.
        QCOMPARE(got, (QStringList{listed[0], listed[2], listed[3]}));
    }

    // A second use shows the options and the rows of the first.
    void KeepsInputsAndResultsBetweenUses() {
        // One form serves both runs, each with its own driver. The first run is in single
        // selection and the second in multiple, so the results must also survive the change of
        // mode.
        Tree tree;
        TSearchForm form(qm::fvn::Profile());
        ModalDriver first;
        first
            .On("SearchForm",
                [&](QWidget* w) {
                    LookIn(w, tree.Absolute("sub"));
                    // Without subfolders and with at least 10 bytes, sub holds one match, b.zip
                    // with 5000 bytes, which explains the single row and the count expected at the
                    // end.
                    Child<QCheckBox>(w, "RecurseSubDirs")->setChecked(false);
                    Child<QCheckBox>(w, "cbFileMinSize")->setChecked(true);
                    Child<QLineEdit>(w, "txtMinSize")->setText("10");
                    Click(w, "Button1");
                })
            .Answer(QMessageBox::Ok)
            .On("SearchForm", [](QWidget* w) { Click(w, "btnCancel"); });
        QVERIFY(form.Run(false).empty());
        QVERIFY(!first.TimedOut());
        QStringList seen;
        ModalDriver second;
        // No search is started in this step, so what it reads can only be left over from the first
        // use.
        second.On("SearchForm", [&](QWidget* w) {
            seen << Child<QComboBox>(w, "cmbDirectory")->currentText()
                 << QString::number(Child<QCheckBox>(w, "RecurseSubDirs")->isChecked())
                 << QString::number(Child<QCheckBox>(w, "cbFileMinSize")->isChecked())
                 << QString::number(Child<QLineEdit>(w, "txtMinSize")->isEnabled())
                 << Child<QLineEdit>(w, "txtMinSize")->text() << ListedPaths(w).join(",") << Panel(w, 0);
            Click(w, "btnCancel");
        });
        QVERIFY(form.Run(true).empty());
        QVERIFY(!second.TimedOut());
        QCOMPARE(seen, (QStringList{tree.Absolute("sub"), "0", "1", "1", "10",
                                    QString::fromStdString(tree.dir / "sub/b.zip"), "1 file(s) found"}));
    }

    // Each date group feeds its own kind of time, from the day of its date
    // picker and the time of day of its time picker. old.zip was last
    // accessed 2001-02-03 04:05:06 and modified 2002-03-04 05:06:07 (local
    // time); new.zip has today's times.
    void DateGroupsPickTheirOwnTimes_data() {
        QTest::addColumn<QString>("group");
        QTest::addColumn<QDateTime>("from");
        QTest::addColumn<QDateTime>("to");
        QTest::addColumn<QStringList>("found");
        const QDateTime accessed(QDate(2001, 2, 3), QTime(4, 5, 6));
        const QDateTime modified(QDate(2002, 3, 4), QTime(5, 6, 7));
        // The range starts and ends on the same second and still finds the file, so both ends
        // belong to it.
        QTest::newRow("modified, exactly") << "Modified" << modified << modified << QStringList{"old.zip"};
        QTest::newRow("accessed, exactly") << "Accessed" << accessed << accessed << QStringList{"old.zip"};
        // The modification time put into the Accessed group must find nothing; a group reading the
        // wrong kind of time would list old.zip here.
        QTest::newRow("accessed on the modified time") << "Accessed" << modified << modified << QStringList{};
        // Starting one second after the file's time is enough to leave it out.
        QTest::newRow("modified a second too late")
            << "Modified" << modified.addSecs(1) << modified.addDays(1) << QStringList{};
        QTest::newRow("modified within a year")
            << "Modified" << modified.addDays(-200) << modified.addDays(200) << QStringList{"old.zip"};
        // The upper end lies a day ahead, so new.zip, written while the test runs, falls inside
        // the range. The names are given in sorted order because only the listed side is sorted
        // before comparing.
        QTest::newRow("modified since 2002")
            << "Modified" << modified.addDays(-1) << QDateTime::currentDateTime().addDays(1)
            << QStringList{"new.zip", "old.zip"};
        // The range is one single second in 1998 that matches neither file.
        QTest::newRow("untouched pickers") << "Modified" << QDateTime(QDate(1998, 9, 11), QTime(10, 21, 3))
                                           << QDateTime(QDate(1998, 9, 11), QTime(10, 21, 3)) << QStringList{};
    }
    void DateGroupsPickTheirOwnTimes() {
        QFETCH(QString, group);
        QFETCH(QDateTime, from);
        QFETCH(QDateTime, to);
        QFETCH(QStringList, found);
        qm::test::TempDir dir;
        qm::test::WriteText(dir / "old.zip", "old");
        qm::test::WriteText(dir / "new.zip", "new");
        // utimensat takes the access time first and the modification time second. The nanoseconds
        // are 0 so that the rows with an exact range can hit the time to the second.
        const timespec times[2] = {{QDateTime(QDate(2001, 2, 3), QTime(4, 5, 6)).toSecsSinceEpoch(), 0},
                                   {QDateTime(QDate(2002, 3, 4), QTime(5, 6, 7)).toSecsSinceEpoch(), 0}};
        // Has to come after the file is written, as writing sets the modification time anew.
        QCOMPARE(::utimensat(AT_FDCWD, (dir / "old.zip").c_str(), times, 0), 0);
        TSearchForm form(qm::fvn::Profile());
        QStringList listed;
        ModalDriver driver;
        driver
            .On("SearchForm",
                [&](QWidget* w) {
                    LookIn(w, QString::fromStdString(dir.Path()));
                    // The pickers are named by the group's first letter: for "Modified" they are
                    // MinM and MinMT for the start, MaxM and MaxMT for the end.
                    const QString k = group.left(1);
                    Child<QCheckBox>(w, ("cb" + group).toUtf8().constData())->setChecked(true);
                    // The date pickers' own times of day and the time
                    // pickers' days play no part.
                    Child<QDateTimeEdit>(w, ("Min" + k).toUtf8().constData())
                        ->setDateTime(QDateTime(from.date(), QTime(23, 59, 59)));
                    Child<QDateTimeEdit>(w, ("Min" + k + "T").toUtf8().constData())->setTime(from.time());
                    // If the date pickers' own times counted, an exact range would run from
                    // 23:59:59 back to 00:00:00 of the same day and find nothing.
                    Child<QDateTimeEdit>(w, ("Max" + k).toUtf8().constData())
                        ->setDateTime(QDateTime(to.date(), QTime(0, 0, 0)));
                    Child<QDateTimeEdit>(w, ("Max" + k + "T").toUtf8().constData())->setTime(to.time());
                    Click(w, "Button1");
                })
            .Answer(QMessageBox::Ok)
            .On("SearchForm", [&](QWidget* w) {
                for (const QString& p : ListedPaths(w)) listed << QFileInfo(p).fileName();
                Click(w, "btnCancel");
            });
        QVERIFY(form.Run(true).empty());
        QVERIFY(!driver.TimedOut());
        QCOMPARE(Sorted(listed), found);
    }

    // "&Browse ...": the chosen folder replaces the "Look in" item, and
    // the next search looks there.
    void BrowsePicksTheFolderToLookIn() {
        // The driver can only work Qt's own dialog, not one drawn by the platform. The attribute
        // belongs to the application and stays set for the tests that follow.
        QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
        Tree tree;
        TSearchForm form(qm::fvn::Profile());
        QString lookIn;
        int item = 0;
        QStringList listed;
        ModalDriver driver;
        driver
            .On("SearchForm",
                [&](QWidget* w) {
                    // The folder dialog opens inside this click, so the driver's second step runs
                    // while this one is still waiting. When the click returns, the combo box
                    // already shows the chosen folder.
                    Click(w, "LMDDockSpeedButton1");
                    auto* combo = Child<QComboBox>(w, "cmbDirectory");
                    lookIn = combo->currentText();
                    item = combo->currentIndex();
                    Click(w, "Button1");
                })
            .On("FolderDialog",
                [&](QWidget* w) {
                    auto* dialog = qobject_cast<QFileDialog*>(w);
                    dialog->setDirectory(QString::fromStdString(tree.dir / "sub/deep"));
                    // accept() is protected in QFileDialog but public in QDialog. The call is
                    // virtual, so the file dialog's own version still runs.
                    static_cast<QDialog*>(dialog)->accept();
                })
            .Answer(QMessageBox::Ok)
            .On("SearchForm", [&](QWidget* w) {
                for (const QString& p : ListedPaths(w)) listed << tree.Relative(p.toStdString(), "");
                Click(w, "btnCancel");
            });
        QVERIFY(form.Run(true).empty());
        QVERIFY(!driver.TimedOut());
        QCOMPARE(lookIn, QString::fromStdString(tree.dir / "sub/deep"));
        // Index -1 means the chosen folder stands as typed text and is not one of the list's
        // items.
        QCOMPARE(item, -1);
        QCOMPARE(listed, QStringList{"sub/deep/C.ZIP"});
    }

    // A size that is no 32-bit number stops Search Now before anything
    // changes; the fields take digits and editing keys only.
    void SizeFields() {
        // The first half works on the controls directly, before the window is run; the second half
        // runs it with a number that cannot be used.
        Tree tree;
        TSearchForm form(qm::fvn::Profile());
        auto* minSize = Child<QLineEdit>(&form, "txtMinSize");
        auto* maxSize = Child<QLineEdit>(&form, "txtMaxSize");
        QVERIFY(!minSize->isEnabled());
        QVERIFY(!maxSize->isEnabled());
        Child<QCheckBox>(&form, "cbFileMaxSize")->setChecked(true);
        QVERIFY(maxSize->isEnabled());
        QVERIFY(!minSize->isEnabled());
        maxSize->clear();
        // The letter, the dash and the space are dropped one by one as they are typed, and the
        // digits around them stay: 1234.
        QTest::keyClicks(maxSize, "1a2-3 4");
        QCOMPARE(maxSize->text(), QString("1234"));
        QTest::keyClick(maxSize, Qt::Key_Backspace);
        QCOMPARE(maxSize->text(), QString("123"));

        // One more than 2147483647, the largest signed 32-bit number. It is all digits, so the key
        // rules would not stop it and the check has to come when the search starts.
        maxSize->setText("2147483648");
        // Starts as true so that the check at the end fails if the step never runs.
        bool stopEnabled = true;
        ModalDriver driver;
        // The OK queued by SearchWholeTree for the count answers the error box here, since no
        // search takes place.
        SearchWholeTree(driver, tree).On("SearchForm", [&](QWidget* w) {
            stopEnabled = Child<QAbstractButton>(w, "Button2")->isEnabled();
            Click(w, "btnCancel");
        });
        QVERIFY(form.Run(true).empty());
        QVERIFY(!driver.TimedOut());
        QCOMPARE(driver.Boxes(), QStringList{"Error: '2147483648' is not a valid integer value."});
        QVERIFY(!stopEnabled);
        QCOMPARE(Panel(&form, 0), QString("0 file(s) found"));
    }

    // The folder being searched is shown in the status bar without
    // widening the window, however deep it is.
    void LongFolderKeepsTheWindowSize() {
        TSearchForm form(qm::fvn::Profile());
        form.show();
        const int before = form.minimumSizeHint().width();
        // 60 times 12 characters and the leading slash make a path of 721 characters, far wider
        // than the window if the label asked for room for all of it.
        Child<QLabel>(&form, "StatusPanel1")->setText("/" + QString("deep folder/").repeated(60));
        QCoreApplication::processEvents();  // the layouts take in the new text
        QCOMPARE(form.minimumSizeHint().width(), before);
        QVERIFY(form.minimumSizeHint().width() <= 640);
    }

    // The first "Look in" item lists the fixed disks; the date groups
    // start unchecked with their pickers off.
    void StartsWithTheLocalDrivesAndNoDates() {
        // The form is never shown, so these are the states its constructor leaves.
        TSearchForm form(qm::fvn::Profile());
        auto* combo = Child<QComboBox>(&form, "cmbDirectory");
        QVERIFY(combo->currentText().startsWith("Local Harddrives ("));
        QCOMPARE(combo->currentIndex(), 0);
        auto* types = Child<QComboBox>(&form, "cmbFileName");
        // The order matters to the mask test, which picks the types by index: 0 for zip files, 1
        // for self-extracting files.
        QCOMPARE(types->count(), 2);
        QCOMPARE(types->currentText(), QString("Zip files (*.zip)"));
        for (const char* group : {"gbCreated", "gbAccessed", "gbModified", "gbFileAttr"})
            QVERIFY2(!Child<QWidget>(&form, group)->isEnabled(), group);
        // Each check box switches its own group only, so the other two date groups must stay off.
        Child<QCheckBox>(&form, "cbAccessed")->setChecked(true);
        QVERIFY(Child<QWidget>(&form, "gbAccessed")->isEnabled());
        QVERIFY(!Child<QWidget>(&form, "gbCreated")->isEnabled());
        QVERIFY(!Child<QWidget>(&form, "gbModified")->isEnabled());
        QCOMPARE(form.windowTitle(), QString("Search for Zip files to be repaired"));
    }
};

// Supplies main() with the application object the widgets need. The moc file is included below
// because the class with Q_OBJECT is defined in this source file and not in a header.
QTEST_MAIN(SearchFormTest)
#include "search_form_test.moc"
