#include "frontend/batch_job.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <variant>

#include "frontend/strings.h"
#include "platform/errors.h"
#include "platform/os_file.h"
#include "platform/temp_file.h"
#include "platform/text_format.h"

namespace qm {

std::string ShownStatus(const BatchRow& row) {
    return row.target.empty() && row.status == kStatusNotRepaired ? kStatusWaiting : row.status;
}

bool BatchList::Add(const std::string& path) {
    for (const auto& r : rows_)
        if (r.source == path) return false;
    BatchRow row;
    row.source = path;
    rows_.push_back(std::move(row));
    return true;
}

bool BatchList::AddFound(const std::string& folder, const std::string& name) {
    return Add(platform::WithTrailingSeparator(folder) + name);
}

void BatchList::Remove(std::vector<size_t> positions) {
    std::sort(positions.begin(), positions.end());
    positions.erase(std::unique(positions.begin(), positions.end()), positions.end());
    for (auto it = positions.rbegin(); it != positions.rend(); ++it)
        if (*it < rows_.size()) rows_.erase(rows_.begin() + static_cast<std::ptrdiff_t>(*it));
}

void BatchList::DeleteKey(bool shift, const std::vector<size_t>& selected) {
    if (shift)
        Clear();
    else
        Remove(selected);
}

namespace {

// What names one file: its identity when it exists, else the path it would
// be created at, with every link of its folders resolved.
using FileKey = std::variant<platform::FileIdentity, std::string>;

FileKey KeyOf(const std::string& path) {
    if (auto id = platform::IdentityOf(path)) return *id;
    std::error_code ec;
    std::filesystem::path full = std::filesystem::absolute(path, ec);
    std::filesystem::path resolved = std::filesystem::weakly_canonical(full, ec);
    return (ec ? full.lexically_normal() : resolved).string();
}

}  // namespace

std::string BatchClash(const std::vector<std::string>& sources, const ProgramProfile& program, bool plain) {
    std::map<FileKey, size_t> sourceAt;  // file -> the first source that names it
    for (size_t i = 0; i < sources.size(); ++i) sourceAt.emplace(KeyOf(sources[i]), i);
    std::map<FileKey, size_t> targetOf;  // fixed file -> the first source repaired to it
    for (size_t i = 0; i < sources.size(); ++i) {
        const std::string target = FixedFileName(sources[i], program, plain);
        const FileKey key = KeyOf(target);
        if (auto s = sourceAt.find(key); s != sourceAt.end())
            return Format(text::kBatchTargetIsSource, {target, sources[i], sources[s->second]});
        if (auto [t, added] = targetOf.emplace(key, i); !added)
            return Format(text::kBatchSharedTarget, {sources[t->second], sources[i], target});
    }
    return {};
}

std::string CountMessage(const BatchOutcome& outcome) {
    std::string message = Format(text::kFilesRepaired, {outcome.successes});
    const std::pair<const char*, int> more[] = {{text::kFilesDamaged, outcome.damaged},
                                                {text::kFilesFailed, outcome.failed},
                                                {text::kFilesSkipped, outcome.skipped}};
    for (const auto& [line, count] : more)
        if (count != 0) message += "\n" + Format(line, {count});
    return message;
}

std::string BatchJob::FailureReason(const std::string& source) const {
    // The reason the single-file job would give: the error shown, an empty
    // file, the program's own, or what the engine logged last.
    if (!frontEnd_.EngineError().empty()) return frontEnd_.EngineError();
    if (platform::FileSizeAt(source) == 0) return text::kReasonEmptyFile;
    if (frontEnd_.Program().noEntryReason != nullptr) return frontEnd_.Program().noEntryReason;
    return frontEnd_.EngineLastLine();
}

BatchJob::Decision BatchJob::AskOverwrite(const std::string& target) {
    if (!TRepairFrontEnd::DestinationExists(target)) return Decision::Overwrite;
    if (noToAll_) return Decision::Skip;
    if (yesToAll_) return Decision::Overwrite;
    std::string name = target.substr(target.find_last_of('/') + 1);
    switch (batchUi_.AskBatchOverwrite(Format(text::kOverwriteQuestion, {name}))) {
        case OverwriteAnswer::Yes: return Decision::Overwrite;
        case OverwriteAnswer::No: return Decision::Skip;
        case OverwriteAnswer::Cancel: return Decision::Cancel;
        case OverwriteAnswer::NoToAll: noToAll_ = true; return Decision::Skip;
        case OverwriteAnswer::YesToAll: yesToAll_ = true; return Decision::Overwrite;
    }
    return Decision::Skip;
}

void BatchJob::Reset() {
    frontEnd_.EndRun();
    frontEnd_.SetReportEnabled(true);
    batchUi_.SetBatchCaption(text::kStartRepairCaption);
    ui_.SetAnimation(false);
    ui_.ClearLog();
}

BatchOutcome BatchJob::StartButtonClick(BatchList& list, const TSetting& setting) {
    BatchOutcome outcome;
    // Either start button stops whatever run is active.
    if (frontEnd_.Repairing()) {
        frontEnd_.RequestStop();
        outcome.kind = BatchOutcome::Kind::Stopped;
        return outcome;
    }
    if (list.Empty()) {
        ui_.ShowMessageBox(text::kAddFilesFirst, text::kCaptionInformation);
        outcome.kind = BatchOutcome::Kind::EmptyList;
        return outcome;
    }
    // Refused before anything is written: no later source may be lost to
    // an earlier file's output.
    std::vector<std::string> sources;
    sources.reserve(list.Size());
    for (const auto& row : list.Rows()) sources.push_back(row.source);
    if (const std::string clash = BatchClash(sources, frontEnd_.Program(), setting.PlainTar); !clash.empty()) {
        frontEnd_.ShowErrorBox(clash);
        outcome.kind = BatchOutcome::Kind::Refused;
        return outcome;
    }
    if (!frontEnd_.BeginRun()) return outcome;
    try {
        StartRun();
        RepairRows(list, setting, outcome);
        outcome.stopped = !frontEnd_.Repairing();
        // Nothing behind the end box says the batch still goes on.
        batchUi_.SetBatchCaption(text::kStartRepairCaption);
        ui_.SetAnimation(false);
        ui_.ShowMessageBox(CountMessage(outcome), text::kCaptionInformation);
    } catch (...) {
        Reset();
        throw;
    }
    Reset();
    return outcome;
}

void BatchJob::StartRun() {
    // A batch shows no report: a program may keep none at all; the others'
    // cells collect in the report list and are never shown.
    if (!frontEnd_.Program().report.keptInBatch) frontEnd_.SetReportEnabled(false);
    batchUi_.SetBatchCaption(text::kStopRepairCaption);
    ui_.ClearLog();
    ui_.SetAnimation(true);
    yesToAll_ = noToAll_ = false;
}

void BatchJob::RepairRows(BatchList& list, const TSetting& setting, BatchOutcome& outcome) {
    // Rows are walked by position up to the count taken now; a row removed
    // during the run shortens the walk rather than reading past the end.
    const size_t count = list.Size();
    std::map<std::string, std::string> written;  // target -> the source repaired to it
    for (size_t i = 0; i < count && i < list.Size(); ++i) {
        if (!frontEnd_.Repairing()) break;
        const std::string source = list.Row(i).source;
        const std::string target = FixedFileName(source, frontEnd_.Program(), setting.PlainTar);
        list.Row(i).target = target;
        batchUi_.RowChanged(i);
        // Two sources with one fixed name: refused before the run, but rows
        // added while it runs were not checked. The first result is kept.
        const std::string key = std::filesystem::absolute(target).lexically_normal().string();
        if (auto earlier = written.find(key); earlier != written.end()) {
            const std::string error =
                Format(kCannotCreateFile, {target}) + ": " + Format(text::kTargetTaken, {earlier->second});
            frontEnd_.ShowErrorBox(error);
            ++outcome.failed;
            SetStatus(list, source, kStatusFailed, error);
            continue;
        }
        Decision d = AskOverwrite(target);
        if (d == Decision::Cancel) {
            outcome.cancelled = true;
            break;
        }
        if (d == Decision::Skip) {
            // The row keeps its status; its reason says why.
            ++outcome.skipped;
            SetStatus(list, source, nullptr, kReasonSkipped);
            continue;
        }
        bool ok = frontEnd_.RunEngine(source, target, setting);
        if (ok) written.emplace(key, source);
        // A run stopped after it had written entries still succeeded.
        const char* status = ok ? kStatusSuccessful : frontEnd_.Repairing() ? kStatusFailed : kStatusAborted;
        if (ok) ++outcome.successes;
        if (status == kStatusFailed) ++outcome.failed;
        const std::string reason = status == kStatusFailed    ? FailureReason(source)
                                   : status == kStatusAborted ? std::string(kReasonStopped)
                                                              : std::string();
        // The file's own lines say what its output lacks, as a single
        // run's would; the row's status keeps its words.
        if (ok && !frontEnd_.Tally().Empty()) {
            frontEnd_.LogDamageLines();
            ++outcome.damaged;
        }
        SetStatus(list, source, status, reason);
    }
}

void BatchJob::SetStatus(BatchList& list, const std::string& source, const char* status, const std::string& reason) {
    // The row is found again by its key: rows removed while the engine ran
    // may have moved it.
    for (size_t k = 0; k < list.Size(); ++k)
        if (list.Row(k).source == source) {
            if (status != nullptr) list.Row(k).status = status;
            list.Row(k).reason = reason;
            batchUi_.RowChanged(k);
            return;
        }
}

}  // namespace qm
