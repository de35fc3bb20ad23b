// Fuzzes the ZIP repair engine with every repair option on: the input is the
// damaged archive, repaired from memory into memory through a file system
// kept in memory, so no input costs a file. A run that leaves a file open,
// or makes any file besides its output, counts as a fault too.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/quiet_repair_host.h"
#include "tests/support/test_file_systems.h"
#include "zipengine/repair_zip.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    qm::test::MemoryFileSystem files;
    files.AddFile("source.zip", data, size);

    qm::zip::RepairOptions setting;
    setting.CrossRef = true;
    setting.FixCRC = true;
    setting.ScanBackward = true;
    setting.RepairGap = true;
    setting.AdjustSize = true;
    setting.ChkText = true;

    using namespace qm::zip;
    auto source =
        std::make_unique<TFileBufferedStream64>("source.zip", setting.BufSize, kModeRead | kShareDenyWrite, files);
    const int handle = files.Create("fixed.zip");
    if (handle < 0) std::abort();
    auto output = std::make_unique<TBufferedOutputStream64>(files, handle, "fixed.zip");

    // Swallows everything the engine reports; only the engine's own checks
    // and the sanitizers judge a run.
    qm::test::QuietRepairHost host;
    RepairZipStreams(std::move(source), std::move(output), true, setting, host);

    if (files.OpenHandles() != 0) std::abort();
    if (files.Names() != std::vector<std::string>{"fixed.zip", "source.zip"}) std::abort();
    return 0;
}
