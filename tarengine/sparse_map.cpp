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

// Where each part of the map lies: in the header block, then in each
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

SparseMap ReadSparseMap(const TarHeader& header, std::string_view extensions, uint64_t storedSize) {
    SparseMap map;
    const std::optional<int64_t> real = ReadNumber(header.bytes.data(), kSparseRealSize);
    const bool realKnown = real && *real >= 0;
    if (realKnown) map.realSize = static_cast<uint64_t>(*real);
    PartReader reader{header, extensions};
    uint64_t end = 0;  // where the last part kept ends in the real file
    while (const uint8_t* part = reader.Next()) {
        if (part[SparsePartSize(0).offset] == 0) break;
        ++map.parts;
        if (!map.reason.empty()) continue;
        const std::optional<int64_t> offset = ReadNumber(part, SparsePartOffset(0));
        const std::optional<int64_t> size = ReadNumber(part, SparsePartSize(0));
        const char* reason = nullptr;
        if (!offset || !size || *offset < 0 || *size < 0) {
            reason = text::kSparsePartNotNumber;
        } else {
            const uint64_t o = static_cast<uint64_t>(*offset), n = static_cast<uint64_t>(*size);
            if (o < end) {
                reason = text::kSparsePartNotAscending;
            } else if (realKnown && (o > map.realSize || n > map.realSize - o)) {
                reason = text::kSparsePartPastRealSize;
            } else if (n > storedSize - map.storedSize) {
                reason = text::kSparsePartPastData;
            } else {
                map.kept.push_back({o, n});
                map.storedSize += n;
                end = o + n;
            }
        }
        if (reason != nullptr) map.reason = Format(reason, map.parts);
    }
    // The map ended, or a part could not be true, before the blocks did:
    // GNU tar would read the blocks left as data.
    const size_t blocksRead = reader.block;
    if (map.reason.empty() && blocksRead * kBlockSize < extensions.size()) map.reason = text::kSparseBlocksAfterEnd;
    if (!realKnown) {
        if (map.reason.empty()) map.reason = text::kSparseRealSizeNotNumber;
        map.realSize = end;
    }
    map.sound = map.reason.empty();
    return map;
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
