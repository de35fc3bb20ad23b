// ScanAndRebuild: the TAR engine's main procedure.
//
// It trusts nothing of the archive's structure. It searches the whole
// source byte by byte for a GNU header magic (and, as an option, the POSIX
// one); every header found becomes
// an entry of the fixed archive (header repaired, data size settled, data
// copied and padded to 512 bytes), and the search goes on right after that
// header, not after its data, so a header inside another entry's data is
// found as an entry of its own. The fixed archive ends with two zero blocks.
#pragma once

#include <cstdint>
#include <string>

namespace qm {
class CProgressSink;
}  // namespace qm

namespace qm::tar {

class CFile64Ex;

// Where an entry's data lies in the source; the data itself is never held.
struct CEntryData {
    CFile64Ex* file = nullptr;  // the source
    uint64_t offset = 0;        // position of the first data byte
    uint64_t size = 0;          // number of data bytes
};

// What the caller's options block asks for; the default is the engine's
// documented behaviour.
struct ScanOptions {
    bool posix = false;  // also recognise POSIX (ustar and pax) headers
};

// Sends the whole message sequence of a run through sink, including
// MSG_PROGRESS 100 at the end, and catches every failure. Returns 1 when at
// least one entry was written and the fixed archive was completed, else 0.
int ScanAndRebuild(const std::string& sourcePath, const std::string& destPath, CProgressSink& sink,
                   const ScanOptions& options = {});

}  // namespace qm::tar
