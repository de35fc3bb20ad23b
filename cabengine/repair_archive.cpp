// The library's one exported entry.
#include "dmw/repair_archive.h"

#include <string>

#include "cabengine/cab_repair.h"
#include "platform/engine_texts.h"
#include "qm/progress_sink.h"

extern "C" DMW_API int32_t RepairArchive(const char* sourcePath, const void* callerData, uintptr_t callerDataLength,
                                         const char* destPath, RepairCallback callback, void* user) {
    // The options block defines no flag yet: any block, or none, gives the
    // same run.
    (void)callerData;
    (void)callerDataLength;
    qm::CProgressSink sink(callback, user);
    try {
        const std::string source = sourcePath != nullptr ? sourcePath : "";
        const std::string dest = destPath != nullptr ? destPath : "";
        try {
            return qm::cab::RepairCabinet(source, dest, sink);
        } catch (...) {
            // Only a callback that throws gets here; the run is over.
            return 0;
        }
    } catch (...) {
        try {
            sink.Send(MSG_ERROR, qm::text::kOutOfMemoryBeforeStart);
            sink.SendProgressForward(100);
        } catch (...) {
        }
        return 0;
    }
}
