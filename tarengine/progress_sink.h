// CProgressSink: the engine's side of the callback. Every operation does
// nothing (and QueryAbort answers 0) when the request carried no callback.
// The members are inline and non-virtual: the scan calls two of them at
// every byte position.
#pragma once

#include <cstdint>
#include <string>

#include "mwn/repair_archive.h"

namespace qm::tar {

class CProgressSink {
public:
    CProgressSink(RepairCallback callback, void* user) : callback_(callback), user_(user) {}

    bool HasCallback() const { return callback_ != nullptr; }

    void Send(int32_t code, const char* text) {
        if (callback_ != nullptr) callback_(code, text, user_);
    }
    void Send(int32_t code, const std::string& text) { Send(code, text.c_str()); }

    void SendProgress(uint8_t percent) {
        if (callback_ == nullptr) return;
        percent_ = percent;
        callback_(MSG_PROGRESS, &percent_, user_);
    }

    int32_t QueryAbort() { return callback_ != nullptr ? callback_(MSG_QUERY_ABORT, nullptr, user_) : 0; }

private:
    RepairCallback callback_;  // the front end's receiver, or null
    void* user_;               // handed back unchanged
    uint8_t percent_ = 0;      // the byte MSG_PROGRESS points to
};

// position * 100 / total, truncated, as a percentage byte (never above 100).
inline uint8_t PercentOf(uint64_t position, uint64_t total) {
    double percent = static_cast<double>(position) * 100.0 / static_cast<double>(total);
    return percent >= 100.0 ? 100 : static_cast<uint8_t>(percent);
}

}  // namespace qm::tar
