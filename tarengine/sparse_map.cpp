// Reading, checking and rewriting an old GNU sparse map.
#include "tarengine/sparse_map.h"

#include <cstring>
#include <optional>

#include "platform/text_format.h"
#include "tarengine/messages.h"
#include "tarengine/tar_layout.h"

namespace qm::tar {

using namespace layout;

namespace {

// Where each part of an old GNU map lies: in the header block, then in each
// extension block; the blocks are read in turn until the map ends.
struct PartReader {
    const TarHeader& header;
    std::string_view extensions;
    size_t block = 0;  // 0: the header, n: the nth extension block
    size_t index = 0;  // the part within its block

    // The bytes of the next part's two fields, or null past the blocks.
    const uint8_t* Next() {
        for (;;) {
            const size_t perBlock = block == 0 ? kSparsePartsInHeader : kSparsePartsInExtension;
            if (index < perBlock) {
                ++index;
                if (block == 0) return header.bytes.data() + kSparseMapOffset + (index - 1) * kSparsePartWidth;
                const size_t at = (block - 1) * kBlockSize + (index - 1) * kSparsePartWidth;
                return reinterpret_cast<const uint8_t*>(extensions.data()) + at;
            }
            const bool more = block == 0 ? header.bytes[kSparseIsExtended] != 0
                                         : extensions[(block - 1) * kBlockSize + kSparseExtensionIsExtended] != 0;
            if (!more || block * kBlockSize + kBlockSize > extensions.size()) return nullptr;
            ++block;
            index = 0;
        }
    }
};

}  // namespace

SparseMap CheckSparseParts(const std::vector<std::optional<SparsePart>>& parts, std::optional<uint64_t> realSize,
                           uint64_t storedSize) {
    SparseMap map;
    map.parts = static_cast<uint32_t>(parts.size());
    if (realSize) map.realSize = *realSize;
    uint64_t end = 0;  // where the last part kept ends in the real file
    for (uint32_t number = 1; number <= parts.size(); ++number) {
        const std::optional<SparsePart>& part = parts[number - 1];
        const char* reason = nullptr;
        if (!part) {
            reason = text::kSparsePartNotNumber;
        } else if (part->offset < end) {
            reason = text::kSparsePartNotAscending;
        } else if (realSize && (part->offset > *realSize || part->size > *realSize - part->offset)) {
            reason = text::kSparsePartPastRealSize;
        } else if (part->size > storedSize - map.storedSize) {
            reason = text::kSparsePartPastData;
        }
        if (reason != nullptr) {
            map.reason = Format(reason, number);
            break;
        }
        map.kept.push_back(*part);
        map.storedSize += part->size;
        end = part->offset + part->size;
    }
    if (!realSize) {
        if (map.reason.empty()) map.reason = text::kSparseRealSizeNotNumber;
        map.realSize = end;
    }
    map.sound = map.reason.empty();
    return map;
}

SparseMap ReadSparseMap(const TarHeader& header, std::string_view extensions, uint64_t storedSize) {
    const std::optional<int64_t> real = ReadNumber(header.bytes.data(), kSparseRealSize);
    std::optional<uint64_t> realSize;
    if (real && *real >= 0) realSize = static_cast<uint64_t>(*real);
    std::vector<std::optional<SparsePart>> parts;
    PartReader reader{header, extensions};
    while (const uint8_t* part = reader.Next()) {
        if (part[SparsePartSize(0).offset] == 0) break;
        const std::optional<int64_t> offset = ReadNumber(part, SparsePartOffset(0));
        const std::optional<int64_t> size = ReadNumber(part, SparsePartSize(0));
        if (offset && size && *offset >= 0 && *size >= 0) {
            parts.push_back(SparsePart{static_cast<uint64_t>(*offset), static_cast<uint64_t>(*size)});
        } else {
            parts.push_back(std::nullopt);
        }
    }
    SparseMap map = CheckSparseParts(parts, realSize, storedSize);
    // The map ended before the blocks did: GNU tar would read the blocks
    // left as data.
    if (map.sound && reader.block * kBlockSize < extensions.size()) {
        map.reason = text::kSparseBlocksAfterEnd;
        map.sound = false;
    }
    return map;
}

PaxSparse ReadPaxSparse(const PaxSparseRecords& records, std::string_view data, uint64_t memberSize) {
    PaxSparse result;
    if (!records.any) return result;
    result.present = true;
    std::vector<std::optional<SparsePart>> parts;
    // Numbers two by two, the first of each pair the offset.
    auto addParts = [&](const std::vector<std::optional<uint64_t>>& numbers) {
        for (size_t i = 0; i < numbers.size(); i += 2) {
            if (i + 1 < numbers.size() && numbers[i] && numbers[i + 1]) {
                parts.push_back(SparsePart{*numbers[i], *numbers[i + 1]});
            } else {
                parts.push_back(std::nullopt);
            }
        }
    };
    std::vector<std::optional<uint64_t>> numbers;
    if (records.major == "1" && records.minor == "0") {
        // The map leads the data: a count, then the offsets and sizes, one
        // number a line, padded to a whole block.
        size_t at = 0;
        auto line = [&]() -> std::optional<uint64_t> {
            const size_t newline = data.find('\n', at);
            if (newline == std::string_view::npos) return std::nullopt;
            const std::optional<uint64_t> value = PaxDecimal(data.substr(at, newline - at));
            at = newline + 1;
            return value;
        };
        const std::optional<uint64_t> count = line();
        // A count no map of the data read could hold is no count.
        if (count && *count <= data.size() / 4) {
            for (uint64_t i = 0; i < 2 * *count; ++i) {
                const std::optional<uint64_t> value = line();
                numbers.push_back(value);
                if (!value) break;
            }
            if (numbers.empty() || numbers.back()) {
                result.mapBytes = (at + kBlockSize - 1) / kBlockSize * kBlockSize;
            }
        } else {
            numbers.push_back(std::nullopt);
        }
        addParts(numbers);
    } else if (records.map) {
        std::string_view rest = *records.map;
        while (!rest.empty()) {
            const size_t comma = rest.find(',');
            numbers.push_back(PaxDecimal(rest.substr(0, comma)));
            rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
        }
        addParts(numbers);
    } else {
        for (const auto& [isOffset, value] : records.pairs) {
            // An offset without its size, or a size without its offset,
            // is a part that cannot be read.
            if (isOffset != (numbers.size() % 2 == 0)) numbers.push_back(std::nullopt);
            numbers.push_back(PaxDecimal(value));
        }
        addParts(numbers);
    }
    std::optional<uint64_t> realSize;
    if (records.realSize) realSize = PaxDecimal(*records.realSize);
    if (result.mapBytes > memberSize) {
        // A map longer than the member's data is none.
        result.mapBytes = 0;
        parts.assign(1, std::nullopt);
    }
    const uint64_t stored = memberSize - result.mapBytes;
    result.map = CheckSparseParts(parts, realSize, stored);
    return result;
}

std::string WriteSparseMap(TarHeader& header, const SparseMap& map) {
    std::vector<SparsePart> parts = map.kept;
    const uint64_t end = parts.empty() ? 0 : parts.back().offset + parts.back().size;
    if (end < map.realSize) parts.push_back({map.realSize, 0});
    uint8_t* block = header.bytes.data();
    std::memset(block + kSparseMapOffset, 0, kSparsePartsInHeader * kSparsePartWidth + 1);
    const size_t extensionParts = parts.size() > kSparsePartsInHeader ? parts.size() - kSparsePartsInHeader : 0;
    const size_t blocks = (extensionParts + kSparsePartsInExtension - 1) / kSparsePartsInExtension;
    std::string extensions(blocks * kBlockSize, '\0');
    for (size_t i = 0; i < parts.size(); ++i) {
        uint8_t* at = i < kSparsePartsInHeader
                          ? block + kSparseMapOffset + i * kSparsePartWidth
                          : reinterpret_cast<uint8_t*>(extensions.data()) +
                                (i - kSparsePartsInHeader) / kSparsePartsInExtension * kBlockSize +
                                (i - kSparsePartsInHeader) % kSparsePartsInExtension * kSparsePartWidth;
        WriteNumber(at, SparsePartOffset(0), parts[i].offset);
        WriteNumber(at, SparsePartSize(0), parts[i].size);
    }
    block[kSparseIsExtended] = blocks > 0 ? 1 : 0;
    for (size_t b = 0; b + 1 < blocks; ++b) extensions[b * kBlockSize + kSparseExtensionIsExtended] = 1;
    WriteNumber(block, kSparseRealSize, map.realSize);
    header.SetSize(map.storedSize);
    return extensions;
}

void MakeRegularFile(TarHeader& header) {
    uint8_t* block = header.bytes.data();
    std::memset(block + kSparseMapOffset, 0, kSparseRealSize.offset + kSparseRealSize.width - kSparseMapOffset);
    block[kTypeflag] = '0';
    header.UpdateChecksum();
}

}  // namespace qm::tar
