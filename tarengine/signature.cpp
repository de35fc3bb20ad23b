// Signature parsing, matching and the forward search.
#include "tarengine/signature.h"

#include <algorithm>
#include <bit>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "qm/progress_sink.h"
#include "tarengine/file64_ex.h"
#include "tarengine/percent_tracker.h"

namespace qm::tar {
namespace {

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

size_t CSignature::FromEscapedText(std::string_view token) {
    bytes_.clear();
    size_t i = 0;
    while (i < token.size()) {
        if (token[i] != '\\' || i + 1 >= token.size() || token[i + 1] != 'x') {
            ++i;  // not part of an escape: skipped
            continue;
        }
        size_t j = i + 2;
        uint64_t value = 0;
        for (; j < token.size() && HexValue(token[j]) >= 0; ++j) {
            value = value * 16 + static_cast<uint64_t>(HexValue(token[j]));
            if (value > 0xFFFFFFFFu) throw CSDFRMException(CSDFRMException::kMalformedNumber);
        }
        if (j == i + 2) throw CSDFRMException(CSDFRMException::kMalformedNumber);
        bytes_.push_back(static_cast<uint8_t>(value & 0xFF));
        i = j;
    }
    return bytes_.size();
}

bool CSignature::Equals(const uint8_t* run, size_t length) const {
    return length > 0 && length == bytes_.size() && std::memcmp(run, bytes_.data(), length) == 0;
}

size_t CSignatureList::FromText(std::string_view text) {
    signatures_.clear();
    size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && IsBlank(text[i])) ++i;
        size_t j = i;
        while (j < text.size() && !IsBlank(text[j])) ++j;
        if (j > i) {
            auto signature = std::make_unique<CSignature>();
            if (signature->FromEscapedText(text.substr(i, j - i)) > 0) signatures_.push_back(std::move(signature));
        }
        i = j;
    }
    Prepare();
    if (signatures_.empty()) throw CSDFRMException(CSDFRMException::kNoSignature);
    return signatures_.size();
}

void CSignatureList::Add(std::unique_ptr<CSignature> signature) {
    signatures_.push_back(std::move(signature));
    Prepare();
}

void CSignatureList::Prepare() {
    length_ = 0;
    candidates_.clear();
    std::memset(firstByte_, 0, sizeof firstByte_);
    onlyFirstByte_ = -1;
    fewFirstBytes_ = false;
    if (!IsValid()) return;
    length_ = signatures_[0]->GetSize();
    size_t distinct = 0;
    for (size_t i = 0; i < signatures_.size(); ++i) {
        const CSignature& s = *signatures_[i];
        if (s.GetSize() != length_) continue;
        Candidate c{static_cast<int>(i), length_ == 8, 0};
        if (c.word8) std::memcpy(&c.word, s.GetData(), 8);
        candidates_.push_back(c);
        if (!firstByte_[s.GetData()[0]]) {
            firstByte_[s.GetData()[0]] = true;
            onlyFirstByte_ = s.GetData()[0];
            if (distinct < sizeof anyFirstByte_) anyFirstByte_[distinct] = s.GetData()[0];
            ++distinct;
        }
    }
    if (distinct != 1) onlyFirstByte_ = -1;
    fewFirstBytes_ = distinct >= 2 && distinct <= sizeof anyFirstByte_;
    for (size_t i = distinct; fewFirstBytes_ && i < sizeof anyFirstByte_; ++i) anyFirstByte_[i] = anyFirstByte_[0];
}

int CSignatureList::IndexOf(const uint8_t* run, size_t length) const {
    for (size_t i = 0; i < signatures_.size(); ++i) {
        if (signatures_[i]->Equals(run, length)) return static_cast<int>(i);
    }
    return -1;
}

int CSignatureList::MatchAt(CFile64Ex& file) const {
    if (!IsValid()) return -1;
    uint8_t small[64];
    std::vector<uint8_t> large;
    uint8_t* run = small;
    if (length_ > sizeof small) {
        large.resize(length_);
        run = large.data();
    }
    uint64_t at = file.GetPosition();
    size_t got = file.Read(run, length_);
    file.Seek(static_cast<int64_t>(at), CFile64::begin);
    return IndexOf(run, got);
}

// The hot loop of the search with a front end: two indirect calls per
// position and one table lookup, with everything it needs in registers.
template <bool kProgress>
const uint8_t* CSignatureList::ExamineWithCallbacks(const uint8_t* p, const uint8_t* to, RepairCallback callback,
                                                    void* user, const uint8_t* percent, int& found) const {
    // Unrolled: the calls dominate, and one loop branch per four positions
    // instead of one per position took about a sixth off the scan's user
    // time on a 255 MB GNU tar.
#pragma GCC unroll 4
    for (; p != to; ++p) {
        if (callback(MSG_QUERY_ABORT, nullptr, user) != 0) [[unlikely]] {
            found = -1;
            return p;
        }
        if (firstByte_[*p]) [[unlikely]] {
            int k = MatchFullOutOfLine(p);
            if (k >= 0) {
                found = k;
                return p;
            }
        }
        if constexpr (kProgress) callback(MSG_PROGRESS, percent, user);
    }
    return p;
}

// Format notes: the search is defined as "at each position: ask whether to
// stop, MatchAt, step one byte forward, report progress", which ends at the
// end of the file because a Read of 0 bytes there leaves eof set. Doing
// that literally costs a cached Read and a Seek per byte. Here every
// position whose bytes the cache already holds in one block is examined
// straight from memory, with the same callbacks in the same order; the
// remaining positions (at a block's end, where a signature could straddle
// two blocks, and near the end of the file) take the literal step, which
// also refills the blocks exactly as the literal search would.
//
// The progress value sent after position q is PercentOf(q + 1), which
// changes about a hundred times over the whole search: the in-memory
// positions are cut into runs that share one value, so the byte that
// MSG_PROGRESS points to is set once per run instead of once per call.
int CSignatureList::FindNext(CFile64Ex& file, uint64_t& start, CProgressSink* sink, uint64_t total,
                             Polling polling) const {
    // An empty list matches nowhere and reads nothing, so the literal
    // search would never see the end of the file.
    if (!IsValid()) return -1;
    file.Seek(static_cast<int64_t>(start), CFile64::begin);
    if (file.IsEOF()) return -1;

    CProgressSink* live = sink != nullptr && sink->HasCallback() ? sink : nullptr;
    if (live == nullptr || polling == Polling::kEveryBlock) return FindPolledPerBlock(file, start, live, total);
    const bool progress = total != 0;
    PercentTracker percent(progress ? total : 1);
    uint64_t at = file.GetPosition();
    for (;;) {
        const uint8_t* run = nullptr;
        size_t held = file.CachedRun(at, run);
        if (held >= length_) {
            const size_t last = held - length_;  // offsets 0..last are examined from memory
            const uint8_t* p = run;
            const uint8_t* const end = run + last + 1;
            int found = 0;
            while (p != end) {
                const uint8_t* to = end;
                if (progress) {
                    const uint64_t q = at + static_cast<uint64_t>(p - run);
                    const uint8_t* value = live->HoldPercent(percent.At(q + 1));
                    // Positions before Until() - 1 report the value just held.
                    const uint64_t left = percent.Until() - 1 - q;
                    if (left < static_cast<uint64_t>(end - p)) to = p + left;
                    p = ExamineWithCallbacks<true>(p, to, live->Callback(), live->User(), value, found);
                } else {
                    p = ExamineWithCallbacks<false>(p, to, live->Callback(), live->User(), nullptr, found);
                }
                if (p != to) {
                    const uint64_t stop =
                        file.Seek(static_cast<int64_t>(at + static_cast<uint64_t>(p - run)), CFile64::begin);
                    if (found < 0) {
                        live->NoteStopped();
                        return -1;
                    }
                    start = stop;
                    return found;
                }
            }
            at += last + 1;
            continue;
        }

        // The literal step.
        file.Seek(static_cast<int64_t>(at), CFile64::begin);
        if (live->QueryAbort()) return -1;
        int k = MatchAt(file);
        if (k >= 0) {
            start = at;
            return k;
        }
        if (file.IsEOF()) return -1;
        at = file.Seek(1, CFile64::current);
        if (progress) live->SendProgress(percent.At(at));
        if (file.IsEOF()) return -1;
    }
}

// The same positions are examined in the same order as above, so the same
// signature is found; only the callbacks are fewer: one stop query before
// each block and one progress report, the value the last position of the
// block would have sent, after each block that holds no signature. A run
// stopped by the front end ends before a block, at a position the search
// has not examined yet.
int CSignatureList::FindPolledPerBlock(CFile64Ex& file, uint64_t& start, CProgressSink* live, uint64_t total) const {
    const bool progress = live != nullptr && total != 0;
    PercentTracker percent(progress ? total : 1);
    uint64_t at = file.GetPosition();
    for (;;) {
        if (live != nullptr && live->QueryAbort()) {
            file.Seek(static_cast<int64_t>(at), CFile64::begin);
            return -1;
        }
        const uint64_t limit = live != nullptr ? at + kPollBlockSize : UINT64_MAX;
        const int k = ScanSilently(file, at, limit);
        if (k >= 0) {
            start = at;
            return k;
        }
        if (k == kReachedEnd) return -1;
        if (progress) live->SendProgress(percent.At(at));
    }
}

namespace {

// The first bytes of the candidates, up to four, each in all sixteen bytes
// of a vector, for comparing sixteen positions at once.
#if defined(__SSE2__)
struct FirstBytes {
    explicit FirstBytes(const uint8_t (&bytes)[4]) {
        for (size_t w = 0; w < 4; ++w) wanted[w] = _mm_set1_epi8(static_cast<char>(bytes[w]));
    }
    __m128i wanted[4];
};

// Bit k set where run[k] (k < 64) equals one of the first bytes.
uint64_t CandidateMask(const uint8_t* run, const FirstBytes& first) {
    uint64_t mask = 0;
    for (size_t q = 0; q < 4; ++q) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(run + 16 * q));
        const __m128i hits =
            _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(bytes, first.wanted[0]), _mm_cmpeq_epi8(bytes, first.wanted[1])),
                         _mm_or_si128(_mm_cmpeq_epi8(bytes, first.wanted[2]), _mm_cmpeq_epi8(bytes, first.wanted[3])));
        mask |= static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(hits))) << (16 * q);
    }
    return mask;
}
#else
struct FirstBytes {
    explicit FirstBytes(const uint8_t (&bytes)[4]) { std::memcpy(wanted, bytes, sizeof wanted); }
    uint8_t wanted[4];
};

uint64_t CandidateMask(const uint8_t* run, const FirstBytes& first) {
    uint64_t mask = 0;
    for (size_t k = 0; k < 64; ++k) {
        const uint8_t b = run[k];
        if (b == first.wanted[0] || b == first.wanted[1] || b == first.wanted[2] || b == first.wanted[3])
            mask |= uint64_t{1} << k;
    }
    return mask;
}
#endif

}  // namespace

int CSignatureList::ScanSilently(CFile64Ex& file, uint64_t& at, uint64_t limit) const {
    while (at < limit) {
        const uint8_t* run = nullptr;
        const size_t held = file.CachedRun(at, run);
        if (held >= length_) {
            // Positions at offsets below count are examined from memory;
            // each holds at least length_ bytes.
            const size_t count = static_cast<size_t>(std::min<uint64_t>(held - length_ + 1, limit - at));
            const FindResult hit = FindInRun(run, count);
            if (hit.offset < count) {
                at = file.Seek(static_cast<int64_t>(at + hit.offset), CFile64::begin);
                return hit.index;
            }
            at += count;
            continue;
        }

        // The literal step.
        file.Seek(static_cast<int64_t>(at), CFile64::begin);
        const int k = MatchAt(file);
        if (k >= 0) return k;
        if (file.IsEOF()) return kReachedEnd;
        at = file.Seek(1, CFile64::current);
        if (file.IsEOF()) return kReachedEnd;
    }
    return kReachedLimit;
}

// A first-byte scan is as exact as comparing at every position: a position
// whose byte starts no candidate cannot match.
CSignatureList::FindResult CSignatureList::FindInRun(const uint8_t* run, size_t count) const {
    size_t i = 0;
    if (onlyFirstByte_ >= 0) {
        while (i < count) {
            const void* hit = std::memchr(run + i, onlyFirstByte_, count - i);
            if (hit == nullptr) break;
            i = static_cast<size_t>(static_cast<const uint8_t*>(hit) - run);
            if (const int k = MatchFull(run + i); k >= 0) return {i, k};
            ++i;
        }
        return {count, -1};
    }
    if (fewFirstBytes_) {
        // Sixty-four positions at a time, while all their bytes lie in the
        // run (count + length_ - 1 bytes are there).
        const FirstBytes first(anyFirstByte_);
        for (; i + 64 <= count; i += 64) {
            for (uint64_t mask = CandidateMask(run + i, first); mask != 0; mask &= mask - 1) {
                const size_t offset = i + static_cast<size_t>(std::countr_zero(mask));
                if (const int k = MatchFull(run + offset); k >= 0) return {offset, k};
            }
        }
    }
    for (; i < count; ++i) {
        if (!firstByte_[run[i]]) continue;
        if (const int k = MatchFull(run + i); k >= 0) return {i, k};
    }
    return {count, -1};
}

}  // namespace qm::tar
