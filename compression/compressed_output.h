// Writing a repaired TAR archive in the compression its source had, on
// several threads: gzip and bzip2 as independent members or streams of a
// few MiB each (every reader of those formats reads them one after
// another), xz and zstd through their libraries' own threaded encoders.
#pragma once

#include <cstdint>
#include <functional>

#include "compression/compressed_input.h"

namespace qm::compression {

struct WriteRequest {
    platform::FileSystem* files = &platform::SystemFiles();
    int input = -1;     // the plain archive, read from its start
    uint64_t size = 0;  // its length
    unsigned threads = 1;
    std::function<bool()> stopRequested;     // asked between chunks
    std::function<void(uint64_t)> progress;  // told the input offset reached
};

enum class WriteStatus { Done, Stopped, ReadFailed, WriteFailed, Failed };

struct WriteResult {
    WriteStatus status = WriteStatus::Done;
    uint64_t written = 0;  // compressed bytes put into the sink
    int error = 0;         // errno of a failed read
};

WriteResult CompressTo(Kind kind, const WriteRequest& request, OutputSink& sink);

}  // namespace qm::compression
