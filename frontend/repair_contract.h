// What a repair engine is given and what it may call back: the options of a
// run (TSetting) and the host operations (TRepairHost). The front end
// implements the host for its window or console; engines know nothing else
// of who drives them. The ZIP engine sees the host through its own narrower
// interface, which TRepairHost extends, so one host object serves every
// engine.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "qm/verdict.h"
#include "zipengine/repair_host.h"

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
    bool PlainTar = false;     // TAR: write a compressed source's repair uncompressed
    std::string TempDir;       // folder for verification scratch files
    int32_t BufSize = 512;     // source read buffer capacity, 1..32767 in use
    int32_t OpenFilterIndex = 1;
    int32_t SaveFilterIndex = 1;

    bool operator==(const TSetting&) const = default;
};

using zip::ProgressCode;

// One row of a repair report: the cells in column order (a status text, if
// the engine gives one, among them as the Parts place it) and the verdict.
struct ReportRow {
    std::vector<std::string> cells;
    Verdict verdict = Verdict::NotVerified;
};

// The report of a run: the column headings and one row per item.
struct ReportTable {
    std::vector<std::string> headings;
    std::vector<ReportRow> rows;
};

class TRepairHost : public zip::RepairHost {
public:
    // A bare percentage (the library engines' progress).
    virtual void SetProgress(int percent) = 0;
    // The report's column headings, from engines that send their own.
    virtual void SetReportHeadings(std::vector<std::string> headings) = 0;
    // One entry of the source that the output leaves out, by its name. A
    // host that tallies nothing (a tool that only logs) may ignore it.
    virtual void NoteLeftOut(const std::string& /*name*/) {}
};

inline const std::string kSeparatorLine(56, '-');

}  // namespace qm
