// Finding cabinets in a source and reading their records, every field
// checked against the others and against the source's length.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "cabengine/cab_model.h"
#include "cabengine/cab_source.h"

namespace qm::cab {

using LogFunction = std::function<void(const std::string&)>;
// Called every so often by the searches with the position reached; true
// stops the search.
using StopFunction = std::function<bool(uint64_t position)>;

inline constexpr uint64_t kNotFound = UINT64_MAX;

// The next position at or after from where "MSCF" starts a plausible
// cabinet header, or kNotFound.
uint64_t FindCabinetHeader(CSource& source, uint64_t from, const StopFunction& stop);

// Reads the header at base with its folder and file records into cabinet.
// False when the header cannot be used after all (the search then goes on
// past its signature). File records after a damaged one are searched for.
bool ReadCabinet(CSource& source, uint64_t base, Cabinet& cabinet, const LogFunction& log);

// One file record at position, checked; next receives the position after
// it. folders: the number of folders its folder index may name.
bool ReadFileRecord(CSource& source, uint64_t position, size_t folders, FileRecord& file, uint64_t& next);

// Gives each record of the cabinet whose fixed part was damaged (inferred)
// its folder, offset and size from the records beside it: the previous
// file's end is its offset, the next file's start ends it, and the last
// file of a folder ends where the folder's data does (known when the
// folder is intact). Records that cannot be placed are dropped and the
// cabinet's records counted as lost.
void PlaceInferredRecords(Cabinet& cabinet, const LogFunction& log);

// How far before end FindFileRun looks for the start of a run.
inline constexpr uint64_t kMaxFileRunSearch = 4 * 1024 * 1024;

// The longest run of file records, starting somewhere in [from, until)
// (at most kMaxFileRunSearch before end), that ends exactly at end; empty
// when none does.
std::vector<FileRecord> FindFileRun(CSource& source, uint64_t from, uint64_t until, uint64_t end, size_t folders);

}  // namespace qm::cab
