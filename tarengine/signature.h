// Byte signatures and the search for them.
//
// A CSignatureList is built from a text of hexadecimal escapes, one token
// per signature ("\x75\x73\x74\x61\x72\x20\x20\x00 \x47..."). MatchAt asks
// which signature starts at a file's position; FindNext walks forward one
// position at a time until one does, asking the front end before every
// position whether to stop and reporting progress after every step, or, when
// the caller asks for it, once per block of positions.
//
// Every signature is compared over the length of the first one, so a
// signature of another length only matches at the very end of the file,
// where fewer bytes than that arrive.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "mwn/repair_archive.h"
#include "tarengine/exceptions.h"

namespace qm {
class CProgressSink;
}  // namespace qm

namespace qm::tar {

class CFile64Ex;

// How often a search with a front end asks it whether to stop and reports
// how far it got.
enum class Polling {
    kEveryPosition,  // before and after every position examined
    kEveryBlock,     // before and after every block of kPollBlockSize positions
};

// Positions per block with Polling::kEveryBlock: at memory speed a block
// takes tens of microseconds, so a stop still takes effect at once and the
// gauge still moves in small steps.
inline constexpr uint64_t kPollBlockSize = 64 * 1024;

class CSignature {
public:
    // Empties the signature and appends one byte per \x escape of token, in
    // order; returns the resulting length. Throws CSDFRMException code 5
    // when an escape has no hexadecimal digit or a number above 32 bits.
    size_t FromEscapedText(std::string_view token);

    // Same length, above 0, same bytes.
    bool Equals(const CSignature& other) const { return Equals(other.bytes_.data(), other.bytes_.size()); }
    bool Equals(const uint8_t* run, size_t length) const;

    bool IsValid() const { return !bytes_.empty(); }
    size_t GetSize() const { return bytes_.size(); }
    const uint8_t* GetData() const { return bytes_.data(); }
    void Add(uint8_t byte) { bytes_.push_back(byte); }

private:
    std::vector<uint8_t> bytes_;
};

class CSignatureList : public CObject {
public:
    const char* GetRuntimeClassName() const override { return "CSignatureList"; }

    // Empties the list and appends one signature per token that yields at
    // least one byte. Returns their number; throws CSDFRMException code 27
    // when there is none (code 5 from a malformed escape).
    size_t FromText(std::string_view text);

    void Add(std::unique_ptr<CSignature> signature);
    size_t GetSize() const { return signatures_.size(); }
    const CSignature& operator[](size_t i) const { return *signatures_[i]; }

    // At least one signature, and the first one holds bytes.
    bool IsValid() const { return !signatures_.empty() && signatures_[0]->IsValid(); }

    // Index of the first signature equal to the run, or -1.
    int IndexOf(const uint8_t* run, size_t length) const;

    // The signature starting at the file's position, or -1; the position is
    // left where it was.
    int MatchAt(CFile64Ex& file) const;

    // Searches from start on. On a match returns its index, sets start to
    // its position and leaves the file there; otherwise -1. With a sink,
    // asks QueryAbort before each position and, when total is not 0, sends
    // position * 100 / total after each step; with Polling::kEveryBlock it
    // does both only before and after each block of positions. Which
    // position is found never depends on the polling.
    int FindNext(CFile64Ex& file, uint64_t& start, CProgressSink* sink, uint64_t total,
                 Polling polling = Polling::kEveryPosition) const;

private:
    // Index of the first signature of the comparison length equal to the
    // bytes at run (which holds at least that many bytes), or -1.
    int MatchFull(const uint8_t* run) const {
        for (const Candidate& c : candidates_) {
            if (c.word8) {
                uint64_t word;
                __builtin_memcpy(&word, run, 8);
                if (word == c.word) return c.index;
            } else if (__builtin_memcmp(run, signatures_[static_cast<size_t>(c.index)]->GetData(), length_) == 0) {
                return c.index;
            }
        }
        return -1;
    }
    // MatchFull kept out of line, so that the loop around it keeps all of
    // its own values in registers.
    [[gnu::noinline]] int MatchFullOutOfLine(const uint8_t* run) const { return MatchFull(run); }
    void Prepare();

    // The search of a run that asks the front end once per block, or never.
    int FindPolledPerBlock(CFile64Ex& file, uint64_t& start, CProgressSink* live, uint64_t total) const;
    // What ScanSilently ends with when it finds no signature.
    static constexpr int kReachedLimit = -1;
    static constexpr int kReachedEnd = -2;
    // Examines the positions from at up to (not including) limit without
    // any callback. On a match returns its index with at set to its
    // position and the file there; otherwise kReachedLimit with at ==
    // limit, or kReachedEnd once the file's end is seen.
    int ScanSilently(CFile64Ex& file, uint64_t& at, uint64_t limit) const;
    // The first of run's count positions (each followed by the rest of a
    // candidate's length in run) where a candidate matches, and its index;
    // offset count and index -1 when none does.
    struct FindResult {
        size_t offset;
        int index;
    };
    FindResult FindInRun(const uint8_t* run, size_t count) const;

    // Examines the in-memory positions from p up to `to` with the front
    // end's callbacks: before each, the stop query; after each that holds
    // no signature, MSG_PROGRESS pointing at `percent` (when kProgress).
    // Returns the position it ended at: `to`, or the position where the
    // front end asked to stop (found = -1) or a signature starts (found =
    // its index).
    template <bool kProgress>
    [[gnu::noinline]] const uint8_t* ExamineWithCallbacks(const uint8_t* p, const uint8_t* to, RepairCallback callback,
                                                          void* user, const uint8_t* percent, int& found) const;

    struct Candidate {
        int index;      // position in signatures_
        bool word8;     // compared as one 8-byte word
        uint64_t word;  // its bytes, when word8
    };

    std::vector<std::unique_ptr<CSignature>> signatures_;
    // Derived from signatures_ by Prepare, for the search's inner loop.
    size_t length_ = 0;                  // comparison length: the first signature's
    std::vector<Candidate> candidates_;  // signatures of that length, in list order
    bool firstByte_[256] = {};           // which bytes start a candidate
    int onlyFirstByte_ = -1;             // the one first byte when all candidates share it
    // Up to four distinct first bytes (the first repeated to fill), for a
    // scan that compares sixteen bytes at once; not used when there are more.
    uint8_t anyFirstByte_[4] = {};
    bool fewFirstBytes_ = false;
};

}  // namespace qm::tar
