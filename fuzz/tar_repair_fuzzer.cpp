// Fuzzes the TAR engine's core: the input is the damaged archive, repaired
// from one file in memory into another, so no input touches the disk. The
// callback answers every message and never stops the run.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz/engine_callback.h"
#include "qm/progress_sink.h"
#include "tarengine/file64.h"
#include "tarengine/file64_ex.h"
#include "tarengine/scan.h"
#include "tests/support/test_file_systems.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using qm::tar::CFile64;
    qm::test::MemoryFileSystem files;
    files.AddFile("/fuzz/source.tar", data, size);
    qm::tar::CFile64Ex source(qm::tar::CFile64Ex::kDefaultCacheSize, files);
    CFile64 destination(files);
    if (!source.Open("/fuzz/source.tar", CFile64::modeRead | CFile64::shareDenyWrite | CFile64::typeBinary) ||
        !destination.Open("/fuzz/fixed.tar", CFile64::modeCreate | CFile64::modeWrite))
        std::abort();
    qm::CProgressSink sink(&qm::fuzz::CheckingCallback, nullptr);
    qm::tar::RebuildArchive(source, destination, sink);
    return 0;
}
