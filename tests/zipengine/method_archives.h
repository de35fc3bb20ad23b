// Archives whose entries use the compression methods beyond Deflate, made
// at test time: by 7-Zip (BZip2, LZMA, Deflate64, PPMd), by Python's
// zipfile (BZip2, LZMA), and by our own builder with libzstd and liblzma
// (a Zstandard entry, an XZ entry, an LZMA entry without end marker).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace qm::test {

// The files every archive holds, by name (a folder's name ends in "/").
struct SourceFile {
    std::string name;
    std::vector<uint8_t> data;
};
std::vector<SourceFile> MethodSourceFiles();

struct MethodArchive {
    std::string label;    // who made it with which method: "7zz BZip2"
    uint16_t method = 0;  // of its file entries
    bool decoded = true;  // whether we decode the method
    std::vector<uint8_t> zip;
};

// Makers, each writing into work (a scratch folder).
enum class MethodMaker {
    SevenZipBzip2,
    SevenZipLzma,
    SevenZipDeflate64,
    SevenZipPpmd,
    PythonBzip2,
    PythonLzma,
    OwnZstd,
    OwnXz,
    OwnLzmaNoEnd
};
inline constexpr MethodMaker kAllMethodMakers[] = {
    MethodMaker::SevenZipBzip2, MethodMaker::SevenZipLzma, MethodMaker::SevenZipDeflate64,
    MethodMaker::SevenZipPpmd,  MethodMaker::PythonBzip2,  MethodMaker::PythonLzma,
    MethodMaker::OwnZstd,       MethodMaker::OwnXz,        MethodMaker::OwnLzmaNoEnd};
// The same without the methods we do not decode (PPMd).
inline constexpr MethodMaker kDecodedMethodMakers[] = {
    MethodMaker::SevenZipBzip2, MethodMaker::SevenZipLzma, MethodMaker::SevenZipDeflate64,
    MethodMaker::PythonBzip2,   MethodMaker::PythonLzma,   MethodMaker::OwnZstd,
    MethodMaker::OwnXz,         MethodMaker::OwnLzmaNoEnd};
std::string MakerLabel(MethodMaker maker);
// Whether the tools the maker needs are there.
bool MakerAvailable(MethodMaker maker);
// The archive; throws std::runtime_error when the maker fails.
MethodArchive MakeMethodArchive(MethodMaker maker, const TempDir& work);

// Compressed forms for the own builder (and the decoder tests).
std::vector<uint8_t> ZstdCompress(const std::vector<uint8_t>& data);
std::vector<uint8_t> XzCompress(const std::vector<uint8_t>& data);
// The ZIP form of LZMA (version, properties size, properties, data), with
// or without end marker.
std::vector<uint8_t> ZipLzmaCompress(const std::vector<uint8_t>& data, bool endMarker);

// Runs a peer as RunCommand does, with files it writes limited to 256 MiB.
CommandResult RunLimited(const std::vector<std::string>& argv, const std::string& cwd = "", int timeoutSeconds = 120);

}  // namespace qm::test
