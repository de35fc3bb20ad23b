// The windows' room and keys: the main window and the report window grow
// with the log, the batch list and the report in them; their places are
// kept with the options and taken back only onto a screen that is there;
// no window opens larger than the screen; every window's mnemonics are its
// own and act at the first press; the focus starts in the source field;
// the report sorts by a clicked heading; the source field keeps recent
// archives; the result window opens the fixed file's folder.
//
// Run twice by ctest: on the offscreen platform's own screen, and on a
// 1600 x 1000 screen at scale 2 (QT_SCALE_FACTOR=2), where a fixed window
// would leave the screen.
#include <QAbstractItemView>
#include <QCheckBox>
#include <QCompleter>
#include <QDesktopServices>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QTabWidget>
#include <QTreeView>
#include <QtTest>
#include <filesystem>

#include "frontend/settings.h"
#include "gui/drag_edit.h"
#include "gui/log_view.h"
#include "gui/report_model.h"
#include "gui/result_window.h"
#include "gui/run_notice.h"
#include "gui/search_form.h"
#include "platform/options_store.h"
#include "programs/FVN/fvn_profile.h"
#include "programs/MWN/mwn_profile.h"
#include "tests/gui/window_test_support.h"
#include "tests/support/test_support.h"

using qm::ProgramProfile;
using qm::test::ModalAnswerer;
using qm::test::TempDir;
using qm::test::Window;

namespace {

const ProgramProfile& ProfileNamed(const QString& name) {
    return name == "MWN" ? qm::mwn::Profile() : qm::fvn::Profile();
}

// The place stored for a window in the program's options file under
// configHome.
std::optional<qm::WindowPlace> StoredPlace(const std::string& configHome, const ProgramProfile& program,
                                           const char* prefix) {
    qm::test::ScopedEnv env("XDG_CONFIG_HOME", configHome);
    return qm::LoadWindowPlace(qm::platform::OptionsStore(program.name, qm::kOptionsSubkey), prefix);
}

// A ZIP made by Info-ZIP of one text file.
std::string MakeZip(const TempDir& dir, const std::string& name) {
    const std::string folder = dir / ("in-" + name);
    std::filesystem::create_directories(folder);
    qm::test::WriteText(folder + "/notes.txt", qm::test::TextLines(40, 5));
    const std::string zip = dir / name;
    auto r = qm::test::RunCommand({"zip", "-q", zip, "notes.txt"}, folder, 60);
    if (r.status != 0) qFatal("zip failed: %s", r.output.c_str());
    return zip;
}

// Records the URLs the desktop is asked to open.
class UrlCatcher : public QObject {
    Q_OBJECT
public:
    QStringList opened;
public slots:
    void Open(const QUrl& url) { opened << url.toString(); }
};

}  // namespace

class WindowRoomTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs); }

    // A larger window gives all its room to the log and the batch list;
    // the buttons keep their heights.
    void ResizeGrowsTheLogAndTheList() {
        TempDir config;
        Window w(qm::fvn::Profile(), config.Path());
        QVERIFY(QTest::qWaitForWindowExposed(w.form.get()));
        QCOMPARE(w.form->maximumSize(), QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX));
        const QSize screen = w.form->screen()->availableGeometry().size();
        w.form->resize(w.form->minimumSize());
        QApplication::processEvents();
        auto* log = w.Find<QWidget>("txtRepairLog");
        auto* pages = w.form->findChild<QTabWidget*>("pcMain");
        pages->setCurrentIndex(1);
        auto* list = w.Find<QTreeView>("FileList");
        QApplication::processEvents();
        const QSize logBefore = log->size();
        const QSize listBefore = list->size();
        const int button = w.Find<QWidget>("btnRepair")->height();
        const QSize grown = (w.form->size() + QSize(200, 150)).boundedTo(screen);
        QVERIFY2(grown.width() > w.form->width() && grown.height() > w.form->height(), "no room on this screen");
        w.form->resize(grown);
        QApplication::processEvents();
        QCOMPARE(list->width() - listBefore.width(), grown.width() - w.form->minimumWidth());
        QCOMPARE(list->height() - listBefore.height(), grown.height() - w.form->minimumHeight());
        // The batch list's columns share its width.
        QHeaderView* header = list->header();
        const int columns = header->count();
        QVERIFY(columns >= 3);
        int total = 0;
        for (int c = 0; c < columns; ++c) total += header->sectionSize(c);
        QVERIFY(qAbs(total - list->viewport()->width()) <= 2);
        for (int c = 0; c < columns; ++c) QVERIFY(qAbs(header->sectionSize(c) * columns - total) <= 2 * columns);
        pages->setCurrentIndex(0);
        QApplication::processEvents();
        QCOMPARE(log->width() - logBefore.width(), grown.width() - w.form->minimumWidth());
        QCOMPARE(log->height() - logBefore.height(), grown.height() - w.form->minimumHeight());
        QCOMPARE(w.Find<QWidget>("btnRepair")->height(), button);
    }

    // The report window grows its list with it, down to a small minimum.
    void ResizeGrowsTheReport() {
        const qm::ReportTable report{{"File Name", "Size", "Packed", "Recoverable Status"},
                                     {{{"a.txt", "10", "8", "ok"}, qm::Verdict::Intact}}};
        qm::gui::TReportForm form(nullptr, qm::fvn::Profile(), report, "a.zip");
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        form.resize(form.minimumSize());
        QApplication::processEvents();
        const QSize before = form.List()->size();
        form.resize(form.minimumSize() + QSize(120, 90));
        QApplication::processEvents();
        QCOMPARE(form.List()->size(), before + QSize(120, 90));
    }

    // Size and position go to the options file at exit and come back at
    // the next start; a place on no present screen gives the size only,
    // centred; a size larger than the screen is cut to it.
    void PlaceSavedAndRestored_data() {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QPoint>("offset");  // from the screen's top-left
        QTest::addColumn<bool>("restored");
        QTest::newRow("FVN on the screen") << "FVN" << QPoint(7, 11) << true;
        QTest::newRow("MWN on the screen") << "MWN" << QPoint(13, 5) << true;
        QTest::newRow("FVN beyond the right") << "FVN" << QPoint(100000, 20) << false;
        QTest::newRow("MWN above the top") << "MWN" << QPoint(20, -5000) << false;
    }
    void PlaceSavedAndRestored() {
        QFETCH(QString, program);
        QFETCH(QPoint, offset);
        QFETCH(bool, restored);
        const ProgramProfile& profile = ProfileNamed(program);
        TempDir config;
        QRect area;
        QSize size;
        {
            Window w(profile, config.Path());
            QVERIFY(QTest::qWaitForWindowExposed(w.form.get()));
            area = w.form->screen()->availableGeometry();
            size = (w.form->minimumSize() + QSize(31, 17)).boundedTo(area.size());
            w.form->resize(size);
            w.form->move(area.topLeft() + offset);
            QApplication::processEvents();
            if (!restored) {
                // Where a screen that is gone left it: written as the
                // window would have saved it there.
                w.form.reset();
                qm::platform::OptionsStore store(profile.name, qm::kOptionsSubkey);
                qm::WriteWindowPlace(store, qm::kMainWindowPlace,
                                     {area.x() + offset.x(), area.y() + offset.y(), size.width(), size.height()});
                QVERIFY(store.Commit());
            }
        }
        const auto stored = StoredPlace(config.Path(), profile, qm::kMainWindowPlace);
        QVERIFY(stored.has_value());
        QCOMPARE(QSize(stored->width, stored->height), size);
        // The options keep their names and order; the place follows them.
        const auto bytes = qm::test::ReadBytes(config / (std::string(profile.name) + "/Misc.reg"));
        const std::string text(bytes.begin(), bytes.end());
        QVERIFY(text.find("\"SaveFilterIndex\"") < text.find("\"WindowLeft\""));

        Window again(profile, config.Path());
        QVERIFY(QTest::qWaitForWindowExposed(again.form.get()));
        QCOMPARE(again.form->size(), size);
        if (restored) {
            QCOMPARE(again.form->pos(), area.topLeft() + offset);
        } else {
            QVERIFY(area.contains(again.form->frameGeometry()));
            QVERIFY(qAbs(again.form->frameGeometry().center().x() - area.center().x()) <= 2);
        }
    }

    // The report window keeps its place with the options of the window it
    // opens over, from one report to the next and to the next start.
    void ReportPlaceSavedAndRestored() {
        TempDir config;
        const ProgramProfile& profile = qm::fvn::Profile();
        const qm::ReportTable report{{"File Name", "Size", "Packed", "Recoverable Status"},
                                     {{{"a.txt", "10", "8", "ok"}, qm::Verdict::Intact}}};
        QSize size;
        QPoint at;
        {
            Window w(profile, config.Path());
            qm::gui::TReportForm first(w.form.get(), profile, report, "a.zip");
            first.show();
            QVERIFY(QTest::qWaitForWindowExposed(&first));
            const QRect area = first.screen()->availableGeometry();
            size = (first.minimumSize() + QSize(41, 23)).boundedTo(area.size() - QSize(20, 60));
            at = area.topLeft() + QPoint(9, 14);
            first.resize(size);
            first.move(at);
            QApplication::processEvents();
            first.accept();
        }
        const auto stored = StoredPlace(config.Path(), profile, qm::kReportWindowPlace);
        QVERIFY(stored.has_value());
        QCOMPARE(QSize(stored->width, stored->height), size);
        Window w(profile, config.Path());
        qm::gui::TReportForm again(w.form.get(), profile, report, "a.zip");
        again.show();
        QVERIFY(QTest::qWaitForWindowExposed(&again));
        QCOMPARE(again.size(), size);
        QCOMPARE(again.pos(), at);
    }

    void OversizedPlaceIsCutToTheScreen() {
        TempDir config;
        const ProgramProfile& profile = qm::fvn::Profile();
        {
            qm::test::ScopedEnv env("XDG_CONFIG_HOME", config.Path());
            qm::platform::OptionsStore store(profile.name, qm::kOptionsSubkey);
            qm::WriteWindowPlace(store, qm::kMainWindowPlace, {0, 0, 20000, 15000});
            QVERIFY(store.Commit());
        }
        Window w(profile, config.Path());
        QVERIFY(QTest::qWaitForWindowExposed(w.form.get()));
        const QRect area = w.form->screen()->availableGeometry();
        QVERIFY2(area.contains(w.form->frameGeometry()), qPrintable(QString("%1x%2 on %3x%4")
                                                                        .arg(w.form->width())
                                                                        .arg(w.form->height())
                                                                        .arg(area.width())
                                                                        .arg(area.height())));
    }

    // At a larger font no window opens larger than the screen's free area
    // (run on the 1600 x 1000 screen at scale 2 too), and every window
    // keeps its layout's minimum, so no text is cut.
    void NoWindowStartsLargerThanTheScreen_data() {
        QTest::addColumn<QString>("program");
        QTest::addColumn<int>("growth");  // percent of the desktop font's size
        QTest::newRow("FVN desktop font") << "FVN" << 100;
        QTest::newRow("FVN larger font") << "FVN" << 125;
        QTest::newRow("MWN larger font") << "MWN" << 125;
        QTest::newRow("FVN much larger font") << "FVN" << 150;
    }
    void NoWindowStartsLargerThanTheScreen() {
        QFETCH(QString, program);
        QFETCH(int, growth);
        const QFont saved = QApplication::font();
        QFont font = saved;
        font.setPointSizeF(saved.pointSizeF() * growth / 100.0);
        QApplication::setFont(font);
        TempDir config;
        const ProgramProfile& profile = ProfileNamed(program);
        Window w(profile, config.Path());
        QVERIFY(QTest::qWaitForWindowExposed(w.form.get()));
        const QRect area = w.form->screen()->availableGeometry();
        const qm::ReportTable report{{"File Name", "Size", "Packed", "Recoverable Status"},
                                     {{{"a.txt", "10", "8", "Partly recoverable"}, qm::Verdict::Partial}}};
        qm::gui::TReportForm reportForm(w.form.get(), profile, report, "a.zip");
        reportForm.show();
        QVERIFY(QTest::qWaitForWindowExposed(&reportForm));
        qm::gui::TSearchForm search(profile);
        search.show();
        QVERIFY(QTest::qWaitForWindowExposed(&search));
        QApplication::setFont(saved);
        for (QWidget* window : {static_cast<QWidget*>(w.form.get()), static_cast<QWidget*>(&reportForm),
                                static_cast<QWidget*>(&search)}) {
            const QString what = QString("%1: %2x%3 on %4x%5")
                                     .arg(window->objectName())
                                     .arg(window->width())
                                     .arg(window->height())
                                     .arg(area.width())
                                     .arg(area.height());
            QVERIFY2(area.contains(window->frameGeometry()), qPrintable(what));
            QVERIFY2(window->size().expandedTo(window->minimumSize()) == window->size(), qPrintable(what));
        }
    }

    // Each window's mnemonics, page by page: no key twice among what is
    // shown together, and each acts at the first press. The focus starts
    // in the source field.
    void MnemonicsAreUniqueAndAct_data() {
        QTest::addColumn<QString>("program");
        QTest::newRow("FVN") << "FVN";
        QTest::newRow("MWN") << "MWN";
    }
    void MnemonicsAreUniqueAndAct() {
        QFETCH(QString, program);
        TempDir config;
        Window w(ProfileNamed(program), config.Path());
        QVERIFY(qm::test::Activate(w.form.get()));
        QCOMPARE(QApplication::focusWidget(), w.Find<QWidget>("txtSrcFile"));
        // Every button enabled that a user can enable.
        w.Find<QLineEdit>("txtSrcFile")->setText("a.zip");
        const QStringList problems = qm::test::MnemonicProblemsOnEveryPage(w.form.get());
        QVERIFY2(problems.isEmpty(), qPrintable(problems.join("; ")));
        // The keys named by the captions are there at all.
        auto* pages = w.form->findChild<QTabWidget*>("pcMain");
        QStringList tabs;
        for (int i = 0; i < pages->count(); ++i) tabs << pages->tabText(i);
        QCOMPARE(tabs, QStringList({"&Repair", "&Batch Repair", "&Options", "Ad&vanced Options", "&About"}));
        pages->setCurrentIndex(2);
        for (QCheckBox* box : w.Find<QWidget>("tsOptions")->findChildren<QCheckBox*>())
            if (box->isVisible()) QVERIFY2(!qm::gui::MnemonicOf(box->text()).isNull(), qPrintable(box->objectName()));
    }

    void SearchAndResultWindowMnemonics() {
        qm::gui::TSearchForm search(qm::fvn::Profile());
        search.show();
        QVERIFY(qm::test::Activate(&search));
        const QStringList problems = qm::test::MnemonicProblemsOnEveryPage(&search);
        QVERIFY2(problems.isEmpty(), qPrintable(problems.join("; ")));
        QVERIFY(!qm::gui::MnemonicOf(search.findChild<QPushButton*>("Button1")->text()).isNull());

        const qm::ReportTable report{{"File Name", "Size", "Packed", "Recoverable Status"}, {}};
        for (const ProgramProfile* profile : {&qm::fvn::Profile(), &qm::mwn::Profile()}) {
            qm::gui::TMsgForm result(nullptr, *profile, "Done.", "a.zip", &report, "/tmp/a_fixed.zip");
            result.show();
            QVERIFY(qm::test::Activate(&result));
            const QStringList problems = qm::test::MnemonicProblems(&result);
            QVERIFY2(problems.isEmpty(), qPrintable(problems.join("; ")));
        }
    }

    // A click on a heading sorts the rows by that column, sizes by their
    // value (not as text: 9 before 10 before 1,200), again the other way;
    // numbers stand at the right of their cells.
    void HeadingClickSortsByNumber() {
        const qm::ReportTable report{{"File Name", "Size", "Packed", "Recoverable Status"},
                                     {{{"b.txt", "10", "3", "ok"}, qm::Verdict::Intact},
                                      {{"a.txt", "1,200", "1", "ok"}, qm::Verdict::Intact},
                                      {{"c.txt", "9", "2", "Partly recoverable"}, qm::Verdict::Partial},
                                      {{"d.txt", "unknown", "", "lost"}, qm::Verdict::Lost}}};
        qm::gui::TReportForm form(nullptr, qm::fvn::Profile(), report, "a.zip");
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        QTreeView* list = form.List();
        auto column = [list](int c) {
            QStringList cells;
            for (int r = 0; r < list->model()->rowCount(); ++r) cells << list->model()->index(r, c).data().toString();
            return cells;
        };
        QCOMPARE(column(0), QStringList({"b.txt", "a.txt", "c.txt", "d.txt"}));  // the engine's order at first
        QHeaderView* header = list->header();
        auto clickHeading = [header](int c) {
            QTest::mouseClick(
                header->viewport(), Qt::LeftButton, {},
                QPoint(header->sectionViewportPosition(c) + header->sectionSize(c) / 2, header->height() / 2));
        };
        clickHeading(1);
        QCOMPARE(column(1), QStringList({"9", "10", "1,200", "unknown"}));
        QCOMPARE(column(0), QStringList({"c.txt", "b.txt", "a.txt", "d.txt"}));
        clickHeading(1);
        QCOMPARE(column(1), QStringList({"unknown", "1,200", "10", "9"}));
        clickHeading(0);
        QCOMPARE(column(0), QStringList({"a.txt", "b.txt", "c.txt", "d.txt"}));
        // Alignment: numbers right, texts as the desktop has them.
        const auto alignment = [list](int r, int c) {
            return list->model()->index(r, c).data(Qt::TextAlignmentRole).value<Qt::Alignment>();
        };
        QVERIFY(alignment(0, 1) & Qt::AlignRight);
        QVERIFY(!(alignment(0, 0) & Qt::AlignRight));
        QVERIFY(!(alignment(3, 1) & Qt::AlignRight));
        // The status column is wide enough for its longest text.
        QVERIFY(header->sectionSize(3) >= list->fontMetrics().horizontalAdvance("Partly recoverable"));
    }

    // What counts as a number in a report cell.
    void CellNumbers_data() {
        QTest::addColumn<QString>("cell");
        QTest::addColumn<bool>("isNumber");
        QTest::addColumn<qlonglong>("value");
        QTest::newRow("digits") << "1234" << true << 1234LL;
        QTest::newRow("negative") << "-7" << true << -7LL;
        QTest::newRow("commas") << "1,234,567" << true << 1234567LL;
        QTest::newRow("blanks") << " 12 345 " << true << 12345LL;
        QTest::newRow("no-break blank") << QString("4\u00a0096") << true << 4096LL;
        QTest::newRow("short group") << "1,23" << false << 0LL;
        QTest::newRow("long first group") << "1234,567" << false << 0LL;
        QTest::newRow("mixed separators") << "1,234.567" << false << 0LL;
        QTest::newRow("text") << "ok" << false << 0LL;
        QTest::newRow("empty") << "" << false << 0LL;
        QTest::newRow("sign only") << "-" << false << 0LL;
        QTest::newRow("trailing separator") << "12," << false << 0LL;
    }
    void CellNumbers() {
        QFETCH(QString, cell);
        QFETCH(bool, isNumber);
        QFETCH(qlonglong, value);
        const auto number = qm::gui::CellNumber(cell);
        QCOMPARE(number.has_value(), isNumber);
        if (isNumber) QCOMPARE(*number, value);
    }

    // The source field's history: a repaired archive comes first, kept
    // with the options; a file that is gone is left out at the next start;
    // Down lists them.
    void RecentArchivesInTheSourceHistory() {
        TempDir dir;
        const std::string first = MakeZip(dir, "first.zip");
        const std::string second = MakeZip(dir, "second.zip");
        const std::string gone = MakeZip(dir, "gone.zip");
        {
            Window w(qm::fvn::Profile(), dir / "config");
            w.Find<QCheckBox>("chkOpenFixed")->setChecked(false);
            ModalAnswerer answerer;
            for (const std::string& path : {gone, first, second, first}) {
                w.Find<QLineEdit>("txtSrcFile")->setText(QString::fromStdString(path));
                w.Find<QLineEdit>("txtDstFile")->setText(QString::fromStdString(path + ".out.zip"));
                QTest::mouseClick(w.Find<QPushButton>("btnRepair"), Qt::LeftButton);
                QTRY_VERIFY(w.Find<QPushButton>("btnRepair")->text() == "&Start Repair");
            }
            QCOMPARE(w.Find<qm::gui::TDragEdit>("txtSrcFile")->History(),
                     std::vector<std::string>({first, second, gone}));
        }
        std::filesystem::remove(gone);
        Window w(qm::fvn::Profile(), dir / "config");
        auto* source = w.Find<qm::gui::TDragEdit>("txtSrcFile");
        QCOMPARE(source->History(), std::vector<std::string>({first, second}));
        QVERIFY(qm::test::Activate(w.form.get()));
        source->clear();
        QTest::keyClick(source, Qt::Key_Down);
        QAbstractItemView* popup = source->completer()->popup();
        QTRY_VERIFY(popup->isVisible());
        QCOMPARE(popup->model()->rowCount(), 2);
        QCOMPARE(popup->model()->index(0, 0).data().toString(), QString::fromStdString(first));
        QTest::keyClick(popup, Qt::Key_Escape);
    }

    // The history keeps a handful, newest first, each once; a path that is
    // no file is not taken.
    void HistoryKeepsAHandfulNewestFirst() {
        TempDir dir;
        qm::gui::TDragEdit edit;
        std::vector<std::string> files;
        for (size_t i = 0; i < qm::kRecentCount + 2; ++i) {
            files.push_back(dir / ("f" + std::to_string(i) + ".zip"));
            qm::test::WriteText(files.back(), "x");
            edit.Remember(files.back());
        }
        edit.Remember(files[5]);
        edit.Remember(dir / "absent.zip");
        edit.Remember(dir.Path());
        std::vector<std::string> expected = {files[5]};
        for (size_t i = files.size(); i-- > 0 && expected.size() < qm::kRecentCount;)
            if (i != 5) expected.push_back(files[i]);
        QCOMPARE(edit.History(), expected);
    }

    // A run that took long and ends while another window is active is told
    // through notify-send here (the offscreen desktop has no tray); a short
    // run, one watched to its end, or one never started tells nothing.
    void LongRunEndNotifiesWhenUnwatched_data() {
        QTest::addColumn<qint64>("longRunMs");
        QTest::addColumn<bool>("watched");
        QTest::addColumn<bool>("started");
        QTest::addColumn<bool>("notified");
        QTest::newRow("long, unwatched") << qint64{0} << false << true << true;
        QTest::newRow("long, watched") << qint64{0} << true << true << false;
        QTest::newRow("short, unwatched") << qint64{3'600'000} << false << true << false;
        QTest::newRow("never started") << qint64{0} << false << false << false;
    }
    void LongRunEndNotifiesWhenUnwatched() {
        QFETCH(qint64, longRunMs);
        QFETCH(bool, watched);
        QFETCH(bool, started);
        QFETCH(bool, notified);
        TempDir dir;
        // A notify-send of its own that keeps its arguments (a few lines).
        const std::string tool = dir / "notify-send";
        qm::test::WriteText(
            tool, "#!/bin/sh\nprintf '%s\\n' \"$@\" | head -c 4096 > \"$0.part\" && mv \"$0.part\" \"$0.args\"\n");
        std::filesystem::permissions(tool, std::filesystem::perms::owner_all);
        qm::test::ScopedEnv path("PATH", dir.Path() + ":/usr/bin:/bin");
        QCOMPARE(qm::gui::TRunNotice::AvailableWay(), qm::gui::TRunNotice::Way::NotifySend);

        QWidget window, other;
        window.setWindowTitle("Ferrovan");
        window.show();
        other.show();
        QVERIFY(qm::test::Activate(watched ? &window : &other));
        qm::gui::TRunNotice notice(&window, "Ferrovan", longRunMs);
        if (started) notice.Started();
        QCOMPARE(notice.Ended(), notified);
        // A second end without a start says nothing more.
        QVERIFY(!notice.Ended());
        if (notified) {
            QTRY_VERIFY_WITH_TIMEOUT(std::filesystem::exists(tool + ".args"), 10000);
            const auto bytes = qm::test::ReadBytes(tool + ".args");
            QCOMPARE(QString::fromStdString(std::string(bytes.begin(), bytes.end())),
                     QString("--app-name=Ferrovan\n--expire-time=10000\nFerrovan\nThe repair has ended.\n"));
        }
    }

    // After a success the result window opens the folder of the fixed
    // file through the desktop.
    void OpenFolderOpensTheFixedFilesFolder() {
        TempDir dir;
        UrlCatcher catcher;
        QDesktopServices::setUrlHandler("file", &catcher, "Open");
        const qm::ReportTable report{{"File Name", "Size", "Packed", "Recoverable Status"}, {}};
        {
            qm::gui::TMsgForm result(nullptr, qm::fvn::Profile(), "Done.", dir / "a.zip", &report,
                                     dir / "out/a_fixed.zip");
            result.show();
            QTest::mouseClick(result.findChild<QPushButton*>("btnOpenFolder"), Qt::LeftButton);
        }
        qm::gui::TMsgForm without(nullptr, qm::fvn::Profile(), "Done.", dir / "a.zip", &report);
        QDesktopServices::unsetUrlHandler("file");
        QCOMPARE(catcher.opened, QStringList(QUrl::fromLocalFile(QString::fromStdString(dir / "out")).toString()));
        QVERIFY(without.findChild<QPushButton*>("btnOpenFolder") == nullptr);
    }
};

QTEST_MAIN(WindowRoomTest)
#include "window_room_test.moc"
