// Writing the fixed archive: members as headers followed by their data
// padded to a whole block, and the two zero blocks that end the archive.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tarengine/file64.h"

namespace qm::tar {

class CFile64Ex;
class TarHeader;

// Where an entry's data lies in the source; the data itself is never held.
struct CEntryData {
    CFile64Ex* file = nullptr;  // the source
    uint64_t offset = 0;        // position of the first data byte
    uint64_t size = 0;          // number of data bytes
};

// The fixed archive written in batches of up to a capacity instead of a
// write or two per member: with many small members the system calls, not
// the bytes, are the cost. It knows how many of the bytes it accepted have
// reached the file, so that what is said about the members can wait for
// their bytes (see HeldMessages in scan.cpp). Writes go to file; the
// bytes still held when a write fails are lost with the run.
class CBatchedOutput final : public CFile64 {
public:
    CBatchedOutput(CFile64& file, size_t capacity);

    const char* GetRuntimeClassName() const override { return "CBatchedOutput"; }
    void Write(const void* buffer, size_t count) override;
    void NoteWritten(uint64_t count) override;
    void WriteHeldBack() override;

    uint64_t Accepted() const { return accepted_; }  // bytes handed in so far
    uint64_t Written() const { return written_; }    // of them, bytes the file holds
    // Called after every batch that reached the file.
    void (*onWritten)(void* context) = nullptr;
    void* context = nullptr;

private:
    CFile64& file_;
    std::vector<uint8_t> held_;  // accepted, not yet written
    size_t capacity_;
    uint64_t start_;         // the file's length when the batching began
    uint64_t accepted_ = 0;  // bytes handed in
    uint64_t written_ = 0;   // bytes the file holds of them
};

// Appends the header, the entry's data from the source and zeros up to the
// next block boundary, through buffer; the source is left at the data's
// start. Bytes the source no longer has (it shrank during the run) are
// written as zeros, so that the archive still holds what the header
// promises.
// blocks, whole blocks held in memory (a sparse member's rewritten map),
// go between the header and the data.
void WriteEntry(CFile64& destination, const TarHeader& header, const CEntryData& entry, std::vector<uint8_t>& buffer,
                std::string_view blocks = {});

// Appends a header and its data held in memory, padded to a block.
void WriteHeld(CFile64& destination, const TarHeader& header, const std::string& data);

// Appends the two zero blocks that end every archive.
void WriteEndBlocks(CFile64& destination);

}  // namespace qm::tar
