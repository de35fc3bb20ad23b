// window_bench: one repair through the main window, as a user starts it,
// on the offscreen platform; prints the run's time and, with
// --watch-paints, the longest gap between two repaints of the window during
// the run; with --stop-after MS, the time from the Stop click to the end of
// the job.
//
//   window_bench FVN|MWN SOURCE DEST [--watch-paints] [--stop-after MS]
//
// The paint watch asks the gauge to repaint every 20 ms, which a run alone
// would not do, so the run's time is measured without it.
//   window_bench --log-lines N
//
// The second form appends N log lines to the window as an engine does (a
// pump every thousand lines) and prints the time it took.
// The result window and message boxes are answered at once; the time
// printed ends when the job hands its result to the window.
#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <cstdio>
#include <cstring>
#include <string>

#include "gui/main_window.h"
#include "gui/search_form.h"
#include "programs/FVN/fvn_profile.h"
#include "programs/MWN/mwn_profile.h"

namespace {

// Records the times at which the watched widget is painted.
class PaintWatch : public QObject {
public:
    explicit PaintWatch(QElapsedTimer& clock) : clock_(clock) {}
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint && active) {
            const qint64 now = clock_.nsecsElapsed();
            if (last_ >= 0 && now - last_ > longest) longest = now - last_;
            last_ = now;
        }
        return QObject::eventFilter(watched, event);
    }
    void Start() {
        active = true;
        last_ = clock_.nsecsElapsed();
    }
    bool active = false;
    qint64 longest = 0;

private:
    QElapsedTimer& clock_;
    qint64 last_ = -1;
};

}  // namespace

// N lines into the log box, with the pumps an engine makes between them.
int AppendLines(int argc, char** argv, long count) {
    QApplication app(argc, argv);
    qm::gui::TSearchForm search(qm::fvn::Profile());
    qm::gui::TMainForm form(qm::fvn::Profile(), search, "FVN-bench");
    form.show();
    QApplication::processEvents();
    QElapsedTimer clock;
    clock.start();
    for (long i = 0; i < count; ++i) {
        form.AppendLogLine("File Name: folder/entry" + std::to_string(i) + ".txt");
        if (i % 1000 == 999) form.ProcessMessages();
    }
    form.SetAnimation(false);  // the end of a run shows the last lines
    QApplication::processEvents();
    std::printf("log_lines %ld\nappend_ms %.1f\n", count, static_cast<double>(clock.nsecsElapsed()) / 1e6);
    return 0;
}

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--log-lines") == 0) return AppendLines(argc, argv, std::atol(argv[2]));
    if (argc < 4) {
        std::fprintf(stderr, "usage: window_bench FVN|MWN SOURCE DEST [--watch-paints] [--stop-after MS]\n");
        return 2;
    }
    QApplication app(argc, argv);
    const qm::ProgramProfile& program = std::strcmp(argv[1], "MWN") == 0 ? qm::mwn::Profile() : qm::fvn::Profile();
    int stopAfter = -1;
    bool watchPaints = false;
    for (int i = 4; i < argc; ++i) {
        if (std::strcmp(argv[i], "--watch-paints") == 0) watchPaints = true;
        if (std::strcmp(argv[i], "--stop-after") == 0 && i + 1 < argc) stopAfter = std::atoi(argv[++i]);
    }

    qm::gui::TSearchForm search(program);
    qm::gui::TMainForm form(program, search, std::string(program.name) + "-bench");
    form.show();
    QApplication::processEvents();
    form.findChild<QCheckBox*>("chkOpenFixed")->setChecked(false);
    form.findChild<QLineEdit*>("txtSrcFile")->setText(argv[2]);
    form.findChild<QLineEdit*>("txtDstFile")->setText(argv[3]);
    auto* repair = form.findChild<QPushButton*>("btnRepair");

    QElapsedTimer clock;
    clock.start();
    qint64 ended = -1;      // the job handed its result to the window
    qint64 stopClick = -1;  // the Stop click
    // The gauge is asked to repaint every 20 ms; its paints show how long
    // the window went without handling its events.
    PaintWatch watch(clock);
    QWidget* gauge = form.findChild<QWidget*>("Gauge");
    gauge->installEventFilter(&watch);
    QTimer probe;
    QObject::connect(&probe, &QTimer::timeout, [&] { gauge->update(); });
    if (watchPaints) probe.start(20);

    QTimer answer;
    QObject::connect(&answer, &QTimer::timeout, [&] {
        QWidget* modal = QApplication::activeModalWidget();
        if (modal == nullptr) return;
        if (ended < 0) ended = clock.nsecsElapsed();
        watch.active = false;
        if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            if (QAbstractButton* b = box->defaultButton() ? box->defaultButton() : box->button(QMessageBox::Ok)) {
                b->click();
                return;
            }
        }
        if (auto* dialog = qobject_cast<QDialog*>(modal)) dialog->accept();
    });
    answer.start(1);
    if (stopAfter >= 0) {
        QTimer::singleShot(stopAfter, [&] {
            // Only while the job runs: its result window may already be open.
            if (ended >= 0 || repair->text() != "&Stop Repair") return;
            stopClick = clock.nsecsElapsed();
            repair->click();
        });
    }
    const qint64 started = clock.nsecsElapsed();
    watch.Start();
    repair->click();
    if (ended < 0) ended = clock.nsecsElapsed();
    std::printf("run_ms %.1f\n", static_cast<double>(ended - started) / 1e6);
    if (watchPaints) std::printf("longest_paint_gap_ms %.1f\n", static_cast<double>(watch.longest) / 1e6);
    if (stopAfter >= 0) {
        if (stopClick < 0)
            std::printf("stop_to_end_ms none (the run ended before the stop)\n");
        else
            std::printf("stop_to_end_ms %.1f\n", static_cast<double>(ended - stopClick) / 1e6);
    }
    return 0;
}
