#include "tests/zipengine/zip_test_support.h"

#include <zlib.h>

#include "tests/support/test_support.h"
#include "zipengine/zip_layout.h"

namespace qm::test {

using namespace qm::zip;

namespace {
void Append(std::vector<uint8_t>& out, const void* p, size_t n) {
    auto* b = static_cast<const uint8_t*>(p);
    out.insert(out.end(), b, b + n);
}
void U16(std::vector<uint8_t>& out, uint16_t v) {
    uint8_t b[2];
    PutU16(b, v);
    Append(out, b, 2);
}
void U32(std::vector<uint8_t>& out, uint32_t v) {
    uint8_t b[4];
    PutU32(b, v);
    Append(out, b, 4);
}
uint32_t CrcOf(const RawEntry& e) { return e.crc ? e.crc : (e.method == 0 ? Crc32Of(e.data) : 0); }
}  // namespace

std::vector<uint8_t> LocalRecord(const RawEntry& e) {
    std::vector<uint8_t> out;
    U32(out, kLocalHeaderSig);
    U16(out, 20);
    U16(out, e.flags);
    U16(out, e.method);
    U16(out, 0x6000);
    U16(out, 0x5A21);
    U32(out, CrcOf(e));
    U32(out, static_cast<uint32_t>(e.compressedSize >= 0 ? e.compressedSize : static_cast<int64_t>(e.data.size())));
    U32(out, static_cast<uint32_t>(e.uncompressedSize >= 0 ? e.uncompressedSize : static_cast<int64_t>(e.data.size())));
    U16(out, static_cast<uint16_t>(e.name.size()));
    U16(out, static_cast<uint16_t>(e.extra.size()));
    Append(out, e.name.data(), e.name.size());
    Append(out, e.extra.data(), e.extra.size());
    Append(out, e.data.data(), e.data.size());
    return out;
}

std::vector<uint8_t> BuildArchive(const std::vector<RawEntry>& entries) {
    std::vector<uint8_t> out;
    std::vector<uint32_t> offsets;
    for (const auto& e : entries) {
        offsets.push_back(static_cast<uint32_t>(out.size()));
        auto rec = LocalRecord(e);
        out.insert(out.end(), rec.begin(), rec.end());
    }
    uint32_t cdStart = static_cast<uint32_t>(out.size());
    for (size_t i = 0; i < entries.size(); ++i) {
        const auto& e = entries[i];
        U32(out, kCentralHeaderSig);
        U16(out, 20);
        U16(out, 20);
        U16(out, e.flags);
        U16(out, e.method);
        U16(out, 0x6000);
        U16(out, 0x5A21);
        U32(out, CrcOf(e));
        U32(out, static_cast<uint32_t>(e.data.size()));
        U32(out,
            static_cast<uint32_t>(e.uncompressedSize >= 0 ? e.uncompressedSize : static_cast<int64_t>(e.data.size())));
        U16(out, static_cast<uint16_t>(e.name.size()));
        U16(out, 0);
        U16(out, 0);
        U16(out, 0);
        U16(out, 0);
        U32(out, 0);
        U32(out, offsets[i]);
        Append(out, e.name.data(), e.name.size());
    }
    uint32_t cdSize = static_cast<uint32_t>(out.size()) - cdStart;
    U32(out, kEndOfCentralSig);
    U16(out, 0);
    U16(out, 0);
    U16(out, static_cast<uint16_t>(entries.size()));
    U16(out, static_cast<uint16_t>(entries.size()));
    U32(out, cdSize);
    U32(out, cdStart);
    U16(out, 0);
    return out;
}

TSetting PlainSetting() {
    TSetting s;
    s.CrossRef = false;
    s.FixCRC = false;
    s.ScanBackward = false;
    s.RepairGap = false;
    return s;
}

bool Repair(const std::string& src, const std::string& dst, RecordingHost& host, const TSetting& setting,
            std::vector<std::string>* report) {
    return zip::RepairZipFile(
        src, dst, report, [&host](uint8_t v, uint8_t c) { host.ReportProgress(v, c); }, setting, host);
}

std::vector<std::string> EntryLog(const RecordingHost& host) {
    for (size_t i = 0; i < host.log.size(); ++i)
        if (host.log[i].rfind("Start processing file", 0) == 0 ||
            host.log[i] == "Write central directory structure ...")
            return std::vector<std::string>(host.log.begin() + static_cast<long>(i), host.log.end());
    return {};
}

ParsedArchive ParseEndAndCentral(const std::vector<uint8_t>& zip) {
    ParsedArchive a;
    if (zip.size() < eocd::kSize) return a;
    const uint8_t* end = zip.data() + zip.size() - eocd::kSize;
    if (GetU32(end) != kEndOfCentralSig) return a;
    a.entries = GetU16(end + eocd::kEntriesTotal);
    a.centralSize = GetU32(end + eocd::kCentralSize);
    a.centralOffset = GetU32(end + eocd::kCentralOffset);
    size_t p = a.centralOffset;
    for (int i = 0; i < a.entries; ++i) {
        if (p + 46 > zip.size() || GetU32(&zip[p]) != kCentralHeaderSig) return a;
        const uint8_t* f = &zip[p + 4];
        CentralRecord r;
        r.flags = GetU16(f + central::kFlags);
        r.method = GetU16(f + central::kMethod);
        r.crc = GetU32(f + central::kCrc32);
        r.compressedSize = GetU32(f + central::kCompressedSize);
        r.uncompressedSize = GetU32(f + central::kUncompressedSize);
        r.internalAttributes = GetU16(f + central::kInternalAttributes);
        r.localOffset = GetU32(f + central::kLocalHeaderOffset);
        uint16_t n = GetU16(f + central::kNameLength), x = GetU16(f + central::kExtraLength),
                 c = GetU16(f + central::kCommentLength);
        r.name.assign(reinterpret_cast<const char*>(&zip[p + 46]), n);
        a.records.push_back(r);
        p += 46 + n + x + c;
    }
    a.ok = true;
    return a;
}

bool UnzipTestPasses(const std::string& zip, std::string* output) {
    auto r = RunCommand({"unzip", "-tqq", zip}, "", 120);
    if (output) *output = r.output;
    return r.status == 0;
}

bool SevenZipTestPasses(const std::string& zip, std::string* output) {
    auto r = RunCommand({"7zz", "t", "-bd", "-p-", zip}, "", 120);
    if (output) *output = r.output;
    return r.status == 0 && r.output.find("Everything is Ok") != std::string::npos;
}

bool UnzipExtract(const std::string& zip, const std::string& folder) {
    return RunCommand({"unzip", "-qq", "-o", zip, "-d", folder}, "", 120).status == 0;
}

bool ZipCreate(const std::string& folder, const std::vector<std::string>& args) {
    std::vector<std::string> argv{"zip", "-q"};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunCommand(argv, folder, 120).status == 0;
}

}  // namespace qm::test
