/*
 * Builds ZIP archives that hold the same few source files under different compression methods, for
 * tests to repair, damage and compare. MakeMethodArchive takes one of three routes by maker: 7-Zip
 * or Python run on files written below work/in, or records built in memory and compressed here
 * with libzstd or liblzma. Each route draws its contents from MethodSourceFiles, so extracted
 * bytes can be checked against a fresh call. A failing tool or encoder throws std::runtime_error,
 * which is why callers ask MakerAvailable first.
 */
#include "tests/zipengine/method_archives.h"

#include <lzma.h>
#include <sys/stat.h>
#include <zstd.h>

#include <stdexcept>

#include "tests/support/zip_builder.h"

namespace qm::test {

namespace {

constexpr uint16_t kMethodLzma = 14;
constexpr uint16_t kMethodZstd = 93;
constexpr uint16_t kMethodXz = 95;
constexpr uint16_t kFlagLzmaEndMarker = 2;

std::vector<uint8_t> TextBytes(size_t lines, uint32_t seed) {
    const std::string t = TextLines(lines, seed);
    return {t.begin(), t.end()};
}

// A second archive made in the same work folder finds both directories there already; mkdir's
// result is ignored, so that is no error.
void WriteSources(const TempDir& work) {
    ::mkdir((work / "in").c_str(), 0755);
    ::mkdir((work / "in/sub").c_str(), 0755);
    for (const SourceFile& f : MethodSourceFiles())
        if (f.name.back() != '/') WriteBytes(work / ("in/" + f.name), f.data);
}

// 7zz runs inside work/in so that entries get bare relative names such as text.txt; naming sub
// brings in sub/small.txt as well. The method is part of the output name because "a" adds to an
// archive that already exists.
std::vector<uint8_t> SevenZip(const TempDir& work, const std::string& method) {
    WriteSources(work);
    const std::string out = work / ("7z-" + method + ".zip");
    CommandResult r = RunLimited(
        {"7zz", "a", "-tzip", "-mm=" + method, "-bd", out, "text.txt", "random.bin", "twice.bin", "sub"}, work / "in");
    if (r.status != 0) throw std::runtime_error("7zz failed: " + r.output);
    return ReadBytes(out);
}

// The method is pasted in as an attribute name, so "ZIP_LZMA" becomes zipfile.ZIP_LZMA. With -c,
// the first argument after the script is sys.argv[1], here the output path.
std::vector<uint8_t> PythonZip(const TempDir& work, const std::string& method) {
    WriteSources(work);
    const std::string out = work / ("py-" + method + ".zip");
    const std::string script =
        "import sys, zipfile\n"
        "with zipfile.ZipFile(sys.argv[1], 'w', zipfile." +
        method +
        ") as z:\n"
        "    for n in ['text.txt', 'random.bin', 'twice.bin', 'sub/', 'sub/small.txt']:\n"
        "        z.write(n)\n";
    CommandResult r = RunLimited({"python3", "-c", script, out}, work / "in");
    if (r.status != 0) throw std::runtime_error("python3 failed: " + r.output);
    return ReadBytes(out);
}

std::vector<uint8_t> OwnZip(uint16_t method, uint16_t flags,
                            std::vector<uint8_t> (*compress)(const std::vector<uint8_t>&)) {
    std::vector<ZipRecord> records;
    for (const SourceFile& f : MethodSourceFiles()) {
        ZipRecord r = MakeZipRecord(f.name, f.data, false);
        // The folder entry has no data and keeps the record as MakeZipRecord made it; running it
        // through compress would give a folder a non-empty stream.
        if (!f.data.empty()) {
            r.method = method;
            r.flags = flags;
            r.stored = compress(f.data);
            r.compressedSize = static_cast<uint32_t>(r.stored.size());
            r.versionNeeded = r.versionMadeBy = 63;
        }
        records.push_back(std::move(r));
    }
    return ZipArchive(records);
}

// Fixes the second argument so the function fits OwnZip's one-argument pointer. Its caller passes
// flags 0, since a set bit 1 would announce an end marker.
std::vector<uint8_t> LzmaWithoutEnd(const std::vector<uint8_t>& d) { return ZipLzmaCompress(d, false); }

}  // namespace

std::vector<SourceFile> MethodSourceFiles() {
    // Fixed seeds make every call return the same bytes, which both the archive makers and the
    // comparisons rely on. The 40000-byte block exceeds Deflate's 32768-byte window but fits in
    // Deflate64's 65536.
    std::vector<uint8_t> random = RandomBytes(40000, 7);
    // Repeats 40000 bytes back: Deflate64's distance codes 30 and 31.
    std::vector<uint8_t> twice = random;
    twice.insert(twice.end(), random.begin(), random.end());
    twice.insert(twice.end(), 70000, 'z');  // a run longer than Deflate's 258
    return {{"text.txt", TextBytes(5000, 3)},
            {"random.bin", RandomBytes(30000, 11)},
            {"twice.bin", twice},
            {"sub/", {}},
            {"sub/small.txt", TextBytes(3, 5)}};
}

// The tests also use these labels as GoogleTest parameter names, so they must be unique and hold
// only letters, digits and underscores.
std::string MakerLabel(MethodMaker maker) {
    switch (maker) {
        case MethodMaker::SevenZipBzip2: return "SevenZipBzip2";
        case MethodMaker::SevenZipLzma: return "SevenZipLzma";
        case MethodMaker::SevenZipDeflate64: return "SevenZipDeflate64";
        case MethodMaker::SevenZipPpmd: return "SevenZipPpmd";
        case MethodMaker::PythonBzip2: return "PythonBzip2";
        case MethodMaker::PythonLzma: return "PythonLzma";
        case MethodMaker::OwnZstd: return "OwnZstd";
        case MethodMaker::OwnXz: return "OwnXz";
        case MethodMaker::OwnLzmaNoEnd: return "OwnLzmaNoEnd";
    }
    return "?";
}

bool MakerAvailable(MethodMaker maker) {
    switch (maker) {
        case MethodMaker::SevenZipBzip2:
        case MethodMaker::SevenZipLzma:
        case MethodMaker::SevenZipDeflate64:
        case MethodMaker::SevenZipPpmd: return HaveProgram("7zz");
        case MethodMaker::PythonBzip2:
        case MethodMaker::PythonLzma: return HaveProgram("python3");
        // The remaining makers use linked libraries and need no program; a new maker that runs one
        // needs its own case.
        default: return true;
    }
}

MethodArchive MakeMethodArchive(MethodMaker maker, const TempDir& work) {
    MethodArchive a;
    a.label = MakerLabel(maker);
    switch (maker) {
        case MethodMaker::SevenZipBzip2:
            a.method = 12;
            a.zip = SevenZip(work, "BZip2");
            break;
        case MethodMaker::SevenZipLzma:
            a.method = kMethodLzma;
            a.zip = SevenZip(work, "LZMA");
            break;
        case MethodMaker::SevenZipDeflate64:
            a.method = 9;
            a.zip = SevenZip(work, "Deflate64");
            break;
        case MethodMaker::SevenZipPpmd:
            a.method = 98;
            // Tells the tests to expect a byte-for-byte copy reported as not verified.
            a.decoded = false;
            a.zip = SevenZip(work, "PPMd");
            break;
        case MethodMaker::PythonBzip2:
            a.method = 12;
            a.zip = PythonZip(work, "ZIP_BZIP2");
            break;
        case MethodMaker::PythonLzma:
            a.method = kMethodLzma;
            a.zip = PythonZip(work, "ZIP_LZMA");
            break;
        case MethodMaker::OwnZstd:
            a.method = kMethodZstd;
            a.zip = OwnZip(kMethodZstd, 0, ZstdCompress);
            break;
        case MethodMaker::OwnXz:
            a.method = kMethodXz;
            a.zip = OwnZip(kMethodXz, 0, XzCompress);
            break;
        case MethodMaker::OwnLzmaNoEnd:
            a.method = kMethodLzma;
            a.zip = OwnZip(kMethodLzma, 0, LzmaWithoutEnd);
            break;
    }
    return a;
}

std::vector<uint8_t> ZstdCompress(const std::vector<uint8_t>& data) {
    ZSTD_CCtx* cctx = ZSTD_createCCtx();
    ZSTD_CCtx_setParameter(cctx, ZSTD_c_compressionLevel, 3);
    ZSTD_CCtx_setParameter(cctx, ZSTD_c_checksumFlag, 1);
    std::vector<uint8_t> out(ZSTD_compressBound(data.size()));
    const size_t n = ZSTD_compress2(cctx, out.data(), out.size(), data.data(), data.size());
    // Freed before the error check, so the throw does not leak the context. An error comes back as
    // a size_t too, so n is a length only after ZSTD_isError.
    ZSTD_freeCCtx(cctx);
    if (ZSTD_isError(n)) throw std::runtime_error("zstd failed");
    out.resize(n);
    return out;
}

std::vector<uint8_t> XzCompress(const std::vector<uint8_t>& data) {
    std::vector<uint8_t> out(lzma_stream_buffer_bound(data.size()));
    size_t pos = 0;
    if (lzma_easy_buffer_encode(6, LZMA_CHECK_CRC64, nullptr, data.data(), data.size(), out.data(), &pos, out.size()) !=
        LZMA_OK)
        throw std::runtime_error("xz failed");
    out.resize(pos);
    return out;
}

std::vector<uint8_t> ZipLzmaCompress(const std::vector<uint8_t>& data, bool endMarker) {
    lzma_options_lzma options;
    // A true result means failure here.
    if (lzma_lzma_preset(&options, 6)) throw std::runtime_error("lzma preset failed");
    options.ext_flags = endMarker ? LZMA_LZMA1EXT_ALLOW_EOPM : 0;
    options.ext_size_low = static_cast<uint32_t>(data.size());
    options.ext_size_high = 0;
    lzma_filter filters[2] = {{LZMA_FILTER_LZMA1EXT, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
    uint8_t props[5];
    if (lzma_properties_encode(filters, props) != LZMA_OK) throw std::runtime_error("lzma properties failed");
    // Header, one and a half times the input, and 1024 spare bytes: 30000 bytes of input get 9 +
    // 30000 + 15000 + 1024 = 46033. A stream that does not fit makes the encoder fail, and this
    // function throws.
    std::vector<uint8_t> out(9 + data.size() + data.size() / 2 + 1024);
    out[0] = 16;  // encoder version 16.4, as others write it
    out[1] = 4;
    // Length of the properties, 5, as a little-endian 16-bit number.
    out[2] = 5;
    out[3] = 0;
    std::copy(props, props + 5, out.begin() + 4);
    // The encoder writes from pos and advances it, so the stream follows the 4 + 5 header bytes
    // and pos ends as the total length.
    size_t pos = 9;
    if (lzma_raw_buffer_encode(filters, nullptr, data.data(), data.size(), out.data(), &pos, out.size()) != LZMA_OK)
        throw std::runtime_error("lzma failed");
    out.resize(pos);
    return out;
}

CommandResult RunLimited(const std::vector<std::string>& argv, const std::string& cwd, int timeoutSeconds) {
    // The limit counts 512-byte blocks: 524288 * 512 = 256 MiB. The shell takes argv's first
    // element as $0 and the rest as $@, so arguments need no quoting; exec then replaces the shell
    // with the program.
    std::vector<std::string> full = {"sh", "-c", "ulimit -f 524288 && exec \"$0\" \"$@\""};
    full.insert(full.end(), argv.begin(), argv.end());
    return RunCommand(full, cwd, timeoutSeconds);
}

}  // namespace qm::test
