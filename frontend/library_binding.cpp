#include "frontend/library_binding.h"

#include <cstring>

namespace qm {

namespace {
constexpr const char* kRowBreak = "\r\n";

// MSG_VERDICT's byte is a qm::Verdict as it stands.
static_assert(VERDICT_INTACT == static_cast<int>(Verdict::Intact));
static_assert(VERDICT_REPAIRED == static_cast<int>(Verdict::Repaired));
static_assert(VERDICT_PARTIAL == static_cast<int>(Verdict::Partial));
static_assert(VERDICT_DAMAGED == static_cast<int>(Verdict::Damaged));
static_assert(VERDICT_NOT_VERIFIED == static_cast<int>(Verdict::NotVerified));
static_assert(VERDICT_LOST == static_cast<int>(Verdict::Lost));
}  // namespace

int32_t LibraryMessageDelivery::Deliver(int32_t code, const void* data) {
    const char* text = data != nullptr ? static_cast<const char*>(data) : "";
    switch (code) {
        case MSG_QUERY_ABORT: return host_.AbortRequested() ? -1 : 0;
        case MSG_PROGRESS:
            if (data != nullptr) host_.SetProgress(*static_cast<const uint8_t*>(data));
            host_.ProcessMessages();
            return 0;
        case MSG_LOG:
            if (std::strcmp(text, "-") == 0)
                host_.AddSeparator();
            else
                host_.AddLogLine(text);
            return 0;
        case MSG_REPORT: TakeReportCell(text); return 0;
        case MSG_VERDICT: TakeVerdict(data); return 0;
        case MSG_LEFT_OUT:
            if (data != nullptr) host_.NoteLeftOut(text);
            return 0;
        case MSG_ERROR:
            if (!program_.library.showsEngineErrors) return 0;
            host_.AddSeparator();
            host_.AddLogLine(text);
            host_.AddSeparator();
            // Also as an error of the run, so that it is seen without the log.
            host_.ShowErrorBox(text);
            return 0;
        default: return 0;
    }
}

void LibraryMessageDelivery::TakeVerdict(const void* data) {
    // A value of no verdict (an engine newer than this front end, or a
    // garbled one) leaves the row to its cells.
    if (data == nullptr) return;
    const uint8_t value = *static_cast<const uint8_t*>(data);
    if (value > VERDICT_LOST) return;
    pending_ = static_cast<Verdict>(value);
}

void LibraryMessageDelivery::AddRowCell(const char* text) {
    if (cells_.empty()) {
        rowVerdict_ = pending_;
        pending_.reset();
    }
    cells_.emplace_back(text);
}

void LibraryMessageDelivery::TakeReportCell(const char* text) {
    const bool isBreak = std::strcmp(text, kRowBreak) == 0;
    if (!headingsDone_) {
        if (!isBreak) {
            cells_.emplace_back(text);
            return;
        }
        headingsDone_ = true;
        columns_ = cells_.size();
        host_.SetReportHeadings(std::move(cells_));
        cells_.clear();
        if (program_.report.cells == ReportCells::RowPerBreak) rowOpen_ = true;
        return;
    }
    if (program_.report.cells == ReportCells::RowPerBreak) {
        if (isBreak) {
            HandRowOver();
            rowOpen_ = true;
            return;
        }
        AddRowCell(text);
        return;
    }
    // Rows of as many cells as there are headings, a break cell being data
    // like any other; without headings no row can form.
    if (columns_ == 0) return;
    AddRowCell(text);
    if (cells_.size() == columns_) HandRowOver();
}

void LibraryMessageDelivery::HandRowOver() {
    Verdict verdict = rowVerdict_                              ? *rowVerdict_
                      : program_.library.rowVerdict != nullptr ? program_.library.rowVerdict(cells_)
                                                               : Verdict::NotVerified;
    rowVerdict_.reset();
    host_.AddReportRow(std::move(cells_), verdict);
    cells_.clear();
}

void LibraryMessageDelivery::Finish() {
    if (!headingsDone_) {
        // No break came: every cell was a heading.
        if (!cells_.empty()) host_.SetReportHeadings(std::move(cells_));
        headingsDone_ = true;
    } else if (rowOpen_) {
        HandRowOver();
    }
    // An incomplete last row of fixed-length rows is not shown.
    cells_.clear();
    rowOpen_ = false;
    pending_.reset();
    rowVerdict_.reset();
}

}  // namespace qm
