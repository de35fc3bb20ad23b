// What distinguishes the three repair programs in the shared front end:
// their option defaults, their fixed-file name rule and the few job details
// that differ.
#pragma once

#include <string>

#include "zipengine/repair_contract.h"

namespace qm {

enum class ProgramKind { FVN, MWN, DMW };

// The options record with the program's defaults for absent stored values.
// TempDir defaults to the system's temporary folder, with its trailing '/'.
TSetting DefaultSetting(ProgramKind program);

// Source path without extension, "_fixed", then the extension. The ZIP
// program replaces any extension other than .EXE/.ZIP (in any case) with
// ".ZIP". The extension starts at the last dot that no '/' follows.
std::string FixedFileName(const std::string& sourcePath, ProgramKind program);

// Job details per program.
struct ProgramTraits {
    bool jobAddsReportHeadings;       // the job writes the four report headings itself
    bool separatorBeforeConsumedTime; // an extra separator after the engine's lines
    bool clearReportRowsAtReset;      // the report list is emptied again after the run
    int reportColumns;                // fixed column count of the report (0: from the cells)
};

ProgramTraits TraitsOf(ProgramKind program);

// Executable name of the program ("FVN", "MWN", "DMW").
const char* ProgramName(ProgramKind program);

}  // namespace qm
