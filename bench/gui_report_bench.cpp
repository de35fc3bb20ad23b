// Opening the report window on 100,000 rows: the time from creating the
// window to its list being shown and painted, and the growth of the peak
// resident memory, for each program's layout of the report window. For
// contrast the same rows are put into a QStandardItemModel, one item per
// cell, as a list that copies its rows would.
//
//   QT_QPA_PLATFORM=offscreen build/bin/gui_report_bench [rows]
//
// Goals: under 0.2 s and under 64 MiB for 100,000 rows.
#include <sys/resource.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QStandardItemModel>
#include <QTreeView>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "gui/result_window.h"
#include "programs/DMW/dmw_profile.h"
#include "programs/FVN/fvn_profile.h"
#include "programs/MWN/mwn_profile.h"

namespace {

long PeakKiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// Waits until the widget has painted once.
class PaintWatch : public QObject {
public:
    bool painted = false;
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) painted = true;
        return false;
    }
};

void WaitPainted(QWidget* viewport) {
    PaintWatch watch;
    viewport->installEventFilter(&watch);
    QElapsedTimer limit;
    limit.start();
    while (!watch.painted && limit.elapsed() < 10000) QApplication::processEvents(QEventLoop::AllEvents, 5);
    viewport->removeEventFilter(&watch);
    if (!watch.painted) {
        std::fprintf(stderr, "the list was never painted\n");
        std::exit(1);
    }
}

// A report of four columns, as a run keeps it.
qm::ReportTable MakeReport(size_t rows) {
    qm::ReportTable report;
    report.headings = {"File Name", "Size", "Packed", "Recoverable Status"};
    report.rows.reserve(rows);
    for (size_t r = 0; r < rows; ++r)
        report.rows.push_back({{"folder" + std::to_string(r % 97) + "/document-" + std::to_string(r) + ".txt",
                                std::to_string(1000 + r * 37), std::to_string(400 + r * 11), "100% recoverable"},
                               qm::Verdict::Intact});
    return report;
}

struct Result {
    double seconds;
    double mib;
};

Result OpenReport(const qm::ProgramProfile& program, const qm::ReportTable& report) {
    const long before = PeakKiB();
    QElapsedTimer timer;
    timer.start();
    auto* form = new qm::gui::TReportForm(nullptr, program, report, "/data/big.zip");
    form->show();
    WaitPainted(form->List()->viewport());
    const double seconds = static_cast<double>(timer.nsecsElapsed()) / 1e9;
    const double mib = static_cast<double>(PeakKiB() - before) / 1024.0;
    delete form;
    return {seconds, mib};
}

Result OpenCopied(const qm::ReportTable& report, size_t rows) {
    const long before = PeakKiB();
    QElapsedTimer timer;
    timer.start();
    auto* model = new QStandardItemModel(static_cast<int>(rows), 4);
    for (size_t r = 0; r < rows; ++r)
        for (int c = 0; c < 4; ++c)
            model->setItem(static_cast<int>(r), c,
                           new QStandardItem(QString::fromStdString(report.rows[r].cells[static_cast<size_t>(c)])));
    auto* view = new QTreeView;
    view->setUniformRowHeights(true);
    view->setModel(model);
    view->show();
    WaitPainted(view->viewport());
    const double seconds = static_cast<double>(timer.nsecsElapsed()) / 1e9;
    const double mib = static_cast<double>(PeakKiB() - before) / 1024.0;
    delete view;
    delete model;
    return {seconds, mib};
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const size_t rows = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 100000;
    std::printf("Report window on %zu rows (goals: < 0.2 s, < 64 MiB)\n", rows);
    std::printf("%-34s %10s %10s %14s\n", "case", "first s", "best s", "peak RSS +MiB");
    // The copying contrast runs last, so its memory does not hide the
    // report window's growth.
    const qm::ReportTable report = MakeReport(rows);
    for (const qm::ProgramProfile* program : {&qm::fvn::Profile(), &qm::mwn::Profile(), &qm::dmw::Profile()}) {
        // The first opening also loads fonts and styles; its memory growth
        // counts all of it. The best of the next openings shows the window's
        // own time.
        const Result first = OpenReport(*program, report);
        Result again = OpenReport(*program, report);
        for (int i = 0; i < 3; ++i) again.seconds = std::min(again.seconds, OpenReport(*program, report).seconds);
        std::printf("%-34s %10.4f %10.4f %14.1f\n", (std::string(program->name) + " report window").c_str(),
                    first.seconds, again.seconds, first.mib);
    }
    const Result copied = OpenCopied(report, rows);
    std::printf("%-34s %10.4f %10s %14.1f\n", "item per cell (QStandardItemModel)", copied.seconds, "", copied.mib);
    return 0;
}
