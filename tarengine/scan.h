// ScanAndRebuild: the TAR engine's main procedure.
//
// It trusts nothing of the archive's structure. It searches the whole
// source byte by byte for a GNU header magic (and, as an option, the POSIX
// one); every header found becomes
// an entry of the fixed archive (header repaired, data size settled, data
// copied and padded to 512 bytes), and the search goes on right after that
// header, not after its data, so a header inside another entry's data is
// found as an entry of its own. Old-style (v7) headers, which carry no
// magic, are taken where the headers found say a member starts. The fixed
// archive ends with two zero blocks.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/file_system.h"

namespace qm {
class CProgressSink;
}  // namespace qm

namespace qm::tar {

class CFile64;
class CFile64Ex;

// What the caller's options block asks for; the default is the engine's
// documented behaviour.
struct ScanOptions {
    bool posix = false;         // also recognise POSIX (ustar and pax) headers
    bool pollPerBlock = false;  // the front end is asked and told once per block, not at every byte
    // Where the source's bytes do not follow on (a decompressed copy of
    // damaged compressed data): the bytes in [suspectFrom, at) are not
    // vouched for, and with `broken` bytes are missing at `at`.
    struct Break {
        uint64_t suspectFrom = 0;
        uint64_t at = 0;
        bool broken = false;
    };
    std::vector<Break> breaks;  // in increasing `at`
    // Source bytes [first, second) the caller checked (a decompressed copy
    // whose compression's checksum held), in increasing order.
    std::vector<std::pair<uint64_t, uint64_t>> verified;
};

// What a rebuild over open files came to.
struct RebuildOutcome {
    uint32_t members = 0;    // members found, numbered from 1
    bool completed = false;  // the scan ended and the archive got its end blocks
};

// The core of a run: scans source (open for reading, through a cache of
// the engine's size) and writes the fixed archive to destination (open
// for writing, at its start). Sends the report heading, the messages of
// every member and the scan's progress; any failure is caught and sent as
// the run's one MSG_ERROR. Only an exception the callback throws passes.
// Sends neither the first nor the last MSG_PROGRESS, and neither commits
// nor closes the files: that is the caller's.
RebuildOutcome RebuildArchive(CFile64Ex& source, CFile64& destination, CProgressSink& sink,
                              const ScanOptions& options = {});

// The run on two paths, both through files: opens the source, creates the
// fixed archive beside destPath and puts it in place when at least one
// member was written. Sends the whole message sequence of a run through sink,
// including MSG_PROGRESS 100 at the end, and catches every failure.
// Returns 1 when at least one entry was written and the fixed archive was
// completed, else 0.
int ScanAndRebuild(const std::string& sourcePath, const std::string& destPath, CProgressSink& sink,
                   const ScanOptions& options = {}, platform::FileSystem& files = platform::SystemFiles());

}  // namespace qm::tar
