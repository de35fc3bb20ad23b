// What the ZIP engine is given and what it may call back during a run: its
// options (RepairOptions) and its host (RepairHost). The engine knows
// nothing else of who drives it; the front end's host implements this one.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "qm/verdict.h"

namespace qm::zip {

// The options the engine reads, filled from the stored options of a run.
struct RepairOptions {
    bool ChkText = false;      // text flag of central records by extension
    bool FVNStub = true;       // our own stub for self-extracting output
    bool AddPadding = false;   // zero padding up to the source stub's image end
    bool AdjustSize = true;    // cut compressed sizes to what the source holds
    bool ScanBackward = true;  // resume the search where decodable data ends
    bool FixCRC = true;        // verify data and replace a wrong CRC-32
    bool CrossRef = true;      // collect central records and signature marks first
    bool RepairGap = false;    // rebuild entries lost between two found entries
    int32_t BufSize = 512;     // source read buffer capacity, 1..32767 in use
};

// The code that goes with each phased progress value. A run announces how
// many phases its 100 % is split into, reports steps within the current
// phase as a percent of that phase, and closes each phase, which adds the
// phase's share to the base that later steps count from.
enum class ProgressCode : uint8_t {
    SetBase = 0,         // value: the new base percent (0 restarts the bar)
    AnnouncePhases = 1,  // value: the number of phases to come
    Step = 2,            // value: percent done of the current phase
    EndPhase = 3,        // value: percent of the phase now done (100)
};

// The stretch of a run a position belongs to, for the display beside the
// gauge: the cross-reference pass, the entry scan, and the output's
// central directory.
enum class RunPhase : uint8_t {
    ReadingDirectory,
    Scanning,
    WritingDirectory,
};

// Where a run is: bytes of the source behind it in the current phase, and
// the entries written so far (-1: as last reported, for a caller that does
// not count them).
struct RunPosition {
    RunPhase phase = RunPhase::Scanning;
    int64_t sourceDone = 0;
    int64_t sourceSize = 0;
    int64_t entriesDone = -1;
};

class RepairHost {
public:
    virtual ~RepairHost() = default;

    virtual void AddLogLine(const std::string& text) = 0;
    // Whether anyone will see the log lines of this run. An engine may skip
    // making the text of a line nobody sees; the lines it does send must be
    // the same either way.
    virtual bool LogLinesWanted() { return true; }
    // The separator line of 56 hyphens.
    virtual void AddSeparator() = 0;
    // Phased progress; code is a ProgressCode.
    virtual void ReportProgress(uint8_t value, uint8_t code) = 0;
    // Where the run is, at the pump and at each phase's start; the host
    // measures rate and time from it. Only a display reads it.
    virtual void ReportPosition(const RunPosition& /*position*/) {}
    // One row of the report: its cells in column order, the status text
    // last, and what that status means.
    virtual void AddReportRow(std::vector<std::string> cells, Verdict verdict) = 0;
    // True once the user asked the run to stop.
    virtual bool AbortRequested() = 0;
    // Lets the user interface handle pending input (the Stop request).
    virtual void ProcessMessages() = 0;
    // The application's standard error box, for an error that ends a run.
    virtual void ShowErrorBox(const std::string& text) = 0;
};

// Phased progress with its code named.
inline void SendProgress(RepairHost& host, uint8_t value, ProgressCode code) {
    host.ReportProgress(value, static_cast<uint8_t>(code));
}

}  // namespace qm::zip
