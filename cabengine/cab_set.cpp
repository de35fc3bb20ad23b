#include "cabengine/cab_set.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>

#include "cabengine/cab_model.h"
#include "cabengine/cab_records.h"
#include "cabengine/messages.h"
#include "platform/text_format.h"

namespace qm::cab {

namespace {

using namespace layout;

// At most this many parts are followed: a set's index is 16 bits.
constexpr size_t kMaxParts = 65535;

struct RawBlock {
    uint16_t uncompressedSize = 0;
    std::vector<uint8_t> data;
};

struct Part {
    std::string name;  // as found in the folder
    uint64_t length = 0;
    Cabinet cabinet;
    std::vector<std::vector<RawBlock>> blocks;  // of each folder, up to the first that fails its checks
};

struct JoinedFolder {
    uint16_t compression = 0;
    std::vector<RawBlock> blocks;
    bool ended = false;  // its data goes on in a part that is missing or damaged
};

std::string LowerCase(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// The name in lower case with its digits left out.
std::string WithoutDigits(const std::string& name) {
    std::string kept = LowerCase(name);
    std::erase_if(kept, [](char c) { return c >= '0' && c <= '9'; });
    return kept;
}

// A stored name may only name a file beside the source.
bool NameStaysInFolder(const std::string& name) {
    return !name.empty() && name.find('/') == std::string::npos && name.find('\\') == std::string::npos &&
           name.find("..") == std::string::npos;
}

// The folder's blocks as they stand, up to the first one whose header or
// checksum fails.
std::vector<RawBlock> ReadBlocks(CSource& source, const Folder& folder) {
    std::vector<RawBlock> blocks;
    uint64_t at = folder.dataStart;
    for (unsigned b = 0; b < folder.declaredBlocks && folder.dataStart != 0; ++b) {
        uint8_t head[kDataHeaderSize] = {};
        if (source.ReadAt(at, head, sizeof head) < sizeof head) break;
        const uint16_t compressed = Get16(head + kDataCompressedSize);
        at += kDataHeaderSize + folder.dataReserve;
        if (at + compressed > source.Length()) break;
        RawBlock block{.uncompressedSize = Get16(head + kDataUncompressedSize), .data = {}};
        block.data.resize(compressed);
        source.ReadAt(at, block.data.data(), compressed);
        const uint32_t stored = Get32(head + kDataChecksum);
        if (stored != 0 && stored != BlockChecksum(head, block.data.data(), compressed)) break;
        at += compressed;
        blocks.push_back(std::move(block));
    }
    return blocks;
}

// Reads the part's cabinet and blocks; false when its header cannot be used.
bool ReadPart(CSource& source, Part& part) {
    const LogFunction quiet = [](const std::string&) {};
    if (!ReadCabinet(source, 0, part.cabinet, quiet) || !part.cabinet.headerFound) return false;
    if (part.cabinet.previousName.empty() && part.cabinet.nextName.empty()) return false;
    part.length = source.Length();
    for (const Folder& folder : part.cabinet.folders) part.blocks.push_back(ReadBlocks(source, folder));
    return true;
}

class CSetJoin {
public:
    CSetJoin(platform::FileSystem& files, const std::string& sourcePath, const LogFunction& log)
        : files_(files), log_(log) {
        const size_t slash = sourcePath.rfind('/');
        folder_ = slash == std::string::npos ? "" : sourcePath.substr(0, slash + 1);
    }

    // The part the stored name gives, the neighbour of from; null when
    // missing or damaged (and then noted as missing).
    std::unique_ptr<Part> Find(const Cabinet& from, bool after) {
        const std::string& stored = after ? from.nextName : from.previousName;
        const int index = after ? from.index + 1 : from.index - 1;
        if (!NameStaysInFolder(stored)) {
            log_(Format(text::kSetNameRefused, stored.c_str()));
            Missing(index, stored);
            return nullptr;
        }
        std::string name = stored;
        CSource source(files_);
        if (!source.Open(folder_ + name)) {
            name = MatchIgnoringCase(stored);
            if (name.empty() || !source.Open(folder_ + name)) {
                Missing(index, stored);
                return nullptr;
            }
        }
        auto part = std::make_unique<Part>();
        part->name = name;
        if (!ReadPart(source, *part)) {
            Missing(index, stored);
            return nullptr;
        }
        return part;
    }

    // Past parts that are missing: the nearest cabinet of the same set in
    // the folder further on (or back) from `from`, not one of those taken.
    // One right after a single missing part must name that part as its
    // neighbour. Past more, nothing names what lies between; set IDs are
    // often left at a writer's default, so besides the set ID and index the
    // names the two sides give the parts next to the gap must be alike but
    // for their digits, as a set's names are ("Disk2.cab" and "Disk4.cab").
    std::unique_ptr<Part> FindBeyond(const Cabinet& from, bool after, const std::vector<std::unique_ptr<Part>>& taken) {
        const std::string lost = LowerCase(after ? from.nextName : from.previousName);
        std::unique_ptr<Part> nearest;
        auto gap = [&from](const Cabinet& cabinet) { return std::abs(int{cabinet.index} - int{from.index}); };
        for (const std::string& name : Names()) {
            if (name.size() < 4 || LowerCase(name.substr(name.size() - 4)) != ".cab" ||
                std::any_of(taken.begin(), taken.end(), [&name](const auto& p) { return p->name == name; }))
                continue;
            CSource source(files_);
            auto part = std::make_unique<Part>();
            part->name = name;
            if (!source.Open(folder_ + name) || !ReadPart(source, *part)) continue;
            const Cabinet& cabinet = part->cabinet;
            const bool beyond = after ? cabinet.index > from.index + 1 : cabinet.index + 1 < from.index;
            if (cabinet.setId != from.setId || !beyond || (nearest && gap(nearest->cabinet) <= gap(cabinet)) ||
                (gap(cabinet) == 2 && LowerCase(after ? cabinet.previousName : cabinet.nextName) != lost) ||
                (gap(cabinet) > 2 &&
                 WithoutDigits(after ? cabinet.previousName : cabinet.nextName) != WithoutDigits(lost)))
                continue;
            nearest = std::move(part);
        }
        if (nearest == nullptr) return nullptr;
        // The parts between: the one next to the part found is named by it,
        // those further in by nothing but their number.
        const Cabinet& found = nearest->cabinet;
        const int step = after ? 1 : -1;
        for (int index = from.index + 2 * step; index != found.index; index += step)
            Missing(index, index == found.index - step ? (after ? found.previousName : found.nextName)
                                                       : Format("part %d", index + 1));
        return nearest;
    }

    // The missing parts, in the set's order.
    std::vector<std::string> MissingNames() const {
        std::vector<std::string> names;
        for (const auto& [index, name] : missing_) names.push_back(name);
        return names;
    }

private:
    // The names in the source's folder (none when it cannot be listed).
    std::vector<std::string> Names() const {
        std::vector<std::string> names;
        if (!files_.ListFolder(folder_, names)) names.clear();
        return names;
    }

    // Both neighbours of a missing part name it.
    void Missing(int index, const std::string& name) { missing_.emplace(index, name); }

    // A file of the folder whose name is the stored one but for case.
    std::string MatchIgnoringCase(const std::string& stored) const {
        const std::string wanted = LowerCase(stored);
        for (const std::string& name : Names())
            if (LowerCase(name) == wanted) return name;
        return {};
    }

    platform::FileSystem& files_;
    const LogFunction& log_;
    std::string folder_;
    std::map<int, std::string> missing_;  // by index in the set
};

bool ContinuedFromPrevious(uint16_t folder) {
    return folder == kFolderContinuedFromPrev || folder == kFolderContinuedPrevAndNext;
}
bool ContinuedToNext(uint16_t folder) {
    return folder == kFolderContinuedToNext || folder == kFolderContinuedPrevAndNext;
}

// The folders and files of the parts, in the set's order, as one cabinet.
std::vector<uint8_t> Join(const std::vector<std::unique_ptr<Part>>& parts, uint16_t setId) {
    std::vector<JoinedFolder> folders;
    std::vector<FileRecord> files;
    bool carry = false;  // the last folder goes on in this part
    const Part* previous = nullptr;
    for (const auto& part : parts) {
        const Cabinet& cabinet = part->cabinet;
        // Past a missing part, nothing goes on from the part before.
        if (previous != nullptr && previous->cabinet.index + 1 != cabinet.index) carry = false;
        previous = part.get();
        const bool continuesIn = std::any_of(cabinet.files.begin(), cabinet.files.end(),
                                             [](const FileRecord& f) { return ContinuedFromPrevious(f.folder); });
        const size_t base = folders.size() - (carry && continuesIn ? 1 : 0);
        for (size_t i = 0; i < cabinet.folders.size(); ++i) {
            std::vector<RawBlock> blocks = part->blocks[i];
            if (i == 0 && continuesIn && carry) {
                // The last block of the part before and the first of this
                // one are the halves of one block: its data is theirs run
                // together, its size the second half's.
                JoinedFolder& joined = folders.back();
                if (joined.ended || joined.blocks.empty() || blocks.empty()) {
                    joined.ended = true;
                    continue;
                }
                joined.blocks.back().data.insert(joined.blocks.back().data.end(), blocks.front().data.begin(),
                                                 blocks.front().data.end());
                joined.blocks.back().uncompressedSize = blocks.front().uncompressedSize;
                joined.blocks.insert(joined.blocks.end(), std::make_move_iterator(blocks.begin() + 1),
                                     std::make_move_iterator(blocks.end()));
                joined.ended = part->blocks[i].size() < cabinet.folders[i].declaredBlocks;
                continue;
            }
            JoinedFolder folder{.compression = cabinet.folders[i].compression, .blocks = std::move(blocks)};
            folder.ended = folder.blocks.size() < cabinet.folders[i].declaredBlocks;
            // A folder continued from a part not joined starts with the
            // second half of a block: nothing of it decodes.
            if (i == 0 && continuesIn) {
                folder.blocks.clear();
                folder.ended = true;
            }
            folders.push_back(std::move(folder));
        }
        for (FileRecord file : cabinet.files) {
            // A file continued from the part before has its record there
            // too. When that part is missing, this record is all that names
            // a file that starts in it: it goes with the folder continued
            // from it, whose data lies in the missing part, and is lost;
            // unless it starts further back, in a part joined.
            if (ContinuedFromPrevious(file.folder) &&
                (carry || std::any_of(files.begin(), files.end(), [&file](const FileRecord& f) {
                     return f.name == file.name && f.size == file.size && f.folderOffset == file.folderOffset;
                 })))
                continue;
            const size_t index = ContinuedFromPrevious(file.folder) ? 0
                                 : ContinuedToNext(file.folder)     ? cabinet.folders.size() - 1
                                                                    : file.folder;
            if (index >= cabinet.folders.size()) continue;
            file.folder = static_cast<uint16_t>(base + index);
            files.push_back(std::move(file));
        }
        carry = std::any_of(cabinet.files.begin(), cabinet.files.end(),
                            [](const FileRecord& f) { return ContinuedToNext(f.folder); });
    }
    // A block cut at the end of the last part joined has no second half.
    for (JoinedFolder& folder : folders)
        if (!folder.blocks.empty() && folder.blocks.back().uncompressedSize == 0) {
            folder.blocks.pop_back();
            folder.ended = true;
        }

    std::vector<uint8_t> image(kHeaderSize + folders.size() * kFolderSize);
    const size_t filesAt = image.size();
    for (const FileRecord& file : files) {
        uint8_t record[kFileName] = {};
        Put32(record + kFileSize, file.size);
        Put32(record + kFileFolderOffset, file.folderOffset);
        Put16(record + kFileFolder, file.folder);
        Put16(record + kFileDate, file.date);
        Put16(record + kFileTime, file.time);
        Put16(record + kFileAttributes, file.attributes);
        image.insert(image.end(), record, record + sizeof record);
        image.insert(image.end(), file.name.begin(), file.name.end());
        image.push_back(0);
    }
    for (size_t f = 0; f < folders.size(); ++f) {
        uint8_t* record = image.data() + kHeaderSize + f * kFolderSize;
        Put32(record + kFolderDataOffset, static_cast<uint32_t>(image.size()));
        Put16(record + kFolderBlockCount, static_cast<uint16_t>(folders[f].blocks.size()));
        Put16(record + kFolderCompression, folders[f].compression);
        for (const RawBlock& block : folders[f].blocks) {
            uint8_t head[kDataHeaderSize] = {};
            Put16(head + kDataCompressedSize, static_cast<uint16_t>(block.data.size()));
            Put16(head + kDataUncompressedSize, block.uncompressedSize);
            Put32(head + kDataChecksum, BlockChecksum(head, block.data.data(), block.data.size()));
            image.insert(image.end(), head, head + sizeof head);
            image.insert(image.end(), block.data.begin(), block.data.end());
        }
    }
    uint8_t* h = image.data();
    std::copy_n("MSCF", 4, h + kHeaderSignature);
    Put32(h + kHeaderCabinetSize, static_cast<uint32_t>(image.size()));
    Put32(h + kHeaderFilesOffset, static_cast<uint32_t>(filesAt));
    h[kHeaderVersionMinor] = 3;
    h[kHeaderVersionMajor] = 1;
    Put16(h + kHeaderFolderCount, static_cast<uint16_t>(folders.size()));
    Put16(h + kHeaderFileCount, static_cast<uint16_t>(files.size()));
    Put16(h + kHeaderSetId, setId);
    return image;
}

std::string JoinNames(const std::vector<std::string>& names) {
    std::string line;
    for (const std::string& name : names) line += (line.empty() ? "" : ", ") + name;
    return line.empty() ? "none" : line;
}

}  // namespace

std::vector<uint8_t> JoinCabinetSet(CSource& source, const std::string& sourcePath, const LogFunction& log) {
    // Most sources are no part of a set: a look at the header's flags
    // tells, before anything else is read.
    uint8_t head[kHeaderSize] = {};
    if (source.ReadAt(0, head, sizeof head) < sizeof head || std::memcmp(head, "MSCF", 4) != 0 ||
        (Get16(head + kHeaderFlags) & (kFlagPrevCabinet | kFlagNextCabinet)) == 0)
        return {};
    auto first = std::make_unique<Part>();
    const size_t slash = sourcePath.rfind('/');
    first->name = slash == std::string::npos ? sourcePath : sourcePath.substr(slash + 1);
    if (!ReadPart(source, *first)) return {};
    const uint16_t setId = first->cabinet.setId;
    CSetJoin finder(source.Files(), sourcePath, log);
    std::vector<std::unique_ptr<Part>> parts;
    parts.push_back(std::move(first));
    // A name that leads back to a part taken already ends the walk, and so
    // does a part the joined cabinet could not number or hold.
    size_t folders = parts.front()->cabinet.folders.size(), files = parts.front()->cabinet.files.size();
    uint64_t bytes = parts.front()->length;
    auto taken = [&](const std::unique_ptr<Part>& part) {
        if (folders + part->cabinet.folders.size() >= kFolderContinuedFromPrev ||
            files + part->cabinet.files.size() > UINT16_MAX || bytes + part->length > UINT32_MAX / 2 ||
            std::any_of(parts.begin(), parts.end(), [&part](const auto& p) { return p->name == part->name; }))
            return true;
        folders += part->cabinet.folders.size();
        files += part->cabinet.files.size();
        bytes += part->length;
        return false;
    };
    // Back to the first part that can be reached, then on to the last.
    while (parts.size() < kMaxParts && !parts.front()->cabinet.previousName.empty()) {
        auto part = finder.Find(parts.front()->cabinet, false);
        if (part == nullptr) part = finder.FindBeyond(parts.front()->cabinet, false, parts);
        if (part == nullptr || taken(part)) break;
        parts.insert(parts.begin(), std::move(part));
    }
    while (parts.size() < kMaxParts && !parts.back()->cabinet.nextName.empty()) {
        auto part = finder.Find(parts.back()->cabinet, true);
        if (part == nullptr) part = finder.FindBeyond(parts.back()->cabinet, true, parts);
        if (part == nullptr || taken(part)) break;
        parts.push_back(std::move(part));
    }
    // No part found beside it: the cabinet is repaired on its own, as any.
    if (parts.size() == 1) return {};
    std::vector<std::string> used;
    for (const auto& part : parts) used.push_back(part->name);
    log(Format(text::kSetParts, JoinNames(used).c_str(), JoinNames(finder.MissingNames()).c_str()));
    return Join(parts, setId);
}

}  // namespace qm::cab
