// Fuzzes the cabinet self-extractor: the locator of the cabinet (ELF image
// end and length trailer) on the whole input, then the extraction of the
// input as a cabinet into a scratch folder, overwriting without questions.
// Besides the sanitizers, a run must write nothing beside its target
// folder, never more than the output limit, and the locator may only
// answer with a cabinet that lies inside the input and starts with "MSCF".
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "cabsfx/cab_extractor.h"
#include "cabsfx/cab_locate.h"
#include "fuzz/fuzz_support.h"

namespace {

using namespace qm::cabsfx;

class QuietUi : public TCabSfxUi {
public:
    bool CanAsk() override { return false; }
    OverwriteAnswer AskOverwrite(const std::string&) override { std::abort(); }
    bool AbortRequested() override { return false; }
};

constexpr uint64_t kOutputLimit = 8 << 20;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static qm::fuzz::ScratchFolder scratch;
    const std::string input = scratch.File("setup.exe");
    const std::string target = scratch.File("out");
    qm::fuzz::WriteWholeFile(input, data, size);

    const int fd = ::open(input.c_str(), O_RDONLY);
    if (fd < 0) std::abort();
    try {
        const TCabPlacement p = LocateCabinet(fd);
        if (p.offset + p.size + kTrailerSize != size || std::memcmp(data + p.offset, "MSCF", 4) != 0) std::abort();
    } catch (const ECabSfxError&) {
    }
    ::close(fd);

    QuietUi ui;
    TExtractOptions options{target, OverwriteMode::Always, kOutputLimit};
    try {
        ExtractCabinet(input, {0, size}, options, ui);
    } catch (const ECabSfxError&) {
    }

    qm::fuzz::RemoveTree(target);
    ::unlink(input.c_str());
    qm::fuzz::AbortUnlessEmpty(scratch.Path());  // nothing escaped the target folder
    return 0;
}
