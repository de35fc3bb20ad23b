// Fuzzes the CAB engine through its core: the input is the damaged
// cabinet, repaired from memory into memory through a file system kept in
// memory, so no input costs a file. The callback answers every message and
// never stops the run. Inputs may declare files of gigabytes: what the
// engine writes must stay within a bound of the input's size. A run that
// leaves a file open, or makes any file besides its output, counts as a
// fault too.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cab_repair.h"
#include "dmw/repair_archive.h"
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
    qm::test::MemoryFileSystem files;
    files.AddFile("source.cab", data, size);

    using namespace qm::cab;
    int32_t result = 0;
    {
        CSource source(files);
        if (!source.Open("source.cab")) std::abort();
        const int handle = files.Create("fixed.cab");
        if (handle < 0) std::abort();
        CCabOutput output(files, handle);
        CProgressSink sink(&Callback, nullptr);
        result = RepairCabinet(source, "source.cab", output, sink);
    }
    // Success and a written cabinet go together (a discarded output is
    // emptied); highly compressed data may grow, but never past the most a
    // block can expand to.
    const size_t written = files.Bytes("fixed.cab").size();
    if ((result != 0) != (written != 0)) std::abort();
    if (written > 64 * 1024 + uint64_t{size} * 1100) std::abort();

    if (files.OpenHandles() != 0) std::abort();
    if (files.Names() != std::vector<std::string>{"fixed.cab", "source.cab"}) std::abort();
    return 0;
}
