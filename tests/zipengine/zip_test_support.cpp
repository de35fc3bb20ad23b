/*
 * Builds small ZIP archives from entry descriptions, runs the repair engine on them and reads the
 * result back for the tests. RecordOf turns each RawEntry into the record from which a lone local
 * header or a whole archive is made, so both carry the same values. The engine runs either on
 * paths or over streams opened on a given file system, with its log and report going to the
 * RecordingHost. A rebuilt archive is then checked by a small parser, which works on bytes in
 * memory, or by running unzip and 7zz on the file.
 */
#include "tests/zipengine/zip_test_support.h"

#include <memory>

#include "tests/support/test_support.h"
#include "tests/support/zip_builder.h"
#include "zipengine/zip_layout.h"

namespace qm::test {

using namespace qm::zip;

namespace {
// The shared record of e: the central header always gives the stored
// bytes' size, the local header the size the entry asks for.
ZipRecord RecordOf(const RawEntry& e) {
    ZipRecord r;
    r.name = e.name;
    r.stored = e.data;
    r.flags = e.flags;
    r.method = e.method;
    // Zero doubles as "not given". It is worked out for method 0 only: a ZIP CRC covers the
    // uncompressed bytes, and for other methods data holds the compressed ones, so zero stays in
    // the record.
    r.crc = e.crc ? e.crc : (e.method == 0 ? Crc32Of(e.data) : 0);
    r.compressedSize = static_cast<uint32_t>(e.data.size());
    // Only a negative value means "not given". With 5 data bytes, -1 gives 5, while 0 is written
    // as a real 0.
    r.uncompressedSize =
        static_cast<uint32_t>(e.uncompressedSize >= 0 ? e.uncompressedSize : static_cast<int64_t>(e.data.size()));
    if (e.compressedSize >= 0) r.localCompressedSize = static_cast<uint32_t>(e.compressedSize);
    r.localExtra = e.extra;
    return r;
}
}  // namespace

std::vector<uint8_t> LocalRecord(const RawEntry& e) { return ZipLocalRecord(RecordOf(e)); }

std::vector<uint8_t> BuildArchive(const std::vector<RawEntry>& entries) {
    std::vector<ZipRecord> records;
    for (const auto& e : entries) records.push_back(RecordOf(e));
    return ZipArchive(records);
}

zip::RepairOptions PlainSetting() {
    // Fields not set here keep the defaults of RepairOptions, among them BufSize, which RepairOver
    // passes to the source stream.
    zip::RepairOptions s;
    s.CrossRef = false;
    s.FixCRC = false;
    s.ScanBackward = false;
    s.RepairGap = false;
    return s;
}

bool Repair(const std::string& src, const std::string& dst, RecordingHost& host, const zip::RepairOptions& setting,
            bool withReport) {
    return zip::RepairZipFile(src, dst, withReport, setting, host);
}

bool RepairOver(platform::FileSystem& files, const std::string& src, const std::string& dst, RecordingHost& host,
                const zip::RepairOptions& setting, bool withReport) {
    // Ownership of both streams passes to the engine with the call, so neither can be used here
    // afterwards.
    auto source = std::make_unique<zip::TFileBufferedStream64>(src, setting.BufSize,
                                                               zip::kModeRead | zip::kShareDenyWrite, files);
    auto output = std::make_unique<zip::TBufferedOutputStream64>(dst, files);
    return zip::RepairZipStreams(std::move(source), std::move(output), withReport, setting, host);
}

// The first text is matched as a prefix, the second as the whole line. A run that logs no entry
// starts at the central directory line; the result is empty when neither was logged.
std::vector<std::string> EntryLog(const RecordingHost& host) {
    for (size_t i = 0; i < host.log.size(); ++i)
        if (host.log[i].rfind("Start processing file", 0) == 0 ||
            host.log[i] == "Write central directory structure ...")
            return std::vector<std::string>(host.log.begin() + static_cast<long>(i), host.log.end());
    return {};
}

// On a failed check the records read so far are returned with ok still false, so test ok before
// relying on them. The end record is looked for only in the last bytes, which means an archive
// without a comment.
ParsedArchive ParseEndAndCentral(const std::vector<uint8_t>& zip) {
    ParsedArchive a;
    if (zip.size() < eocd::kSize) return a;
    const uint8_t* end = zip.data() + zip.size() - eocd::kSize;
    if (GetU32(end) != kEndOfCentralSig) return a;
    a.entries = GetU16(end + eocd::kEntriesTotal);
    a.centralSize = GetU32(end + eocd::kCentralSize);
    a.centralOffset = GetU32(end + eocd::kCentralOffset);
    size_t p = a.centralOffset;
    // A ZIP64 end record, found through its locator in front of the end
    // record, holds the values the end record marks.
    const size_t locatorAt = zip.size() - eocd::kSize - zip64locator::kSize;
    // The size test has to come first: for a 22-byte archive the subtraction above wraps around,
    // and locatorAt must not be used as an index.
    if (zip.size() >= eocd::kSize + zip64locator::kSize && GetU32(&zip[locatorAt]) == kZip64LocatorSig) {
        const uint64_t at = GetU64(&zip[locatorAt + zip64locator::kEndOffset]);
        if (at + zip64end::kSize > locatorAt || GetU32(&zip[at]) != kZip64EndSig) return a;
        // Only the walk's start and the count are replaced; centralSize and centralOffset keep
        // what the plain end record states, markers included.
        p = static_cast<size_t>(GetU64(&zip[at + zip64end::kCentralOffset]));
        a.entries = static_cast<uint16_t>(GetU64(&zip[at + zip64end::kEntriesTotal]));
    }
    for (int i = 0; i < a.entries; ++i) {
        if (p + 46 > zip.size() || GetU32(&zip[p]) != kCentralHeaderSig) return a;
        // The central:: offsets count from behind the 4-byte signature, while 46 is the fixed
        // header with it.
        const uint8_t* f = &zip[p + 4];
        CentralRecord r;
        r.flags = GetU16(f + central::kFlags);
        r.method = GetU16(f + central::kMethod);
        r.crc = GetU32(f + central::kCrc32);
        // Sizes and offset are the raw 32-bit fields. A ZIP64 marker is not resolved; the wide
        // values remain in extra.
        r.compressedSize = GetU32(f + central::kCompressedSize);
        r.uncompressedSize = GetU32(f + central::kUncompressedSize);
        r.internalAttributes = GetU16(f + central::kInternalAttributes);
        r.localOffset = GetU32(f + central::kLocalHeaderOffset);
        uint16_t n = GetU16(f + central::kNameLength), x = GetU16(f + central::kExtraLength),
                 c = GetU16(f + central::kCommentLength);
        // The three lengths are checked together before anything variable is copied.
        if (p + 46 + n + x + c > zip.size()) return a;
        r.versionMadeBy = GetU16(f + central::kVersionMadeBy);
        r.versionNeeded = GetU16(f + central::kVersionNeeded);
        r.modTime = GetU16(f + central::kModTime);
        r.modDate = GetU16(f + central::kModDate);
        r.externalAttributes = GetU32(f + central::kExternalAttributes);
        r.name.assign(reinterpret_cast<const char*>(&zip[p + 46]), n);
        r.extra.assign(zip.begin() + static_cast<long>(p + 46 + n), zip.begin() + static_cast<long>(p + 46 + n + x));
        r.comment.assign(zip.begin() + static_cast<long>(p + 46 + n + x),
                         zip.begin() + static_cast<long>(p + 46 + n + x + c));
        a.records.push_back(r);
        // Records must follow each other without a gap: a 5-byte name with no extra field or
        // comment moves p by 51.
        p += 46 + n + x + c;
    }
    a.ok = true;
    return a;
}

bool UnzipTestPasses(const std::string& zip, std::string* output) {
    auto r = RunCommand({"unzip", "-tqq", zip}, "", 120);
    if (output) *output = r.output;
    // Info-ZIP's status 1, a mere warning, counts as a failure too.
    return r.status == 0;
}

bool SevenZipTestPasses(const std::string& zip, std::string* output) {
    // A password given up front keeps 7zz from stopping to ask for one.
    auto r = RunCommand({"7zz", "t", "-bd", "-p-", zip}, "", 120);
    if (output) *output = r.output;
    return r.status == 0 && r.output.find("Everything is Ok") != std::string::npos;
}

bool UnzipExtract(const std::string& zip, const std::string& folder) {
    // Existing files are overwritten by -o without a prompt.
    return RunCommand({"unzip", "-qq", "-o", zip, "-d", folder}, "", 120).status == 0;
}

bool ZipCreate(const std::string& folder, const std::vector<std::string>& args) {
    std::vector<std::string> argv{"zip", "-q"};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunCommand(argv, folder, 120).status == 0;
}

}  // namespace qm::test
