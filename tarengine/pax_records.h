// Pax extended header records: keeping only the ones that hold together,
// reading the ones the scan honours (GNU.sparse.* ones raw, for the map
// checks of sparse_map.h), rewriting the size record when a
// member's data had to be cut, and dropping name records that a NUL byte
// has spoilt.
//
// Format notes: the data of an 'x' or 'g' header is a sequence of records
// "LEN KEY=VALUE\n", LEN being the record's whole length in decimal,
// counting its own digits, the blank and the newline. A record is trusted
// only when it holds together within its own length: digits, a blank, a
// length that stays inside the data and ends on a newline, a key before a
// '='. The first record that does not ends the reading; the bytes from
// there on are kept as they are. The scan first keeps only the sound
// records (KeepSoundRecords), since readers refuse a header holding any
// other, so the readers below see clean data. Values are bytes (UTF-8 by the format, not checked). A record with
// an empty value cancels the key. A path, linkpath or GNU.sparse.name
// value that holds a NUL byte (damage zeroing part of it) is no name: the
// record is set aside as if it were not there, since readers that stop the
// name at the NUL would be left with a cut or empty one.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qm::tar {

// The GNU.sparse.* records of a sparse member, raw, for its map to be
// checked (sparse_map.h).
struct PaxSparseRecords {
    bool any = false;                                 // a GNU.sparse.* record is there
    std::optional<std::string> major;                 // "GNU.sparse.major"
    std::optional<std::string> minor;                 // "GNU.sparse.minor"
    std::optional<std::string> realSize;              // "GNU.sparse.size" (0.x) or "GNU.sparse.realsize" (1.0)
    std::optional<std::string> map;                   // "GNU.sparse.map" (0.1)
    std::vector<std::pair<bool, std::string>> pairs;  // 0.0: offset (true) and numbytes records in order
};

struct PaxRecords {
    std::optional<std::string> path;        // "path": the member's name
    std::optional<std::string> linkpath;    // "linkpath": its link target
    std::optional<uint64_t> size;           // "size": its data size, when a decimal number
    std::optional<std::string> sparseName;  // "GNU.sparse.name": the real name of a GNU sparse member
    bool nulName = false;                   // a name record held a NUL byte and was set aside
    PaxSparseRecords sparse;
};

// A decimal number without sign or blanks that fits 63 bits.
std::optional<uint64_t> PaxDecimal(std::string_view text);

// data without its GNU.sparse.* records, and with a path record of the
// sparse member's real name when it had one: what describes the member as
// a regular file of its stored data.
std::string WithoutSparseRecords(std::string_view data);

// The records of data, as far as they hold together; the last record of a
// key counts.
PaxRecords ReadPaxRecords(std::string_view data);

// data with every trusted "size" record replaced by one holding size, in
// place; the other records and anything after the trusted part are kept
// byte for byte.
std::string WithPaxSize(std::string_view data, uint64_t size);

// The records of an extended header's data that hold together and can be
// true, and what was dropped. A record that does not hold together is
// dropped up to its newline, where the next one may start; a size record
// that is no decimal number, exceeds kMaxPaxSize or exceeds sizeLimit (what
// the source still holds for the member, when known) is dropped too.
struct SoundPaxRecords {
    std::string data;          // the records kept, in their order, byte for byte
    uint32_t dropped = 0;      // records dropped
    std::string firstDropped;  // the first one's key as far as it can be read, printable
    // The last size record dropped only for exceeding sizeLimit: what the
    // member's data was meant to be, when its header cannot say.
    std::optional<uint64_t> tooLargeSize;
};
inline constexpr uint64_t kMaxPaxSize = uint64_t{1} << 62;
SoundPaxRecords KeepSoundRecords(std::string_view data, std::optional<uint64_t> sizeLimit);

// data without the trusted name records whose value holds a NUL byte; the
// other records and anything after the trusted part are kept byte for byte.
std::string WithoutNulNames(std::string_view data);

}  // namespace qm::tar
