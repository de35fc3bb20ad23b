// CProgressSink: an engine library's side of the callback, shared by both
// libraries. Every operation does nothing (and QueryAbort answers false)
// when the request carried no callback. The members are inline and
// non-virtual: the TAR search calls two of them at every byte position.
#pragma once

#include <cstdint>
#include <string>

#include "qm/engine_messages.h"

namespace qm {

class CProgressSink {
public:
    CProgressSink(RepairCallback callback, void* user) : callback_(callback), user_(user) {}

    bool HasCallback() const { return callback_ != nullptr; }

    void Send(int32_t code, const char* text) {
        if (callback_ != nullptr) callback_(code, text, user_);
    }
    void Send(int32_t code, const std::string& text) { Send(code, text.c_str()); }
    void Log(const std::string& line) { Send(MSG_LOG, line); }
    // MSG_VERDICT with one of the VERDICT_ values, before the row it judges.
    void SendVerdict(uint8_t verdict) {
        if (callback_ != nullptr) callback_(MSG_VERDICT, &verdict, user_);
    }

    // Sends percent as it is, even when it repeats the last value: the TAR
    // engine reports every position it examines.
    void SendProgress(uint8_t percent) {
        if (callback_ == nullptr) return;
        Store(percent);
        callback_(MSG_PROGRESS, &percent_, user_);
    }
    // Sends percent only when it is above every value sent before, so that
    // progress never goes back: the CAB search sometimes returns to look at
    // bytes it passed over.
    void SendProgressForward(uint8_t percent) {
        if (callback_ == nullptr || (sent_ && percent <= percent_)) return;
        SendProgress(percent);
    }
    // SendProgressForward for position of total, scaled into [from, to].
    void SendProgressForward(uint64_t position, uint64_t total, uint8_t from, uint8_t to) {
        if (total == 0 || position >= total) return SendProgressForward(to);
        const double part = static_cast<double>(position) / static_cast<double>(total);
        SendProgressForward(static_cast<uint8_t>(from + part * (to - from)));
    }

    // True once the front end has asked the run to stop; asks again only
    // while it has not, so a stopped run sends no further queries.
    bool QueryAbort() {
        if (stopped_ || callback_ == nullptr) return stopped_;
        if (callback_(MSG_QUERY_ABORT, nullptr, user_) != 0) stopped_ = true;
        return stopped_;
    }
    // Whether the front end has asked the run to stop; a search that asked
    // the receiver directly notes its answer with NoteStopped.
    bool Stopped() const { return stopped_; }
    void NoteStopped() { stopped_ = true; }

    // For the TAR search's inner loop, which calls the receiver directly
    // with these held in registers: through the sink they would be reloaded
    // after every call, since the receiver might (as far as the compiler
    // knows) have changed them.
    RepairCallback Callback() const { return callback_; }
    void* User() const { return user_; }
    // Stores the percentage SendProgress would store and returns the
    // address MSG_PROGRESS passes, for a run of positions that all report
    // the same value.
    const uint8_t* HoldPercent(uint8_t percent) {
        Store(percent);
        return &percent_;
    }

private:
    void Store(uint8_t percent) {
        percent_ = percent;
        sent_ = true;
    }

    RepairCallback callback_;  // the front end's receiver, or null
    void* user_;               // handed back unchanged
    uint8_t percent_ = 0;      // the byte MSG_PROGRESS points to
    bool sent_ = false;        // percent_ holds a value that went out
    bool stopped_ = false;     // a stop query was answered with nonzero
};

}  // namespace qm
