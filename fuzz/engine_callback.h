// The callback the engine libraries' fuzz targets hand to the engine: it
// answers every message, never stops the run, and touches each text the
// engine hands over, so that a dangling or unended one shows up under the
// address sanitizer.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "qm/engine_messages.h"

namespace qm::fuzz {

inline int32_t CheckingCallback(int32_t code, const void* data, void*) {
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

}  // namespace qm::fuzz
