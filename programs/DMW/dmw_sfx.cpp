#include "programs/DMW/dmw_sfx.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <span>
#include <vector>

#include "platform/atomic_output.h"
#include "platform/errors.h"
#include "platform/os_file.h"
#include "platform/resources.h"

namespace qm {
namespace {

constexpr const char* kStubAdded = "Add exe stub.";
constexpr const char* kStubFailed = "Fail to add exe stub. Ignore.";
constexpr size_t kCopyBlock = 64 * 1024;
constexpr uint64_t kTrailerSize = 4;

bool WriteAll(platform::FileSystem& files, int handle, const void* data, size_t count) {
    return files.Write(handle, data, count) == static_cast<int64_t>(count);
}

// Appends the whole cabinet; its size must be what it was at the start
// (a file growing underneath would never end).
bool AppendFile(platform::FileSystem& files, int output, int input, uint64_t size) {
    std::vector<uint8_t> block(kCopyBlock);
    for (uint64_t left = size; left > 0;) {
        const size_t want = static_cast<size_t>(std::min<uint64_t>(left, block.size()));
        if (files.Read(input, block.data(), want) != static_cast<int64_t>(want)) return false;
        if (!WriteAll(files, output, block.data(), want)) return false;
        left -= want;
    }
    return true;
}

// The stub, the cabinet and the trailer written to output; "Add exe
// stub." is logged once the stub is in.
bool WriteSfx(platform::AtomicOutput& output, const std::string& path, TRepairHost& host) {
    std::span<const uint8_t> stub;
    try {
        stub = platform::LoadResource(kCabSfxResourceType, kCabSfxResourceId);
    } catch (const EAppError&) {
        return false;
    }
    platform::FileSystem& files = output.Files();
    if (!WriteAll(files, output.Handle(), stub.data(), stub.size())) return false;
    host.AddLogLine(kStubAdded);

    platform::OpenOptions reading;
    reading.share = platform::Share::DenyWrite;
    reading.filesOnly = true;
    const int cabinet = files.Open(path, reading);
    if (cabinet < 0) return false;
    struct stat st {};
    bool ok = ::fstat(cabinet, &st) == 0 && S_ISREG(st.st_mode);
    const uint64_t total = stub.size() + static_cast<uint64_t>(ok ? st.st_size : 0) + kTrailerSize;
    // A length the trailer cannot hold would make a program that refuses
    // its own cabinet.
    ok = ok && total <= UINT32_MAX && AppendFile(files, output.Handle(), cabinet, static_cast<uint64_t>(st.st_size));
    files.Close(cabinet);
    if (!ok) return false;

    const uint32_t value = ~static_cast<uint32_t>(total);
    const uint8_t trailer[kTrailerSize] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                                           static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
    return WriteAll(files, output.Handle(), trailer, sizeof trailer) && platform::MakeExecutable(output.Handle());
}

}  // namespace

bool MakeSFXFile(const std::string& path, TRepairHost& host, platform::FileSystem& files) {
    // Only a regular file (or a link to one) is ever replaced; a missing
    // path fails when it is read.
    struct stat st {};
    bool ok = ::stat(path.c_str(), &st) != 0 ? errno == ENOENT : S_ISREG(st.st_mode);
    platform::AtomicOutput output(files);
    ok = ok && output.Open(path) && !output.TempPath().empty();
    ok = ok && WriteSfx(output, path, host) && output.Commit();
    if (!ok) {
        output.Discard();
        host.AddLogLine(kStubFailed);
    }
    return ok;
}

}  // namespace qm
