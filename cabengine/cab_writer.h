// The fixed cabinet: every recoverable file, in folders that are either
// copied block for block from an intact source folder or rebuilt (MSZIP
// through zlib) from the stretches of a damaged one that still decode.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "cab_model.h"
#include "cab_source.h"

namespace qm::cab {

// One file of the fixed cabinet.
struct PlannedFile {
    FileRecord record;          // name, date, time and attributes as recovered
    uint64_t sourceOffset = 0;  // in the source folder's data
    uint32_t size = 0;          // bytes written
    uint32_t offset = 0;        // in the output folder's data (set by the writer)
    size_t entry = 0;           // the caller's number for the file
};

struct PlannedFolder {
    const Folder* source = nullptr;  // null: a folder holding only empty files
    bool copy = false;               // blocks copied as they stand
    std::vector<PlannedFile> files;  // by increasing sourceOffset when rebuilt
};

// Writes the cabinet to the open file handle (at its start). Throws
// CCabException when a write fails. progress receives 0..100.
void WriteCabinet(CSource& source, int handle, std::vector<PlannedFolder>& folders,
                  const std::function<void(unsigned percent)>& progress);

// Bytes the cabinet's records take before the data, for the size limit.
uint64_t RecordBytes(const std::vector<PlannedFolder>& folders);

}  // namespace qm::cab
