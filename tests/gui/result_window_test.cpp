// The result window and the report window: their texts, the report button
// opening the report over the run's rows, the error without a report, and
// each program's report cells, as its engine sends them, read through the
// list's model.
#include "gui/result_window.h"

#include <QAbstractButton>
#include <QApplication>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QTreeView>
#include <QtTest>
#include <functional>

#include "frontend/library_binding.h"
#include "gui/report_model.h"
#include "programs/DMW/dmw_profile.h"
#include "programs/FVN/fvn_profile.h"
#include "programs/MWN/mwn_profile.h"

using qm::ProgramProfile;
using qm::gui::TReportForm;

namespace {

// Any name other than MWN or DMW falls through to the FVN profile, so a misspelt program name in a
// data row tests FVN instead of failing here.
const ProgramProfile& ProfileNamed(const QString& name) {
    if (name == "MWN") return qm::mwn::Profile();
    if (name == "DMW") return qm::dmw::Profile();
    return qm::fvn::Profile();
}

// Runs `step` on the modal window shown next, once it is up.
void OnNextModal(std::function<void(QWidget*)> step) {
    // A zero timer fires only when an event loop next runs, and that is the loop of the modal
    // window the caller opens afterwards. So this has to be called before the blocking call. The
    // step is copied into the timer's lambda, but whatever it captures by reference must still be
    // alive when it runs.
    QTimer::singleShot(0, [step] {
        QWidget* modal = QApplication::activeModalWidget();
        // A failed check inside a lambda marks the test as failed but returns from that lambda
        // only, so the test function goes on after its blocking call.
        QVERIFY(modal);
        step(modal);
    });
}

// Looks through the whole tree under the window by type and object name together, so a renamed
// widget and one of another class both give null. The warning puts the name in the log.
template <typename T>
T* Child(QWidget* window, const char* name) {
    T* child = window->findChild<T*>(name);
    if (!child) qWarning("no child %s", name);
    return child;
}

// A row break is a cell of its own in the MWN and DMW lists, not a line end inside a cell. The FVN
// lists have none.
const QString kBreak = "\r\n";

// Keeps the report of a run, as the job does.
class ReportHost : public qm::TRepairHost {
public:
    void AddLogLine(const std::string&) override {}
    void AddSeparator() override {}
    void ReportProgress(uint8_t, uint8_t) override {}
    void SetProgress(int) override {}
    void SetReportHeadings(std::vector<std::string> headings) override { report.headings = std::move(headings); }
    void AddReportRow(std::vector<std::string> cells, qm::Verdict verdict) override {
        report.rows.push_back({std::move(cells), verdict});
    }
    bool AbortRequested() override { return false; }
    void ProcessMessages() override {}
    void ShowErrorBox(const std::string&) override {}

    qm::ReportTable report;
};

// The report a run of the program keeps from these cells: the ZIP program's
// job headings and its engine's rows of four, or a library engine's cells
// as its callback delivers them.
qm::ReportTable ReportOf(const ProgramProfile& program, const QStringList& list) {
    ReportHost host;
    if (program.report.cells == qm::ReportCells::FixedColumns) {
        for (qsizetype i = 0; i < list.size(); ++i) {
            if (i < 4) {
                host.report.headings.push_back(list[i].toStdString());
            } else {
                if (i % 4 == 0) host.report.rows.push_back({{}, qm::Verdict::Intact});
                host.report.rows.back().cells.push_back(list[i].toStdString());
            }
        }
        return host.report;
    }
    qm::LibraryMessageDelivery delivery(program, host);
    for (const QString& cell : list) delivery.Deliver(MSG_REPORT, cell.toStdString().c_str());
    delivery.Finish();
    return host.report;
}

}  // namespace

class ResultWindowTest : public QObject {
    Q_OBJECT
private slots:
    void ResultWindowShowsTextHintAndButtons_data() {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("hint");
        QTest::newRow("FVN") << "FVN"
                             << "Show Repair Report"
                             << " Or click \"Show Repair Report\" button to see the recoverable status of the items "
                                "in the Zip archive.";
        QTest::newRow("MWN") << "MWN"
                             << "&Show Reparation Report"
                             << " Or click \"Show Reparation Report\" button to see the detailed recoverable status.";
        QTest::newRow("DMW") << "DMW"
                             << "&Show Reparation Report"
                             << " Or click \"Show Reparation Report\" button to see the detailed recoverable status.";
    }
    void ResultWindowShowsTextHintAndButtons() {
        QFETCH(QString, program);
        QFETCH(QString, button);
        QFETCH(QString, hint);
        const qm::ReportTable report;
        bool seen = false;
        OnNextModal([&](QWidget* w) {
            seen = true;
            QCOMPARE(w->objectName(), QString("TMsgForm"));
            QCOMPARE(w->windowTitle(), QString("Information"));
            QCOMPARE(Child<QLabel>(w, "labMsg")->text(), "File '/d/a' has been repaired." + hint);
            QVERIFY(Child<QLabel>(w, "labMsg")->wordWrap());
            QVERIFY(!Child<QLabel>(w, "imgIcon")->pixmap().isNull());
            auto* report = Child<QPushButton>(w, "btnReport");
            QCOMPARE(report->text(), button);
            QVERIFY(report->isDefault());
            auto* close = Child<QPushButton>(w, "btnClose");
            QCOMPARE(close->text(), QString("&Close"));
            // Fixed size, and large enough for what it holds.
            QCOMPARE(w->minimumSize(), w->maximumSize());
            QVERIFY(w->width() >= w->sizeHint().width());
            close->click();
        });
        qm::gui::ShowResultWindow(nullptr, ProfileNamed(program), "File '/d/a' has been repaired.", "/d/a", &report);
        QVERIFY(seen);
    }

    // A result text that goes on with what the fixed file lacks: the hint
    // follows its first sentence, and the damage lines stand below it as a
    // paragraph of their own, every word of them shown.
    void DamageLinesStandBelowTheHint() {
        const qm::ReportTable report;
        const std::string lines =
            "2 entries of the fixed file are damaged or incomplete: a.txt, b.txt.\n"
            "1 entry of the source is not in the fixed file: c.txt.";
        QString shown;
        OnNextModal([&](QWidget* w) {
            shown = Child<QLabel>(w, "labMsg")->text();
            QVERIFY(w->height() >= w->sizeHint().height());
            Child<QPushButton>(w, "btnClose")->click();
        });
        qm::gui::ShowResultWindow(nullptr, ProfileNamed("FVN"), "File '/d/a' has been repaired.\n" + lines, "/d/a",
                                  &report);
        QCOMPARE(shown, QString::fromStdString("File '/d/a' has been repaired." +
                                               std::string(ProfileNamed("FVN").texts.resultHint) + "\n\n" + lines));
    }

    // The report button opens the report window over the report the result
    // window was given; the result window stays open beneath it.
    void ReportButtonOpensTheReport() {
        const qm::ReportTable report{{"File Name", "Size", "Packed", "Recoverable Status"},
                                     {{{"a.txt", "10", "8", "100% recoverable"}, qm::Verdict::Intact},
                                      {{"b.txt", "20", "9", "50% recoverable"}, qm::Verdict::Partial}}};
        QStringList steps;
        OnNextModal([&](QWidget* result) {
            steps << result->objectName();
            OnNextModal([&, result](QWidget* report) {
                steps << report->objectName();
                QCOMPARE(report->windowTitle(), QString("Repair Report"));
                QCOMPARE(Child<QLabel>(report, "labTitle")->text(),
                         QString("Totally 2 items in archive 'broken.zip' are recoverable:"));
                auto* list = Child<QTreeView>(report, "ReportList");
                QCOMPARE(list->model()->rowCount(), 2);
                QCOMPARE(list->model()->index(1, 3).data().toString(), QString("50% recoverable"));
                QCOMPARE(list->model()->headerData(0, Qt::Horizontal).toString(), QString("File Name"));
                QVERIFY(Child<QPushButton>(report, "btnClose")->isDefault());
                QVERIFY(result->isVisible());
                Child<QPushButton>(report, "btnClose")->click();
            });
            Child<QPushButton>(result, "btnReport")->click();
            steps << "back";
            Child<QPushButton>(result, "btnClose")->click();
        });
        qm::gui::ShowResultWindow(nullptr, qm::fvn::Profile(), "done", "/tmp/x/broken.zip", &report);
        QCOMPARE(steps, QStringList({"TMsgForm", "TReportForm", "back"}));
    }

    // Without a report list the button shows only the error box.
    void NoReportListGivesTheErrorBox() {
        QStringList steps;
        OnNextModal([&](QWidget* result) {
            OnNextModal([&](QWidget* box) {
                auto* message = qobject_cast<QMessageBox*>(box);
                QVERIFY(message);
                steps << message->windowTitle() << message->text();
                QCOMPARE(message->icon(), QMessageBox::Critical);
                QCOMPARE(message->buttons().size(), 1);
                QCOMPARE(message->standardButton(message->buttons().first()), QMessageBox::Ok);
                message->buttons().first()->click();
            });
            Child<QPushButton>(result, "btnReport")->click();
            steps << QApplication::activeModalWidget()->objectName();
            Child<QPushButton>(result, "btnClose")->click();
        });
        qm::gui::ShowResultWindow(nullptr, qm::mwn::Profile(), "done", "/tmp/t.tar", nullptr);
        QCOMPARE(steps, QStringList({"Error", "Invalid recovery information.", "TMsgForm"}));
    }

    // The three layouts of the report cells, as each engine sends them, read
    // through the list's model.
    void ReportLayouts_data() {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QStringList>("cells");
        QTest::addColumn<QStringList>("headings");
        QTest::addColumn<QStringList>("lastRow");
        QTest::addColumn<int>("rows");
        QTest::addColumn<QString>("title");
        QTest::newRow("FVN headings only")
            << "FVN" << QStringList{"File Name", "Size", "Packed", "Recoverable Status"}
            << QStringList{"File Name", "Size", "Packed", "Recoverable Status"} << QStringList{} << 0
            << "Totally 0 items in archive 'src.zip' are recoverable:";
        QTest::newRow("FVN two rows") << "FVN"
                                      << QStringList{"N", "S", "P", "R", "1", "2", "3", "4", "5", "6", "7", "8"}
                                      << QStringList{"N", "S", "P", "R"} << QStringList{"5", "6", "7", "8"} << 2
                                      << "Totally 2 items in archive 'src.zip' are recoverable:";
        QTest::newRow("MWN two rows of three")
            << "MWN" << QStringList{"No.", "File Name", "File Size", kBreak, "1", "a", "10", "2", "b", "20"}
            << QStringList{"No.", "File Name", "File Size"} << QStringList{"2", "b", "20"} << 2
            << "2 items in file 'src.zip' are recoverable, as follows:";
        QTest::newRow("MWN incomplete row dropped")
            << "MWN" << QStringList{"No.", "File Name", "File Size", kBreak, "1", "a", "10", "2", "b"}
            << QStringList{"No.", "File Name", "File Size"} << QStringList{"1", "a", "10"} << 1
            << "1 items in file 'src.zip' are recoverable, as follows:";
        QTest::newRow("DMW long row adds a column")
            << "DMW" << QStringList{"A", "B", "C", kBreak, "1", "2", kBreak, "x", "y", "z", "w"}
            << QStringList{"A", "B", "C", ""} << QStringList{"x", "y", "z", "w"} << 2
            << "All the recoverable items in File 'src.zip':";
        QTest::newRow("DMW short row prints empty cells")
            << "DMW" << QStringList{"A", "B", "C", kBreak, "1", "2", "3", kBreak, "x"} << QStringList{"A", "B", "C"}
            << QStringList{"x", "", ""} << 2 << "All the recoverable items in File 'src.zip':";
        QTest::newRow("DMW without breaks") << "DMW" << QStringList{"A", "B"} << QStringList{"A", "B"} << QStringList{}
                                            << 0 << "All the recoverable items in File 'src.zip':";
    }
    void ReportLayouts() {
        QFETCH(QString, program);
        QFETCH(QStringList, cells);
        QFETCH(QStringList, headings);
        QFETCH(QStringList, lastRow);
        QFETCH(int, rows);
        QFETCH(QString, title);
        const ProgramProfile& profile = ProfileNamed(program);
        const qm::ReportTable report = ReportOf(profile, cells);
        TReportForm form(nullptr, profile, report, "/some/folder/src.zip");
        form.show();
        QCOMPARE(form.windowTitle(), QString(profile.texts.reportCaption));
        QCOMPARE(Child<QLabel>(&form, "labTitle")->text(), title);
        auto* view = Child<QTreeView>(&form, "ReportList");
        QAbstractItemModel* model = view->model();
        QCOMPARE(model->rowCount(), rows);
        QCOMPARE(model->columnCount(), headings.size());
        QStringList shownHeadings;
        for (int i = 0; i < model->columnCount(); ++i) shownHeadings << model->headerData(i, Qt::Horizontal).toString();
        QCOMPARE(shownHeadings, headings);
        if (rows > 0) {
            QStringList shownRow;
            for (int i = 0; i < model->columnCount(); ++i) shownRow << model->index(rows - 1, i).data().toString();
            QCOMPARE(shownRow, lastRow);
        }
        // Every caption fits its column, and the columns fit the list.
        QHeaderView* header = view->header();
        for (int i = 0; i < model->columnCount(); ++i)
            QVERIFY2(header->sectionSize(i) >= header->sectionSizeHint(i), qPrintable(QString::number(i)));
        // Resizable, from no less than its layout needs.
        QCOMPARE(form.maximumSize(), QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX));
        QVERIFY(form.minimumSize().width() > 0 && form.minimumSize().width() < form.width());
    }

    // The classic widths at the classic font; at a large font the columns
    // and the list grow so no caption is clipped.
    void ZipColumnWidthsFollowTheFont_data() {
        QTest::addColumn<int>("pointSize");
        QTest::newRow("desktop font") << 0;
        QTest::newRow("large font") << 22;
    }
    void ZipColumnWidthsFollowTheFont() {
        QFETCH(int, pointSize);
        const QFont saved = QApplication::font();
        QFont font = saved;
        if (pointSize > 0) font.setPointSize(pointSize);
        QApplication::setFont(font);
        const qm::ReportTable report{{"File Name", "Size", "Packed", "Recoverable Status"},
                                     {{{"a", "1", "1", "ok"}, qm::Verdict::Intact}}};
        TReportForm form(nullptr, qm::fvn::Profile(), report, "a.zip");
        QApplication::setFont(saved);
        form.show();
        QHeaderView* header = form.List()->header();
        const double scale = std::max(1.0, form.fontMetrics().height() / 13.0);
        QVERIFY(header->sectionSize(0) >= qRound(200 * scale));
        QVERIFY(header->sectionSize(1) >= qRound(70 * scale));
        QVERIFY(header->sectionSize(2) >= qRound(70 * scale));
        // The classic width grown with the font, unless the screen is
        // narrower: the window never opens wider than the screen.
        const QRect screen = QApplication::primaryScreen()->availableGeometry();
        QVERIFY(form.frameGeometry().width() <= screen.width());
        // (Reaching the screen's width, less the window's frame.)
        const bool screenWide = form.frameGeometry().width() > screen.width() * 9 / 10;
        QVERIFY(form.List()->width() >= qRound(458 * scale) || screenWide);
        int total = 0;
        for (int i = 0; i < 4; ++i) {
            QVERIFY(header->sectionSize(i) >= header->sectionSizeHint(i));
            total += header->sectionSize(i);
        }
        // The columns fit the list, unless the list or the window has
        // reached the width the screen allows.
        const int screenLimit =
            std::max(qRound(458 * scale) * 3 / 2, QApplication::primaryScreen()->availableGeometry().width() * 9 / 10);
        QVERIFY2(total <= form.List()->viewport()->width() + 1 || form.List()->width() >= screenLimit || screenWide,
                 qPrintable(QString("%1 > %2").arg(total).arg(form.List()->viewport()->width())));
    }

    // A million cells: the model answers from the run's report itself, with
    // no item or copy per row.
    void MillionCellsAreReadInPlace_data() {
        QTest::addColumn<QString>("program");
        QTest::newRow("FVN") << "FVN";
        QTest::newRow("MWN") << "MWN";
        QTest::newRow("DMW") << "DMW";
    }
    void MillionCellsAreReadInPlace() {
        QFETCH(QString, program);
        const ProgramProfile& profile = ProfileNamed(program);
        constexpr size_t kRows = 250'000;
        qm::ReportTable report{{"A", "B", "C", "D"}, {}};
        report.rows.reserve(kRows);
        for (size_t r = 0; r < kRows; ++r) {
            const std::string n = std::to_string(r);
            report.rows.push_back({{"a" + n, "b" + n, "c" + n, "d" + n}, qm::Verdict::Intact});
        }
        TReportForm form(nullptr, profile, report, "big");
        qm::gui::ReportModel* model = form.Model();
        QCOMPARE(&model->Report(), &report);
        const int rows = model->rowCount();
        QCOMPARE(rows, static_cast<int>(kRows));
        for (int r : {0, 1, rows / 3, rows / 2, rows - 1})
            for (int c = 0; c < 4; ++c)
                QCOMPARE(model->index(r, c).data().toString(),
                         QString::fromStdString(report.rows[static_cast<size_t>(r)].cells[static_cast<size_t>(c)]));
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        // The view lays out only what it shows.
        QCOMPARE(form.List()->model(), static_cast<QAbstractItemModel*>(model));
        QVERIFY(form.findChildren<QObject*>().size() < 200);
    }
};

// Supplies main() with a QApplication, which the widgets need. The test class is declared in a
// .cpp file, so its moc output has to be included after it.
QTEST_MAIN(ResultWindowTest)
#include "result_window_test.moc"
