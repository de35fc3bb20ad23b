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

#include "cabengine/cab_repair.h"
#include "dmw/repair_archive.h"
#include "fuzz/engine_callback.h"
#include "tests/support/test_file_systems.h"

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
        qm::CProgressSink sink(&qm::fuzz::CheckingCallback, nullptr);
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
