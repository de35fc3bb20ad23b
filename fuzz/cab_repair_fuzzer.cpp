// Fuzzes the CAB engine through its one entry, RepairArchive: the input is
// the damaged cabinet, repaired from a temporary file into another. The
// callback answers every message and never stops the run. Inputs may
// declare files of gigabytes: what the engine writes must stay within a
// bound of the input's size.
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "dmw/repair_archive.h"
#include "fuzz/fuzz_support.h"

namespace {

// Touches each text the engine hands over, so that a dangling or unended
// one shows up under the address sanitizer.
int32_t Callback(int32_t code, const void* data, void*) {
    switch (code) {
        case MSG_SOURCE:
        case MSG_LOG:
        case MSG_REPORT:
        case MSG_ERROR:
            if (!data) std::abort();
            (void)std::strlen(static_cast<const char*>(data));
            break;
        case MSG_PROGRESS:
            if (!data || *static_cast<const uint8_t*>(data) > 100) std::abort();
            break;
        default: break;
    }
    return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static qm::fuzz::ScratchFolder scratch;
    const std::string source = scratch.File("source.cab");
    const std::string destination = scratch.File("fixed.cab");
    qm::fuzz::WriteWholeFile(source, data, size);

    const int32_t result = RepairArchive(source.c_str(), nullptr, 0, destination.c_str(), &Callback, nullptr);
    struct stat st {};
    const bool written = ::stat(destination.c_str(), &st) == 0;
    // Success and a written cabinet go together; highly compressed data
    // may grow, but never past the most a block can expand to.
    if ((result != 0) != written) std::abort();
    if (written && static_cast<uint64_t>(st.st_size) > 64 * 1024 + uint64_t{size} * 1100) std::abort();

    ::unlink(destination.c_str());
    ::unlink(source.c_str());
    qm::fuzz::AbortUnlessEmpty(scratch.Path());
    return 0;
}
