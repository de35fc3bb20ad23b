// What a repair engine is given and what it may call back: the options of a
// run (TSetting) and the host operations (TRepairHost). The front end
// implements the host for its window or console; engines know nothing else
// of who drives them.
#pragma once

#include <cstdint>
#include <string>

namespace qm {

// Options of one repair, one field per stored option, in stored order.
struct TSetting {
    bool ChkText = false;      // text flag of central records by extension
    bool FVNStub = true;       // our own stub for self-extracting output
    bool AddPadding = false;   // zero padding up to the source stub's image end
    bool AdjustSize = true;    // cut compressed sizes to what the source holds
    bool ScanBackward = true;  // resume the search where decodable data ends
    bool FixCRC = true;        // verify data and replace a wrong CRC-32
    bool OpenFixed = true;     // open the fixed file after a successful run
    bool CrossRef = true;      // collect central records and signature marks first
    bool RepairGap = false;    // rebuild entries lost between two found entries
    bool RepairPosix = false;  // TAR: also repair POSIX (ustar and pax) archives
    std::string TempDir;       // folder for verification scratch files
    int32_t BufSize = 512;     // source read buffer capacity, 1..32767 in use
    int32_t OpenFilterIndex = 1;
    int32_t SaveFilterIndex = 1;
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

class TRepairHost {
public:
    virtual ~TRepairHost() = default;

    virtual void AddLogLine(const std::string& text) = 0;
    // Whether anyone will see the log lines of this run. An engine may skip
    // making the text of a line nobody sees; the lines it does send must be
    // the same either way.
    virtual bool LogLinesWanted() { return true; }
    // The separator line of 56 hyphens.
    virtual void AddSeparator() = 0;
    virtual void SetProgress(int percent) = 0;
    // Phased progress; code is a ProgressCode.
    virtual void ReportProgress(uint8_t value, uint8_t code) = 0;
    virtual void AddReportCell(const std::string& text) = 0;
    // True once the user asked the run to stop.
    virtual bool AbortRequested() = 0;
    // Lets the user interface handle pending input (the Stop request).
    virtual void ProcessMessages() = 0;
    // The application's standard error box, for an error that ends a run.
    virtual void ShowErrorBox(const std::string& text) = 0;
};

inline const std::string kSeparatorLine(56, '-');

}  // namespace qm
