#include "frontend/repair_job.h"

#include <algorithm>
#include <filesystem>

#include "frontend/strings.h"
#include "platform/clock.h"
#include "platform/errors.h"
#include "platform/os_file.h"
#include "platform/text_format.h"

namespace qm {

int PhasedProgress::Report(uint8_t value, uint8_t code) {
    switch (static_cast<ProgressCode>(code)) {
        case ProgressCode::SetBase:
            base_ = value;
            stepHigh_ = 0;
            return value;
        case ProgressCode::AnnouncePhases: phases_ = value; return -1;
        case ProgressCode::Step:
            // No phases announced: the step counts as one phase, rather than
            // dividing by zero. A step back within the phase (a look at
            // bytes already passed) leaves the gauge where it is.
            stepHigh_ = std::max<int>(stepHigh_, value / (phases_ ? phases_ : 1));
            return base_ + stepHigh_;
        case ProgressCode::EndPhase:
            base_ = static_cast<uint8_t>((base_ + value / (phases_ ? phases_ : 1)) % 256);
            stepHigh_ = 0;
            return base_;
        default: return -1;
    }
}

// An elapsed time of 3723004 ms reads as 1 hour, 2 minutes, 3 seconds and 4 milliseconds. A
// negative time, possible when the wall clock is set back during a run, counts as 0.
std::string ConsumedTimeLine(int64_t elapsedMs) {
    if (elapsedMs < 0) elapsedMs = 0;
    int64_t ms = elapsedMs % 86400000;  // whole days are dropped
    return Format(text::kConsumedTime, {static_cast<int>(ms / 3600000), static_cast<int>(ms / 60000 % 60),
                                        static_cast<int>(ms / 1000 % 60), static_cast<int>(ms % 1000)});
}

// A null engine pointer becomes an empty EngineBinding. Calling that throws
// std::bad_function_call, which RunSingleFileJob passes on after Reset.
TRepairFrontEnd::TRepairFrontEnd(const ProgramProfile& program, JobUi& ui)
    : TRepairFrontEnd(program, ui, program.engine) {}

// The profile and the ui are kept by reference, so both must outlive this object.
TRepairFrontEnd::TRepairFrontEnd(const ProgramProfile& program, JobUi& ui, EngineBinding engine)
    : program_(program), ui_(ui), engine_(std::move(engine)) {}

void TRepairFrontEnd::SetGauge(int percent) {
    percent = std::clamp(percent, 0, 100);
    gaugeHigh_ = std::max(gaugeHigh_, percent);
    ui_.SetGauge(percent);
}

void TRepairFrontEnd::SetProgress(int percent) {
    SetGauge(percent);
    progressLine_.ReportPercent(percent);
    ShowProgressLine();
}

void TRepairFrontEnd::ReportProgress(uint8_t value, uint8_t code) {
    int gauge = progress_.Report(value, code);
    if (gauge >= 0) SetGauge(gauge);
}

void TRepairFrontEnd::ReportPosition(const RunPosition& position) {
    progressLine_.Report(position);
    ShowProgressLine();
}

void TRepairFrontEnd::EndProgressLine() {
    progressLine_.Finish();
    ui_.SetProgressText({});
}

void TRepairFrontEnd::ShowProgressLine() {
    if (auto line = progressLine_.TakeDue()) ui_.SetProgressText(*line);
}

void TRepairFrontEnd::AddReportRow(std::vector<std::string> cells, Verdict verdict) {
    // Counted before the report may drop the row: the result text needs
    // the damaged entries of every run.
    if (MarksDamage(verdict)) {
        const size_t column = program_.report.nameColumn;
        tally_.NoteDamaged(column < cells.size() ? cells[column] : std::string());
    }
    ++rowsReported_;
    if (KeepsReport()) report_.rows.push_back({std::move(cells), verdict});
}

std::vector<std::string> TRepairFrontEnd::LogDamageLines() {
    std::vector<std::string> lines = DamageLines(tally_);
    for (const auto& line : lines) AddLogLine(line);
    return lines;
}

void TRepairFrontEnd::ShowErrorBox(const std::string& text) {
    if (engineError_.empty()) engineError_ = text;
    ui_.ShowMessageBox(text, text::kCaptionError);
}

void TRepairFrontEnd::RepairButtonClick(const std::string& source, const std::string& destination,
                                        const TSetting& setting) {
    if (repairing_) {
        repairing_ = false;  // the running job winds down on its own
        return;
    }
    RunSingleFileJob(source, destination, setting);
}

void TRepairFrontEnd::SettleControls(Outcome outcome) {
    repairing_ = false;
    ui_.SetRepairCaption(text::kStartRepairCaption);
    ui_.SetAnimation(false);
    if (engineCalled_) SetGauge(outcome == Outcome::Stopped ? gaugeHigh_ : 100);
}

void TRepairFrontEnd::Reset() {
    repairing_ = false;
    ui_.SetRepairCaption(text::kStartRepairCaption);
    ui_.SetAnimation(false);
    if (program_.report.clearRowsAtReset) report_ = {};
}

TRepairFrontEnd::Outcome TRepairFrontEnd::RunSingleFileJob(const std::string& source, const std::string& destination,
                                                           const TSetting& setting) {
    // A start while a stopped run is still winding down is ignored: runs
    // never nest.
    if (repairing_) return Outcome::Declined;
    Outcome outcome = Outcome::Failed;
    try {
        StartRun();
        // A folder or a pipe is refused before anything is asked: reading
        // a pipe could wait forever.
        const bool usable = CheckSource(source);
        if (usable && !ConfirmOverwrite(destination)) {
            Reset();
            return Outcome::Declined;
        }
        if (usable) LogSourceAndDestination(source, destination);
        const bool ok = usable && CheckDestinationFolder(destination) && RunEngineTimed(source, destination, setting);
        outcome = SettleOutcome(ok, source, destination);
        // Nothing behind the result box says the run still goes on.
        SettleControls(outcome);
        PresentResult(outcome, source, destination, setting);
    } catch (...) {
        Reset();
        throw;
    }
    Reset();
    return outcome;
}

void TRepairFrontEnd::StartRun() {
    repairing_ = true;
    ui_.SetRepairCaption(text::kStopRepairCaption);
    ui_.ClearLog();
    ui_.SetAnimation(true);
    report_ = {};
    tally_ = {};
    reportEnabled_ = true;
    engineCalled_ = false;
    AddLogLine(text::kStartRepairProcess);
    AddSeparator();
}

bool TRepairFrontEnd::CheckSource(const std::string& source) {
    const std::string reason = platform::NotReadableFileReason(source);
    if (reason.empty()) return true;
    ShowErrorBox(Format(kCannotOpenFile, {source}) + ": " + reason);
    return false;
}

bool TRepairFrontEnd::DestinationExists(const std::string& destination) {
    return platform::FileExists(destination) || platform::IsSymbolicLink(destination);
}

bool TRepairFrontEnd::ConfirmOverwrite(const std::string& destination) {
    if (!DestinationExists(destination) || ui_.AskOverwrite(Format(text::kOverwriteQuestion, {destination})))
        return true;
    if (const std::string reason = ui_.OverwriteRefusalReason(); !reason.empty()) GiveReason(reason);
    AddLogLine(text::kRepairAborted);
    return false;
}

bool TRepairFrontEnd::CheckDestinationFolder(const std::string& destination) {
    const std::string folder = std::filesystem::path(destination).parent_path().string();
    // Something else standing there (a file, a link) is the engine's to
    // report, with the system's reason.
    if (folder.empty() || platform::DirectoryExists(folder) || platform::FileExists(folder) ||
        platform::IsSymbolicLink(folder))
        return true;
    GiveReason(Format(text::kReasonNoDestinationFolder, {folder}));
    return false;
}

void TRepairFrontEnd::GiveReason(const std::string& reason) {
    AddLogLine(reason);
    ui_.ShowFailureReason(reason);
}

void TRepairFrontEnd::LogSourceAndDestination(const std::string& source, const std::string& destination) {
    int64_t size = platform::FileSizeAt(source);
    AddLogLine(Format(text::kFileToBeRepaired, {source, static_cast<double>(size < 0 ? 0 : size)}));
    AddLogLine(Format(text::kOutputFixedFile, {destination}));
    AddSeparator();
}

bool TRepairFrontEnd::CallEngine(const std::string& source, const std::string& destination, const TSetting& setting) {
    tally_ = {};
    rowsReported_ = 0;
    engineError_.clear();
    engineLastLine_.clear();
    engineRunning_ = true;
    struct Ended {
        bool& running;
        ~Ended() { running = false; }
    } ended{engineRunning_};
    gaugeHigh_ = 0;
    progressLine_.Start(platform::FileSizeAt(source));
    ShowProgressLine();
    bool ok = false;
    try {
        ok = engine_(*this, source, destination, setting);
    } catch (...) {
        EndProgressLine();
        throw;
    }
    EndProgressLine();
    return ok;
}

bool TRepairFrontEnd::RunEngineTimed(const std::string& source, const std::string& destination,
                                     const TSetting& setting) {
    engineCalled_ = true;
    int64_t started = platform::WallClockMs();
    if (KeepsReport() && !program_.report.jobHeadings.empty())
        report_.headings.assign(program_.report.jobHeadings.begin(), program_.report.jobHeadings.end());
    bool ok = CallEngine(source, destination, setting);
    if (program_.report.separatorBeforeConsumedTime) AddSeparator();
    AddLogLine(ConsumedTimeLine(platform::WallClockMs() - started));
    AddSeparator();
    AddLogLine(text::kRepairCompletes);
    AddSeparator();
    ui_.SetAnimation(false);
    return ok;
}

TRepairFrontEnd::Outcome TRepairFrontEnd::SettleOutcome(bool engineSucceeded, const std::string& source,
                                                        const std::string& destination) {
    // A stop during the run is reported as such, whatever the engine
    // answered.
    Outcome outcome;
    if (!repairing_) {
        lastResult_ = text::kUserAborts;
        outcome = Outcome::Stopped;
    } else if (engineSucceeded) {
        lastResult_ = Format(text::kRepairSucceeded, {source});
        outcome = Outcome::Succeeded;
    } else {
        lastResult_ = Format(text::kFailToRepair, {source});
        outcome = Outcome::Failed;
        // Only a failure the engine answered for: a refused source or a
        // missing folder has said why already.
        if (engineCalled_) {
            // An engine that shows its errors in a box and logs nothing of
            // them (the ZIP engine) failed for the error it showed, whatever
            // the file held; it was shown already, so it is only logged.
            if (!engineError_.empty() && program_.noEntryReason != nullptr)
                AddLogLine(engineError_);
            else if (platform::FileSizeAt(source) == 0)
                GiveReason(text::kReasonEmptyFile);
            else if (program_.noEntryReason != nullptr)
                GiveReason(program_.noEntryReason);
        }
    }
    AddLogLine(lastResult_);
    // A stopped engine that still ended its output as an archive left the
    // entries it had; one that failed left none (the destination is as it
    // was).
    if (outcome == Outcome::Stopped && engineCalled_) {
        const std::string left = engineSucceeded ? Format(text::kStoppedOutput, {destination, rowsReported_})
                                                 : std::string(text::kStoppedNoOutput);
        AddLogLine(left);
        lastResult_ += "\n" + left;
    }
    // The result text stays as it was; what the output lacks follows it
    // on lines of its own, in the log and in the result text alike.
    if (outcome == Outcome::Succeeded)
        for (const auto& line : LogDamageLines()) lastResult_ += "\n" + line;
    return outcome;
}

void TRepairFrontEnd::PresentResult(Outcome outcome, const std::string& source, const std::string& destination,
                                    const TSetting& setting) {
    if (outcome != Outcome::Succeeded) {
        ui_.ShowMessageBox(lastResult_, text::kCaptionInformation);
        return;
    }
    // The fixed file opens after the result window is closed, so that the
    // window is read first.
    ui_.ShowResultWindow(lastResult_, source, KeepsReport() ? &report_ : nullptr);
    if (setting.OpenFixed) ui_.OpenWithDefaultAction(destination);
}

}  // namespace qm
