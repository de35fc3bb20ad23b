// The fixed cabinet: every recoverable file, in folders that are either
// copied block for block from an intact source folder or rebuilt (MSZIP)
// from the stretches of a damaged one that still decode, keeping the
// source's blocks that stand and encoding the rest again through zlib.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "cabengine/cab_folder.h"
#include "cabengine/cab_model.h"
#include "cabengine/cab_source.h"
#include "platform/atomic_output.h"
#include "platform/file_system.h"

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

// What the fixed cabinet's header keeps of its source's: the set ID and
// the reserved areas, their sizes and (where they stand) their bytes.
struct KeptHeader {
    uint16_t setId = 0;
    bool reservePresent = false;
    std::vector<uint8_t> headerReserve;
    uint8_t folderReserve = 0;
    uint8_t dataReserve = 0;
};

// Where the fixed cabinet goes, in the file system that holds it: a hidden
// file beside the destination that takes its place only when committed
// (Open), or a file the caller created and hands over, written in place
// (a test's or a fuzzer's file in memory, which has no names to rename).
class CCabOutput {
public:
    explicit CCabOutput(platform::FileSystem& files = platform::SystemFiles()) : files_(files), atomic_(files) {}
    // Takes handle, open for writing in files at its start; this object
    // closes it.
    CCabOutput(platform::FileSystem& files, int handle)
        : files_(files), atomic_(files), handle_(handle), inPlace_(true) {}
    ~CCabOutput();  // discards an output not committed
    CCabOutput(const CCabOutput&) = delete;
    CCabOutput& operator=(const CCabOutput&) = delete;

    // As AtomicOutput::Open. False with errno set.
    bool Open(const std::string& destination);

    platform::FileSystem& Files() const { return files_; }
    int Handle() const { return handle_; }

    // Puts the finished cabinet in place (closes a file written in place).
    // False with errno set; the destination is then as it was.
    bool Commit();
    // Drops what was written: the hidden file is removed, a file written
    // in place is emptied and closed.
    void Discard();

private:
    platform::FileSystem& files_;
    platform::AtomicOutput atomic_;  // unused when written in place
    int handle_ = -1;
    bool inPlace_ = false;  // the caller's handle, without atomic_
};

// Thrown by WriteCabinet when stop answers true: what was written is no
// cabinet, and the caller discards it.
struct CWriteStopped {};

// Writes the cabinet to the open file handle of files (at its start).
// Throws CCabException when a write fails. progress receives 0..100; stop
// is asked after every 64 KiB or less of data copied or encoded.
void WriteCabinet(CSource& source, int handle, const KeptHeader& header, std::vector<PlannedFolder>& folders,
                  const std::function<void(unsigned percent)>& progress, const PollFunction& stop,
                  platform::FileSystem& files = platform::SystemFiles());

// Writes size bytes of the source from `from` as they stand: a cabinet that
// needs nothing. Throws as WriteCabinet does.
void CopyCabinet(CSource& source, int handle, uint64_t from, uint64_t size, const PollFunction& stop,
                 platform::FileSystem& files = platform::SystemFiles());

// Where the folder records start: after the header and its reserved area.
uint64_t FoldersAt(const KeptHeader& header);

// Bytes the cabinet's records take before the data, for the size limit.
uint64_t RecordBytes(const KeptHeader& header, const std::vector<PlannedFolder>& folders);

}  // namespace qm::cab
