// Writing the fixed archive: members as headers followed by their data
// padded to a whole block, and the two zero blocks that end the archive.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qm::tar {

class CFile64;
class CFile64Ex;
class TarHeader;

// Where an entry's data lies in the source; the data itself is never held.
struct CEntryData {
    CFile64Ex* file = nullptr;  // the source
    uint64_t offset = 0;        // position of the first data byte
    uint64_t size = 0;          // number of data bytes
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
