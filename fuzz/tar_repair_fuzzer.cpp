// Fuzzes the TAR engine through its one entry, RepairArchive: the input is
// the damaged archive, repaired from a temporary file into another. The
// callback answers every message and never stops the run.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz/fuzz_support.h"
#include "mwn/repair_archive.h"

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
    const std::string source = scratch.File("source.tar");
    const std::string destination = scratch.File("fixed.tar");
    qm::fuzz::WriteWholeFile(source, data, size);

    RepairRequest request{};
    request.SourcePath = source.c_str();
    request.DestPath = destination.c_str();
    request.Callback = &Callback;
    ScrambleRepairRequest(&request);
    RepairArchive(&request);

    ::unlink(destination.c_str());
    ::unlink(source.c_str());
    qm::fuzz::AbortUnlessEmpty(scratch.Path());
    return 0;
}
