#include "frontend/repair_job.h"

#include "frontend/strings.h"
#include "platform/clock.h"
#include "platform/os_file.h"
#include "platform/text_format.h"

namespace qm {

int PhasedProgress::Report(uint8_t value, uint8_t code) {
    switch (code) {
        case 0:
            base_ = value;
            return value;
        case 1:
            phases_ = value;
            return -1;
        case 2:
            // No phases announced: the step counts as one phase, rather than
            // dividing by zero.
            return base_ + value / (phases_ ? phases_ : 1);
        case 3:
            base_ = static_cast<uint8_t>((base_ + value / (phases_ ? phases_ : 1)) % 256);
            return base_;
        default:
            return -1;
    }
}

std::string ConsumedTimeLine(int64_t elapsedMs) {
    if (elapsedMs < 0) elapsedMs = 0;
    int64_t ms = elapsedMs % 86400000;  // whole days are dropped
    return Format(text::kConsumedTime, {static_cast<int>(ms / 3600000), static_cast<int>(ms / 60000 % 60),
                                         static_cast<int>(ms / 1000 % 60), static_cast<int>(ms % 1000)});
}

TRepairFrontEnd::TRepairFrontEnd(ProgramKind program, JobUi& ui, EngineBinding engine)
    : program_(program), traits_(TraitsOf(program)), ui_(ui), engine_(std::move(engine)) {}

void TRepairFrontEnd::ReportProgress(uint8_t value, uint8_t code) {
    int gauge = progress_.Report(value, code);
    if (gauge >= 0) SetProgress(gauge);
}

void TRepairFrontEnd::ShowErrorBox(const std::string& text) { ui_.ShowMessageBox(text, text::kCaptionError); }

void TRepairFrontEnd::RepairButtonClick(const std::string& source, const std::string& destination,
                                        const TSetting& setting) {
    if (repairing_) {
        repairing_ = false;  // the running job winds down on its own
        return;
    }
    RunSingleFileJob(source, destination, setting);
}

void TRepairFrontEnd::Reset() {
    repairing_ = false;
    ui_.SetRepairCaption(text::kStartRepairCaption);
    ui_.SetAnimation(false);
    if (traits_.clearReportRowsAtReset) reportRows_.clear();
}

TRepairFrontEnd::Outcome TRepairFrontEnd::RunSingleFileJob(const std::string& source, const std::string& destination,
                                                           const TSetting& setting) {
    // A start while a stopped run is still winding down is ignored: runs
    // never nest.
    if (repairing_) return Outcome::Declined;
    Outcome outcome = Outcome::Failed;
    try {
        // 1.
        repairing_ = true;
        ui_.SetRepairCaption(text::kStopRepairCaption);
        ui_.ClearLog();
        ui_.SetAnimation(true);
        reportRows_.clear();
        reportEnabled_ = true;
        lastPercent_ = -1;
        // 2.
        AddLogLine(text::kStartRepairProcess);
        AddSeparator();
        // 3.
        if (platform::FileExists(destination) &&
            !ui_.AskOverwrite(Format(text::kOverwriteQuestion, {destination}))) {
            AddLogLine(text::kRepairAborted);
            Reset();
            return Outcome::Declined;
        }
        // 4, 5.
        int64_t size = platform::FileSizeAt(source);
        AddLogLine(Format(text::kFileToBeRepaired, {source, static_cast<double>(size < 0 ? 0 : size)}));
        AddLogLine(Format(text::kOutputFixedFile, {destination}));
        AddSeparator();
        // 6.
        int64_t started = platform::WallClockMs();
        // 7.
        if (traits_.jobAddsReportHeadings) {
            for (const char* h : {text::kHeadFileName, text::kHeadSize, text::kHeadPacked, text::kHeadRecoverable})
                reportRows_.push_back(h);
        }
        // 8.
        bool ok = engine_(*this, source, destination, setting);
        // 9.
        if (traits_.separatorBeforeConsumedTime) AddSeparator();
        // 10.
        AddLogLine(ConsumedTimeLine(platform::WallClockMs() - started));
        AddSeparator();
        AddLogLine(text::kRepairCompletes);
        AddSeparator();
        ui_.SetAnimation(false);
        // 11.
        if (!repairing_) {
            lastResult_ = text::kUserAborts;
            outcome = Outcome::Stopped;
        } else if (ok) {
            lastResult_ = Format(text::kRepairSucceeded, {source});
            outcome = Outcome::Succeeded;
        } else {
            lastResult_ = Format(text::kFailToRepair, {source});
            outcome = Outcome::Failed;
        }
        AddLogLine(lastResult_);
        // 12. The fixed file opens after the result window is closed, so
        // that the window is read first.
        if (outcome == Outcome::Succeeded) {
            ui_.ShowResultWindow(lastResult_, source, reportRows_, traits_.reportColumns);
            if (setting.OpenFixed) ui_.OpenWithDefaultAction(destination);
        } else {
            ui_.ShowMessageBox(lastResult_, text::kCaptionInformation);
        }
    } catch (...) {
        Reset();
        throw;
    }
    // 13.
    Reset();
    return outcome;
}

int TRepairFrontEnd::OnOtherMessage(int code, const void* data) {
    switch (code) {
        case 0:
            quietProgressLeft_ = kProgressPerPump;
            if (data != nullptr && *static_cast<const uint8_t*>(data) != lastPercent_) {
                lastPercent_ = *static_cast<const uint8_t*>(data);
                SetProgress(lastPercent_);
            }
            ProcessMessages();
            return 0;
        case 44: {
            std::string line = data ? static_cast<const char*>(data) : "";
            if (line == "-")
                AddSeparator();
            else
                AddLogLine(line);
            return 0;
        }
        case 45:
            AddReportCell(data ? static_cast<const char*>(data) : "");
            return 0;
        case 1000:
            if (program_ != ProgramKind::MWN) return 0;
            AddSeparator();
            AddLogLine(data ? static_cast<const char*>(data) : "");
            AddSeparator();
            return 0;
        default:
            return 0;
    }
}

}  // namespace qm
