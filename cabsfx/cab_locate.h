// Where the cabinet lies in a self-extracting file: the stub program comes
// first, the cabinet right after the stub's ELF image, and the file ends in
// a 4-byte trailer, the bitwise complement of the whole file's length
// (trailer included) as a 32-bit little-endian integer.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace qm::cabsfx {

// An error that ends the whole extraction, with the text shown to the user.
class ECabSfxError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

inline constexpr size_t kTrailerSize = 4;

struct TCabPlacement {
    uint64_t offset = 0;  // of the cabinet's first byte in the file
    uint64_t size = 0;    // bytes from there up to the trailer
};

// Whether the last four bytes of data (size bytes in all) are the complement
// of size.
bool TrailerMatches(const uint8_t* lastFour, uint64_t size);

// The end of the ELF image in the open file fd: the furthest byte that its
// headers, segments and sections describe. Zero when fd holds no 64-bit
// little-endian ELF file, or its headers lie past fileSize.
uint64_t ElfImageEnd(int fd, uint64_t fileSize);

// Finds the cabinet in the self-extracting file fd. Raises ECabSfxError
// when the trailer does not match, or no "MSCF" signature starts right
// after the program image.
TCabPlacement LocateCabinet(int fd);
// The same for the file at path (the program's own file); a file that
// cannot be opened raises ECabSfxError too.
TCabPlacement LocateCabinet(const std::string& path);

}  // namespace qm::cabsfx
