// Fuzzes the TAR engine's core: the input is the damaged archive, repaired
// from one file in memory into another, so no input touches the disk. The
// callback answers every message and never stops the run.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "qm/progress_sink.h"
#include "tarengine/file64.h"
#include "tarengine/file64_ex.h"
#include "tarengine/scan.h"
#include "tests/support/test_file_systems.h"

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
    using qm::tar::CFile64;
    qm::test::MemoryFileSystem files;
    files.AddFile("/fuzz/source.tar", data, size);
    qm::tar::CFile64Ex source(qm::tar::CFile64Ex::kDefaultCacheSize, files);
    CFile64 destination(files);
    if (!source.Open("/fuzz/source.tar", CFile64::modeRead | CFile64::shareDenyWrite | CFile64::typeBinary) ||
        !destination.Open("/fuzz/fixed.tar", CFile64::modeCreate | CFile64::modeWrite))
        std::abort();
    qm::CProgressSink sink(&Callback, nullptr);
    qm::tar::RebuildArchive(source, destination, sink);
    return 0;
}
