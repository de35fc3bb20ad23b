// Self-extracting output: the executable stub in front of the rebuilt
// archive, and the zero padding that keeps a kept stub's image whole.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "zipengine/repair_host.h"
#include "zipengine/stream64.h"
#include "zipengine/zip_records.h"

namespace qm::zip {

// Resource that holds our own self-extractor.
inline constexpr const char* kSfxResourceType = "SFX";
inline constexpr int kSfxResourceId = 102;

// Writes the stub when the first local header has been found at headerStart
// and the destination is an .exe, before anything else is written to output.
// With FVNStub off, an .exe source and headerStart > 0: the source's first
// headerStart bytes, after which the source stands right after the
// signature again ("Add exe stub." or "Fail to add exe stub. Ignore.").
// Otherwise our own stub, resource ("SFX", 102), and the output is made
// executable when it is a file ("Add exe stub."); a missing resource
// raises EResNotFound for the caller's per-entry guard. True when our own
// stub was written.
bool AddExeStub(TStream64& source, const std::string& sourcePath, TStream64& output, int64_t headerStart,
                const RepairOptions& setting, RepairHost& host);

// The entries of an output behind our own stub that the stub will refuse
// (a method it does not decode, a version or sizes beyond what it reads),
// noted as they are written, so that the run can say so before it ends:
// such an archive is no self-extractor for them.
class TStubCoverage {
public:
    // Our own stub is in front of the output.
    void Arm() { armed_ = true; }
    void Note(const TLocalEntry& entry);
    // Logs the entries noted (the first kNamesLogged of them by name), or
    // nothing when the stub extracts every one.
    void Warn(RepairHost& host) const;

    static constexpr size_t kNamesLogged = 20;

private:
    bool armed_ = false;
    uint64_t count_ = 0;
    std::vector<std::string> lines_;  // name and reason of the first kNamesLogged
};

// The end of the executable image that the source's PE headers describe
// (raw section data, or the COFF symbol and string tables), or the source
// size when it is no PE file. The source position is left as it was.
int64_t GetPEImageEnd(TStream64& source);

// After the end record: with AddPadding on and both paths .exe, zero bytes
// up to the source's image end when the output is shorter ("Add extra
// paddings." or "Error when adding extra paddings. Ignore.").
void AddPaddings(TStream64& source, const std::string& sourcePath, TStream64& output,
                 const std::string& destinationPath, const RepairOptions& setting, RepairHost& host);

}  // namespace qm::zip
