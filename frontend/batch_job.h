// Batch runs: the list of files to repair, and the run that repairs them one
// after the other with the single-file job's engine, host and running flag.
// The run needs of the window only JobUi (log, gauge, animation, message
// boxes) and BatchUi (its own button, the five-answer overwrite question,
// row updates), so a console runs it unchanged.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "frontend/repair_job.h"
#include "platform/overwrite_answer.h"

namespace qm {

// Statuses of a row.
inline constexpr const char* kStatusNotRepaired = "Not Repaired";
inline constexpr const char* kStatusSuccessful = "Successful";
inline constexpr const char* kStatusFailed = "Failed";
inline constexpr const char* kStatusAborted = "Aborted";
// What a window shows for a row no run has reached yet.
inline constexpr const char* kStatusWaiting = "Waiting";

struct BatchRow {
    std::string source;  // full path; the row's key
    std::string target;  // fixed-file name, set when the run reaches the row
    std::string status = kStatusNotRepaired;
    std::string reason;  // why the last run failed, stopped at or skipped the row; empty otherwise
};

// The status a window shows: kStatusWaiting until a run reaches the row.
std::string ShownStatus(const BatchRow& row);

// Why a row was not repaired, as the row shows it.
inline constexpr const char* kReasonSkipped = "The fixed file exists and was kept.";
inline constexpr const char* kReasonStopped = "Stopped by the user.";

// The list of the Batch Repair page.
//
// Keys compare as this platform's file systems compare names: byte for
// byte, so "a.zip" and "A.ZIP" are two files and two rows (where names
// ignore case, adding the other spelling would do nothing).
class BatchList {
public:
    // Appends a row unless the path is in the list already; true when added.
    bool Add(const std::string& path);
    // A search result row: its folder, with a trailing '/' ensured, and name.
    bool AddFound(const std::string& folder, const std::string& name);
    // Deletes the rows at the given positions, from the last to the first.
    void Remove(std::vector<size_t> positions);
    void Clear() { rows_.clear(); }
    // The Delete key: with Shift every row goes, otherwise the selected ones.
    void DeleteKey(bool shift, const std::vector<size_t>& selected);

    size_t Size() const { return rows_.size(); }
    bool Empty() const { return rows_.empty(); }
    const BatchRow& Row(size_t i) const { return rows_[i]; }
    BatchRow& Row(size_t i) { return rows_[i]; }
    const std::vector<BatchRow>& Rows() const { return rows_; }

private:
    std::vector<BatchRow> rows_;
};

// Why a batch over these sources may not start, empty when it may: a
// source's fixed file is a source of the same batch (by any name or link),
// which the run would overwrite before or after reading it; or two sources
// share one fixed file, whose second result would replace the first.
// Existing files compare by device and inode, others by resolved path.
std::string BatchClash(const std::vector<std::string>& sources, const ProgramProfile& program, bool plain = false);

// Answers to "A file named '%s' already exists. Overwrite it?" in a batch;
// Cancel ends the run.
using platform::OverwriteAnswer;

// Buttons of the question, in their order, with their accelerators.
inline constexpr const char* kOverwriteButtons[] = {"&Yes", "&No", "Cancel", "N&o to All", "Yes to &All"};

// What a batch run needs of the window beyond JobUi.
class BatchUi {
public:
    virtual ~BatchUi() = default;
    // Caption of the page's start button ("&Start Repair" / "&Stop Repair").
    virtual void SetBatchCaption(const std::string& caption) = 0;
    // The "Confirm" question with the five buttons.
    virtual OverwriteAnswer AskBatchOverwrite(const std::string& question) = 0;
    // A row's target or status changed.
    virtual void RowChanged(size_t position) = 0;
};

// How a click on the batch start button ended.
struct BatchOutcome {
    enum class Kind { Stopped, EmptyList, Refused, Ran };  // Refused: BatchClash, nothing started
    Kind kind = Kind::Ran;
    int successes = 0;       // rows marked "Successful" in this run
    int damaged = 0;         // of those, the ones whose output has damaged or left-out entries
    int failed = 0;          // rows marked "Failed"
    int skipped = 0;         // rows whose fixed file was kept (the overwrite question's No)
    bool cancelled = false;  // Cancel in the overwrite question ended the run
    bool stopped = false;    // the running flag was cleared during the run
};

// The end message: the count of repaired files, then the damaged, failed
// and skipped counts, each on its own line when it is not 0.
std::string CountMessage(const BatchOutcome& outcome);

// The batch run of one window.
class BatchJob {
public:
    BatchJob(TRepairFrontEnd& frontEnd, JobUi& ui, BatchUi& batchUi)
        : frontEnd_(frontEnd), ui_(ui), batchUi_(batchUi) {}

    // The page's start button: stops any run in progress (single-file or
    // batch), or repairs every row of the list.
    BatchOutcome StartButtonClick(BatchList& list, const TSetting& setting);

private:
    enum class Decision { Overwrite, Skip, Cancel };
    // A run's steps, in the order it takes them.
    void StartRun();  // captions, cleared log, fresh "to all" answers
    // Repairs the rows one after the other until the list ends, a stop
    // arrives or Cancel is answered.
    void RepairRows(BatchList& list, const TSetting& setting, BatchOutcome& outcome);
    Decision AskOverwrite(const std::string& target);
    // status nullptr keeps the row's status.
    void SetStatus(BatchList& list, const std::string& source, const char* status, const std::string& reason = {});
    std::string FailureReason(const std::string& source) const;  // of a failed row
    // Back to idle once the count message was shown (or a step threw).
    void Reset();

    TRepairFrontEnd& frontEnd_;
    JobUi& ui_;
    BatchUi& batchUi_;
    bool yesToAll_ = false;  // run state: the answers that hold for the rest of the run
    bool noToAll_ = false;
};

}  // namespace qm
