// The main window of a repair program: banner, the five pages (Repair,
// Batch Repair, Options, Advanced Options, About), the gauge and the
// animation under them. It is the job's window (JobUi): the log box, the
// gauge, the animation and the message boxes of a run.
#pragma once

#include <QElapsedTimer>
#include <QWidget>
#include <map>
#include <string>
#include <vector>

#include "frontend/log_saver.h"
#include "frontend/repair_job.h"
#include "frontend/settings.h"
#include "frontend/window_start.h"
#include "gui/help.h"

class QCheckBox;
class QFrame;
class QLabel;
class QProgressBar;
class QPushButton;
class QSpinBox;
class QTabWidget;
class QToolButton;
class QLineEdit;

namespace qm::gui {

inline constexpr const char* kStopRepairQuestion = "Stop the repair?";

class TAnimate;
class TBatchPage;
class TDragEdit;
class TLogView;
class TRunNotice;
class TSearchForm;

class TMainForm : public QWidget, public JobUi {
    Q_OBJECT
public:
    // Loads the settings of the options store key `optionsKey` (the
    // executable's name) into the pages; the destructor saves them.
    TMainForm(const ProgramProfile& program, TSearchForm& searchForm, const std::string& optionsKey,
              QWidget* parent = nullptr);
    ~TMainForm() override;

    // The command line's run, once the window is shown. True when the
    // program is to end now (/E after the run).
    bool RunCommandLine(const std::vector<std::string>& arguments);

    // Closes without the question a close during a run asks: a run is
    // stopped and the window closes once it has ended (a signal's close).
    void StopAndClose();

    // The settings of a run: the option controls with the filter indexes.
    TSetting CurrentSetting() const;
    TRepairFrontEnd& FrontEnd() { return frontEnd_; }
    const std::vector<std::string>& LogLines() const;
    const ProgramProfile& Program() const { return program_; }

    // JobUi
    void SetRepairCaption(const std::string& caption) override;
    void ClearLog() override;
    void AppendLogLine(const std::string& line) override;
    void SetGauge(int percent) override;
    void SetProgressText(const std::string& text) override;
    void SetAnimation(bool running) override;
    bool AskOverwrite(const std::string& question) override;
    void ShowMessageBox(const std::string& text, const std::string& caption) override;
    void ShowResultWindow(const std::string& resultText, const std::string& sourcePath,
                          const ReportTable* report) override;
    void OpenWithDefaultAction(const std::string& path) override;
    void ShowFailureReason(const std::string& reason) override;
    void ProcessMessages() override;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    QWidget* BuildRepairPage();
    QWidget* BuildOptionsPage();
    QWidget* BuildAdvancedPage();
    QWidget* BuildAboutPage();
    void PageChanged(int index);
    void SourceEdited();
    void DestinationEdited();
    void BrowseSource();
    void BrowseDestination();
    void SearchSource();
    void RepairClicked();
    void BrowseTempDir();
    void MirrorOptions();  // the model's box states into the check boxes
    void FlushLog();       // brings the lines that wait into sight in the log box
    bool RunActive() const { return stopCaption_ || animating_; }
    bool BatchRunning() const { return animating_ && !stopCaption_; }
    void CloseWhenIdle();

    const ProgramProfile& program_;
    TSearchForm& searchForm_;
    std::string optionsKey_;
    TRepairFrontEnd frontEnd_;
    OptionsModel options_;
    int32_t openFilterIndex_ = 1;
    int32_t saveFilterIndex_ = 1;
    TSetting loadedSetting_;           // as the store gave it at start
    bool keepStoredOptions_ = false;   // started from the desktop: saved only when changed
    std::string proposedDestination_;  // the destination the window last proposed
    SaveLogChoice saveLogChoice_;

    QTabWidget* pages_ = nullptr;
    TDragEdit* source_ = nullptr;
    QLineEdit* destination_ = nullptr;
    TLogView* log_ = nullptr;
    QPushButton* repair_ = nullptr;
    TBatchPage* batch_ = nullptr;
    QFrame* gaugePanel_ = nullptr;
    QProgressBar* gauge_ = nullptr;
    QLabel* progressLine_ = nullptr;  // phase, bytes, rate and time left of a run
    TAnimate* animate_ = nullptr;
    std::map<OptionBox, QCheckBox*> boxes_;
    QLineEdit* tempDir_ = nullptr;
    QSpinBox* bufSize_ = nullptr;
    TRunNotice* notice_ = nullptr;  // tells the desktop when a long run ends unwatched

    bool flushArmed_ = false;              // lines wait to come into sight, and a flush waits in the event queue
    QElapsedTimer pumpClock_;              // since the last round of events handled in a run
    bool stopCaption_ = false;             // the single-file job is running
    bool resultDue_ = false;               // that job just ended: its result comes next
    bool animating_ = false;               // a run (single-file or batch) is active
    bool closePending_ = false;            // close once the stopped run has ended
    std::string runReason_;                // why the single-file run failed, when the job said
    std::string runError_;                 // the run's first error box
    bool batchLog_ = false;                // the last run was a batch: Save Log saves batchLines_
    std::vector<std::string> batchLines_;  // every line of the last batch run
};

}  // namespace qm::gui
