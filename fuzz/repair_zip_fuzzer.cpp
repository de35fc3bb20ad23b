// Fuzzes the ZIP repair engine with every repair option on: the input is the
// damaged archive, repaired from a temporary file into another. A run that
// leaves a scratch file behind counts as a fault too.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_support.h"
#include "tests/support/quiet_repair_host.h"
#include "zipengine/repair_zip.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static qm::fuzz::ScratchFolder scratch;
    const std::string source = scratch.File("source.zip");
    const std::string destination = scratch.File("fixed.zip");
    qm::fuzz::WriteWholeFile(source, data, size);

    qm::zip::RepairOptions setting;
    setting.CrossRef = true;
    setting.FixCRC = true;
    setting.ScanBackward = true;
    setting.RepairGap = true;
    setting.AdjustSize = true;
    setting.ChkText = true;

    // Swallows everything the engine reports; only the engine's own checks
    // and the sanitizers judge a run.
    qm::test::QuietRepairHost host;
    qm::zip::RepairZipFile(source, destination, true, setting, host);

    ::unlink(destination.c_str());
    ::unlink(source.c_str());
    qm::fuzz::AbortUnlessEmpty(scratch.Path());
    return 0;
}
