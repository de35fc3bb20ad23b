// A repair host that ignores everything the engine tells it and never asks
// to stop. A test derives from it and overrides only what it watches; a
// fuzz target uses it as it is (header only, no test framework needed).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "frontend/repair_contract.h"

namespace qm::test {

class QuietRepairHost : public TRepairHost {
public:
    void AddLogLine(const std::string&) override {}
    void AddSeparator() override {}
    void SetProgress(int) override {}
    void ReportProgress(uint8_t, uint8_t) override {}
    void SetReportHeadings(std::vector<std::string>) override {}
    void AddReportRow(std::vector<std::string>, Verdict) override {}
    bool AbortRequested() override { return false; }
    void ProcessMessages() override {}
    void ShowErrorBox(const std::string&) override {}
};

}  // namespace qm::test
