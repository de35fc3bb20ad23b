// Pax record reading, the size record's rewrite and the spoilt names' removal.
#include "tarengine/pax_records.h"

#include <cstdint>
#include <optional>

namespace qm::tar {
namespace {

struct Record {
    size_t offset;  // where the record starts in the data
    size_t length;  // its whole length
    std::string_view key;
    std::string_view value;
};

// The record that starts at `at`, when it holds together: digits, a
// blank, a length that stays inside the data and ends on a newline, a key
// before a '='.
std::optional<Record> RecordAt(std::string_view data, size_t at) {
    size_t i = at;
    uint64_t length = 0;
    // Eighteen digits cannot overflow, and no record is that long.
    while (i < data.size() && i - at < 18 && data[i] >= '0' && data[i] <= '9') {
        length = length * 10 + static_cast<uint64_t>(data[i] - '0');
        ++i;
    }
    if (i == at || i >= data.size() || data[i] != ' ') return std::nullopt;
    if (length <= i - at + 1 || length > data.size() - at) return std::nullopt;
    const size_t end = at + static_cast<size_t>(length);
    if (data[end - 1] != '\n') return std::nullopt;
    const std::string_view body = data.substr(i + 1, end - 1 - (i + 1));
    const size_t equals = body.find('=');
    if (equals == std::string_view::npos || equals == 0) return std::nullopt;
    return Record{at, end - at, body.substr(0, equals), body.substr(equals + 1)};
}

// Calls visit with each record from the start that holds together and
// returns where the trusted part ends.
template <typename Visit>
size_t WalkRecords(std::string_view data, Visit visit) {
    size_t at = 0;
    while (at < data.size()) {
        const std::optional<Record> record = RecordAt(data, at);
        if (!record) break;
        visit(*record);
        at += record->length;
    }
    return at;
}

}  // namespace

std::optional<uint64_t> PaxDecimal(std::string_view text) {
    // Nineteen digits still fit 64 bits.
    if (text.empty() || text.size() > 19) return std::nullopt;
    uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<uint64_t>(c - '0');
    }
    return value;
}

namespace {

// A name record (path, link target, sparse member's name) whose value a NUL
// byte has spoilt.
bool IsNulName(const Record& r) {
    return (r.key == "path" || r.key == "linkpath" || r.key == "GNU.sparse.name") &&
           r.value.find('\0') != std::string_view::npos;
}

size_t DigitCount(uint64_t value) {
    size_t digits = 1;
    while (value >= 10) {
        value /= 10;
        ++digits;
    }
    return digits;
}

}  // namespace

PaxRecords ReadPaxRecords(std::string_view data) {
    PaxRecords records;
    auto text = [](std::string_view value) {
        return value.empty() ? std::nullopt : std::optional<std::string>(std::string(value));
    };
    WalkRecords(data, [&](const Record& r) {
        if (IsNulName(r)) {
            // No name; an earlier record of the key stands.
            records.nulName = true;
        } else if (r.key == "path") {
            records.path = text(r.value);
        } else if (r.key == "linkpath") {
            records.linkpath = text(r.value);
        } else if (r.key == "GNU.sparse.name") {
            records.sparseName = text(r.value);
        } else if (r.key.starts_with("GNU.sparse.")) {
            PaxSparseRecords& sparse = records.sparse;
            sparse.any = true;
            const std::string value(r.value);
            if (r.key == "GNU.sparse.major") sparse.major = value;
            if (r.key == "GNU.sparse.minor") sparse.minor = value;
            if (r.key == "GNU.sparse.size" || r.key == "GNU.sparse.realsize") sparse.realSize = value;
            if (r.key == "GNU.sparse.map") sparse.map = value;
            if (r.key == "GNU.sparse.offset") sparse.pairs.emplace_back(true, value);
            if (r.key == "GNU.sparse.numbytes") sparse.pairs.emplace_back(false, value);
        } else if (r.key == "size") {
            // A size that is no number is not trusted; an earlier one stands.
            if (r.value.empty()) {
                records.size.reset();
            } else if (auto value = PaxDecimal(r.value)) {
                records.size = value;
            }
        }
    });
    return records;
}

namespace {

// data with each trusted record replaced by what replace returns for it (an
// empty view drops it); anything after the trusted part is kept.
template <typename Replace>
std::string WithRecordsReplaced(std::string_view data, Replace replace) {
    std::string result;
    result.reserve(data.size() + 32);
    const size_t trusted = WalkRecords(data, [&](const Record& r) { result += replace(r); });
    result += data.substr(trusted);
    return result;
}

// One record of key and value, its length counting its own digits.
std::string MakeRecord(std::string_view key, std::string_view value) {
    const std::string body = " " + std::string(key) + "=" + std::string(value) + "\n";
    size_t length = body.size() + 1;
    while (DigitCount(length) + body.size() != length) length = DigitCount(length) + body.size();
    return std::to_string(length) + body;
}

}  // namespace

std::string WithPaxSize(std::string_view data, uint64_t size) {
    const std::string record = MakeRecord("size", std::to_string(size));
    return WithRecordsReplaced(data, [&](const Record& r) {
        return r.key == "size" ? std::string_view(record) : data.substr(r.offset, r.length);
    });
}

std::string WithoutSparseRecords(std::string_view data) {
    const PaxRecords records = ReadPaxRecords(data);
    std::string result = WithRecordsReplaced(data, [&](const Record& r) {
        return r.key.starts_with("GNU.sparse.") ? std::string_view() : data.substr(r.offset, r.length);
    });
    // The path goes first, where readers that stop at damage still see it.
    if (records.sparseName) result.insert(0, MakeRecord("path", *records.sparseName));
    return result;
}

std::string WithoutNulNames(std::string_view data) {
    return WithRecordsReplaced(
        data, [&](const Record& r) { return IsNulName(r) ? std::string_view() : data.substr(r.offset, r.length); });
}

namespace {

// What a damaged record shows of its key: the bytes after its first blank
// (or from its start when it has none), up to the '=' or the line's end,
// cut short and made printable.
std::string KeyShown(std::string_view damaged) {
    const size_t blank = damaged.find(' ');
    size_t i = blank == std::string_view::npos ? 0 : blank + 1;
    std::string key;
    constexpr size_t kMaxShown = 32;
    for (; i < damaged.size() && damaged[i] != '=' && damaged[i] != '\n' && key.size() < kMaxShown; ++i)
        key += damaged[i] >= ' ' && damaged[i] < 0x7F ? damaged[i] : '?';
    return key;
}

}  // namespace

SoundPaxRecords KeepSoundRecords(std::string_view data, std::optional<uint64_t> sizeLimit) {
    SoundPaxRecords result;
    const auto drop = [&](std::string_view damaged) {
        if (result.dropped++ == 0) result.firstDropped = KeyShown(damaged);
    };
    size_t at = 0;
    while (at < data.size()) {
        const std::optional<Record> record = RecordAt(data, at);
        if (!record) {
            // Nothing marks where a damaged record ends but its newline:
            // the next record may start after it.
            const size_t newline = data.find('\n', at);
            const size_t next = newline == std::string_view::npos ? data.size() : newline + 1;
            drop(data.substr(at, next - at));
            at = next;
            continue;
        }
        std::optional<uint64_t> size;
        if (record->key == "size" && !record->value.empty()) size = PaxDecimal(record->value);
        const bool sizeFalse = record->key == "size" && !record->value.empty() &&
                               (!size || *size > kMaxPaxSize || (sizeLimit && *size > *sizeLimit));
        if (sizeFalse) {
            drop(data.substr(at, record->length));
            if (size && *size <= kMaxPaxSize) result.tooLargeSize = size;
        } else {
            result.data += data.substr(at, record->length);
        }
        at += record->length;
    }
    return result;
}

}  // namespace qm::tar
