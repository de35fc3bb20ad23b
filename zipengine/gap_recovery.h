// Rebuilds an entry whose local header was lost between two found entries,
// from its central directory record and the bytes at the end of the gap.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "zipengine/central_collect.h"
#include "zipengine/zip_scratch.h"

namespace qm::zip {

struct GapContext {
    const std::vector<uint8_t>& currentName;   // the entry just written
    const std::vector<uint8_t>& previousName;  // the entry handled before it
    int64_t previousEnd;                       // source position where the previous entry ended
    // That end minus its header start, in full width: a 32-bit length would
    // turn negative for an entry of 2 GiB or more and misplace the gap.
    int64_t previousLength;
    int64_t currentHeaderStart;  // source position of the current header's signature
};

// Returns the rebuilt entry, already written to output, or nullptr. The
// entry number is increased for a rebuilt entry. The source position is the
// same on return as on entry.
std::unique_ptr<TLocalEntry> RecoverGapEntry(const GapContext& gap, TFileBufferedStream64& source, TStream64& output,
                                             int& entryNumber, bool withReport, const TCentralEntryList& centrals,
                                             const RepairOptions& setting, RepairHost& host, TZipScratch& scratch);

}  // namespace qm::zip
