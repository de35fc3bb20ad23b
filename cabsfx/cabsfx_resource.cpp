// Registers the embedded cabinet self-extractor stub as resource ("SFX",
// 101) at static initialisation. Its bytes come from cabsfx_blob.o, made by
// ld from the stripped stub.
#include <cstdint>

#include "platform/resources.h"

extern "C" {
extern const uint8_t _binary_cabsfx_start[];
extern const uint8_t _binary_cabsfx_end[];
// Referenced with --undefined by every program linking the library, so
// that this object (and its initialiser) is never left out of the link.
int qm_cabsfx_resource_anchor = 0;
}

namespace {
const bool kRegistered = [] {
    qm::platform::RegisterResource("SFX", 101, _binary_cabsfx_start,
                                   static_cast<size_t>(_binary_cabsfx_end - _binary_cabsfx_start));
    return true;
}();
}  // namespace
