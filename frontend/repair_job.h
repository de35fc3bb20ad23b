// The single-file repair job shared by the three programs, and the host
// that engines call during a run. Both run against JobUi, the small set of
// things the job needs of a window or a console, so that the same job runs
// unchanged in either.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "frontend/damage_tally.h"
#include "frontend/program.h"
#include "frontend/progress_state.h"
#include "frontend/repair_contract.h"

namespace qm {

// What the job needs of its window (or console).
class JobUi {
public:
    virtual ~JobUi() = default;

    virtual void SetRepairCaption(const std::string& caption) = 0;
    virtual void ClearLog() = 0;  // clears and repaints at once
    virtual void AppendLogLine(const std::string& line) = 0;
    // False when no line appended will ever be shown or saved.
    virtual bool ShowsLogLines() const { return true; }
    virtual void SetGauge(int percent) = 0;  // 0..100
    // The line beside the gauge (phase, bytes, rate, time left); empty
    // when no run is going. Never part of the log.
    virtual void SetProgressText(const std::string& /*text*/) {}
    virtual void SetAnimation(bool running) = 0;
    // "Confirm" question with Yes and No; true for Yes.
    virtual bool AskOverwrite(const std::string& question) = 0;
    // A message box with an OK button.
    virtual void ShowMessageBox(const std::string& text, const std::string& caption) = 0;
    // The result window of a successful run, shown modally; report is
    // nullptr when the run kept none.
    virtual void ShowResultWindow(const std::string& resultText, const std::string& sourcePath,
                                  const ReportTable* report) = 0;
    // Opens a file with the desktop's default action.
    virtual void OpenWithDefaultAction(const std::string& path) = 0;
    // Handles pending input (a window's events, a console's Ctrl-C).
    virtual void ProcessMessages() = 0;
    // Why the run failed or was aborted; the log has the line already.
    virtual void ShowFailureReason(const std::string& /*reason*/) {}
    // Why AskOverwrite answered No without anyone being asked (a switch, no
    // terminal); empty when a person answered.
    virtual std::string OverwriteRefusalReason() const { return {}; }
};

// Phased progress: splits one gauge over several phases.
class PhasedProgress {
public:
    // Returns the gauge value after (value, code), or -1 when the gauge is
    // left alone.
    int Report(uint8_t value, uint8_t code);
    uint8_t Base() const { return base_; }
    uint8_t Phases() const { return phases_; }

private:
    uint8_t base_ = 0;    // gauge value where the current phase starts
    uint8_t phases_ = 0;  // number of phases announced
    int stepHigh_ = 0;    // the furthest step of the current phase
};

// "Consumed time: H hour(s) M minute(s) S second(s) MS millisecond(s)." for
// an elapsed wall-clock time; whole days are dropped.
std::string ConsumedTimeLine(int64_t elapsedMs);

class TRepairFrontEnd;

// Runs a program's engine on one file. Returns the engine's success.
using EngineBinding = std::function<bool(TRepairFrontEnd& frontEnd, const std::string& source,
                                         const std::string& destination, const TSetting& setting)>;

// The main window's job state and the TRepairHost that engines call.
class TRepairFrontEnd final : public TRepairHost {
public:
    // The job with the program's engine binding.
    TRepairFrontEnd(const ProgramProfile& program, JobUi& ui);
    // The job with another engine (tests, tools).
    TRepairFrontEnd(const ProgramProfile& program, JobUi& ui, EngineBinding engine);

    // The Start/Stop button: stops a running job, or starts one.
    void RepairButtonClick(const std::string& source, const std::string& destination, const TSetting& setting);
    // The single-file job; returns how it ended.
    enum class Outcome { Succeeded, Failed, Stopped, Declined };
    Outcome RunSingleFileJob(const std::string& source, const std::string& destination, const TSetting& setting);
    // The stop request (Stop button, Ctrl-C).
    void RequestStop() { repairing_ = false; }
    bool Repairing() const { return repairing_; }

    // For the batch run, which shares the running flag, the host and the
    // engine with the single-file job. BeginRun is false while a run is
    // active (runs never nest).
    bool BeginRun() {
        if (repairing_) return false;
        repairing_ = true;
        return true;
    }
    void EndRun() { repairing_ = false; }
    // A source that is no file to read (a folder, a pipe) is refused with
    // an error message before the engine is called.
    bool RunEngine(const std::string& source, const std::string& destination, const TSetting& setting) {
        engineError_.clear();
        engineLastLine_.clear();
        return CheckSource(source) && CallEngine(source, destination, setting);
    }
    // The first error box of the last RunEngine or single-file engine run
    // (a refused source's included); empty when none.
    const std::string& EngineError() const { return engineError_; }
    // False, after an error message naming the reason, when source is a
    // folder, a pipe, a socket or a character device.
    bool CheckSource(const std::string& source);
    // Whether a destination counts as existing for the overwrite question:
    // a file, or a link even when it leads nowhere.
    static bool DestinationExists(const std::string& destination);

    // Whether the run keeps its report (batch runs of some programs, and
    // hosts that show none, do not).
    bool KeepsReport() const { return reportEnabled_ && reportWanted_; }
    const ReportTable& Report() const { return report_; }
    void SetReportEnabled(bool on) { reportEnabled_ = on; }
    // Whether anyone will ever look at the report (default: yes). A host
    // that shows none (a console without --report or --json) turns it off,
    // so that an archive of a million entries costs no report rows.
    void SetReportWanted(bool on) { reportWanted_ = on; }
    // The result text of the last job; after a success whose output has
    // damage, the damage lines follow it, one a line.
    const std::string& LastResultText() const { return lastResult_; }
    // What the output of the last engine run lacks, counted whether or not
    // the report was kept.
    const DamageTally& Tally() const { return tally_; }
    // The tally's lines into the log (a batch run's files, which have no
    // result text of their own); returns them.
    std::vector<std::string> LogDamageLines();
    const ProgramProfile& Program() const { return program_; }
    // The last line the engine of the last run logged (an engine that
    // explains its failure in the log says why there); empty when none.
    const std::string& EngineLastLine() const { return engineLastLine_; }

    // TRepairHost
    void AddLogLine(const std::string& text) override {
        if (engineRunning_) engineLastLine_ = text;
        ui_.AppendLogLine(text);
    }
    bool LogLinesWanted() override { return ui_.ShowsLogLines(); }
    void AddSeparator() override { ui_.AppendLogLine(kSeparatorLine); }
    void SetProgress(int percent) override;
    void ReportProgress(uint8_t value, uint8_t code) override;
    void ReportPosition(const RunPosition& position) override;
    void SetReportHeadings(std::vector<std::string> headings) override {
        if (KeepsReport()) report_.headings = std::move(headings);
    }
    void AddReportRow(std::vector<std::string> cells, Verdict verdict) override;
    void NoteLeftOut(const std::string& name) override { tally_.NoteLeftOut(name); }
    bool AbortRequested() override { return !repairing_; }
    void ProcessMessages() override { ui_.ProcessMessages(); }
    void ShowErrorBox(const std::string& text) override;

private:
    // The single-file job's steps, in the order it takes them.
    void StartRun();  // running state, cleared log and report, the opening log lines
    bool ConfirmOverwrite(const std::string& destination);  // false: the user declined
    void LogSourceAndDestination(const std::string& source, const std::string& destination);
    // The engine with a fresh tally; returns the engine's success.
    bool CallEngine(const std::string& source, const std::string& destination, const TSetting& setting);
    // The engine between the job's report headings and the consumed-time
    // and completion lines; returns the engine's success.
    bool RunEngineTimed(const std::string& source, const std::string& destination, const TSetting& setting);
    // False, after the reason, when the destination's folder is missing:
    // no engine can create the fixed file there.
    bool CheckDestinationFolder(const std::string& destination);
    // Logs the reason of a failure just before the result text, and shows it.
    void GiveReason(const std::string& reason);
    // Sets and logs the result text.
    Outcome SettleOutcome(bool engineSucceeded, const std::string& source, const std::string& destination);
    void PresentResult(Outcome outcome, const std::string& source, const std::string& destination,
                       const TSetting& setting);
    // The controls of a finished run as they stay: caption, animation, and
    // the gauge at its end when the engine went through, or as far as it
    // got when the run was stopped.
    void SettleControls(Outcome outcome);
    // Back to idle: caption, animation and, where the program wants it, the
    // report list.
    void Reset();
    void SetGauge(int percent);
    // The progress line, when it is due; cleared when the engine is done.
    void ShowProgressLine();
    void EndProgressLine();

    const ProgramProfile& program_;
    JobUi& ui_;
    EngineBinding engine_;
    bool repairing_ = false;  // running flag; clearing it is the stop request

    bool reportEnabled_ = true;  // whether the run keeps report rows
    bool reportWanted_ = true;   // whether the host shows a report at all
    ReportTable report_;         // the headings and rows of the run
    DamageTally tally_;          // what the output of the last engine run lacks
    uint32_t rowsReported_ = 0;  // report rows of the last engine run, kept or not
    PhasedProgress progress_;
    ProgressState progressLine_;  // the line beside the gauge
    int gaugeHigh_ = 0;           // the furthest the gauge got in the engine's run
    bool engineCalled_ = false;   // the current job ran its engine
    bool engineRunning_ = false;  // the engine is being called
    std::string engineLastLine_;  // the engine's last log line
    std::string engineError_;     // the first error box of the last engine run, empty when none
    std::string lastResult_;      // result text of the last job
};

}  // namespace qm
