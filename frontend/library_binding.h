// The delivery of a library engine's callback messages to the host, shared
// by the programs whose engine is a library (libMWN.so, libDMW.so). What
// differs between them is read from the program's profile: its report cell
// layout, what it does with the engine's error texts and how a row's cells
// give its verdict. How often an engine calls back is its binding's
// business, not this one's.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "frontend/program.h"
#include "frontend/repair_contract.h"
#include "qm/engine_messages.h"

namespace qm {

// One library run's side of the callback: delivers each message to the
// host and turns the engine's report cells into headings and rows.
class LibraryMessageDelivery {
public:
    LibraryMessageDelivery(const ProgramProfile& program, TRepairHost& host) : program_(program), host_(host) {}
    LibraryMessageDelivery(const LibraryMessageDelivery&) = delete;
    LibraryMessageDelivery& operator=(const LibraryMessageDelivery&) = delete;

    // The callback's answer to one message: -1 to a stop query once a stop
    // is requested, 0 otherwise.
    int32_t Deliver(int32_t code, const void* data);
    // Hands the last row and any headings still held to the host; the run's
    // binding calls it once the engine has returned.
    void Finish();

private:
    void TakeReportCell(const char* text);
    void TakeVerdict(const void* data);
    // A cell of the row being collected; its first cell binds the verdict
    // that came before it.
    void AddRowCell(const char* text);
    void HandRowOver();

    const ProgramProfile& program_;
    TRepairHost& host_;
    std::vector<std::string> cells_;     // headings until the first break, then the open row
    bool headingsDone_ = false;          // the first "\r\n" cell has come
    bool rowOpen_ = false;               // RowPerBreak: a break has opened a row
    size_t columns_ = 0;                 // HeadingRowThenRows: cells per row
    std::optional<Verdict> pending_;     // MSG_VERDICT for the row whose cells come next
    std::optional<Verdict> rowVerdict_;  // the verdict sent for the row being collected
};

}  // namespace qm
