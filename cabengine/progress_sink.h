// The CAB engine uses the sink both libraries share.
#pragma once

#include "qm/progress_sink.h"

namespace qm::cab {
using qm::CProgressSink;
}  // namespace qm::cab
