// Registers the embedded self-extractor stub as resource ("SFX", 102) at
// static initialisation. Its bytes come from sfxstub_blob.o, made by ld
// from the stripped stub.
#include <cstdint>

#include "platform/resources.h"

extern "C" {
extern const uint8_t _binary_sfxstub_start[];
extern const uint8_t _binary_sfxstub_end[];
// Referenced with --undefined by every program linking the library, so
// that this object (and its initialiser) is never left out of the link.
int qm_sfxstub_resource_anchor = 0;
}

namespace {
const bool kRegistered = [] {
    qm::platform::RegisterResource("SFX", 102, _binary_sfxstub_start,
                                   static_cast<size_t>(_binary_sfxstub_end - _binary_sfxstub_start));
    return true;
}();
}  // namespace
