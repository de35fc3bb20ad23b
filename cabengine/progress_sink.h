// CProgressSink: the engine's side of the callback. Every operation does
// nothing (and QueryAbort answers 0) when the caller gave no callback.
#pragma once

#include <cstdint>
#include <string>

#include "dmw/repair_archive.h"

namespace qm::cab {

class CProgressSink {
public:
    CProgressSink(RepairCallback callback, void* user) : callback_(callback), user_(user) {}

    void Send(int32_t code, const char* text) {
        if (callback_ != nullptr) callback_(code, text, user_);
    }
    void Send(int32_t code, const std::string& text) { Send(code, text.c_str()); }
    void Log(const std::string& line) { Send(MSG_LOG, line); }

    // Progress never goes back: the search sometimes returns to look at
    // bytes it passed over.
    void SendProgress(uint8_t percent) {
        if (callback_ == nullptr || (sent_ && percent <= percent_)) return;
        percent_ = percent;
        sent_ = true;
        callback_(MSG_PROGRESS, &percent_, user_);
    }
    // Progress for position of total, scaled into [from, to].
    void SendProgress(uint64_t position, uint64_t total, uint8_t from, uint8_t to) {
        if (total == 0 || position >= total) return SendProgress(to);
        const double part = static_cast<double>(position) / static_cast<double>(total);
        SendProgress(static_cast<uint8_t>(from + part * (to - from)));
    }

    // True once the front end has asked the run to stop; asks again only
    // while it has not.
    bool QueryAbort() {
        if (stopped_ || callback_ == nullptr) return stopped_;
        if (callback_(MSG_QUERY_ABORT, nullptr, user_) != 0) stopped_ = true;
        return stopped_;
    }
    bool Stopped() const { return stopped_; }

private:
    RepairCallback callback_;
    void* user_;
    uint8_t percent_ = 0;  // the byte MSG_PROGRESS points to
    bool sent_ = false;
    bool stopped_ = false;
};

}  // namespace qm::cab
