// A job window and a batch page that ignore everything the job tells them
// and answer No to every overwrite question. A test derives from them and
// overrides only what it watches or answers.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "frontend/batch_job.h"
#include "frontend/repair_job.h"

namespace qm::test {

class QuietJobUi : public JobUi {
public:
    void SetRepairCaption(const std::string&) override {}
    void ClearLog() override {}
    void AppendLogLine(const std::string&) override {}
    void SetGauge(int) override {}
    void SetAnimation(bool) override {}
    bool AskOverwrite(const std::string&) override { return false; }
    void ShowMessageBox(const std::string&, const std::string&) override {}
    void ShowResultWindow(const std::string&, const std::string&, const ReportTable*) override {}
    void OpenWithDefaultAction(const std::string&) override {}
    void ProcessMessages() override {}
};

class QuietBatchUi : public BatchUi {
public:
    void SetBatchCaption(const std::string&) override {}
    OverwriteAnswer AskBatchOverwrite(const std::string&) override { return OverwriteAnswer::No; }
    void RowChanged(size_t) override {}
};

}  // namespace qm::test
