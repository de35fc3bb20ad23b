// Signature parsing, matching and the forward search.
#include "signature.h"

#include <cstring>

#include "file64_ex.h"
#include "progress_sink.h"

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
    if (!IsValid()) return;
    length_ = signatures_[0]->GetSize();
    int distinct = 0;
    for (size_t i = 0; i < signatures_.size(); ++i) {
        const CSignature& s = *signatures_[i];
        if (s.GetSize() != length_) continue;
        Candidate c{static_cast<int>(i), length_ == 8, 0};
        if (c.word8) std::memcpy(&c.word, s.GetData(), 8);
        candidates_.push_back(c);
        if (!firstByte_[s.GetData()[0]]) {
            firstByte_[s.GetData()[0]] = true;
            onlyFirstByte_ = s.GetData()[0];
            ++distinct;
        }
    }
    if (distinct != 1) onlyFirstByte_ = -1;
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

// Format notes: the search is defined as "at each position: ask whether to
// stop, MatchAt, step one byte forward, report progress", which ends at the
// end of the file because a Read of 0 bytes there leaves eof set. Doing
// that literally costs a cached Read and a Seek per byte. Here every
// position whose bytes the cache already holds in one block is examined
// straight from memory, with the same callbacks in the same order; the
// remaining positions (at a block's end, where a signature could straddle
// two blocks, and near the end of the file) take the literal step, which
// also refills the blocks exactly as the literal search would.
int CSignatureList::FindNext(CFile64Ex& file, uint64_t& start, CProgressSink* sink, uint64_t total) const {
    // An empty list matches nowhere and reads nothing, so the literal
    // search would never see the end of the file.
    if (!IsValid()) return -1;
    file.Seek(static_cast<int64_t>(start), CFile64::begin);
    if (file.IsEOF()) return -1;

    CProgressSink* live = sink != nullptr && sink->HasCallback() ? sink : nullptr;
    const bool progress = live != nullptr && total != 0;
    PercentTracker percent(progress ? total : 1);
    uint64_t at = file.GetPosition();
    for (;;) {
        const uint8_t* run = nullptr;
        size_t held = file.CachedRun(at, run);
        if (held >= length_) {
            const size_t last = held - length_;  // offsets 0..last are examined from memory
            if (live == nullptr) {
                size_t i = 0;
                while (i <= last) {
                    if (onlyFirstByte_ >= 0) {
                        const void* hit = std::memchr(run + i, onlyFirstByte_, last + 1 - i);
                        if (hit == nullptr) break;
                        i = static_cast<size_t>(static_cast<const uint8_t*>(hit) - run);
                    } else {
                        while (i <= last && !firstByte_[run[i]]) ++i;
                        if (i > last) break;
                    }
                    int k = MatchFull(run + i);
                    if (k >= 0) {
                        start = file.Seek(static_cast<int64_t>(at + i), CFile64::begin);
                        return k;
                    }
                    ++i;
                }
            } else {
                for (size_t i = 0; i <= last; ++i) {
                    if (live->QueryAbort() != 0) {
                        file.Seek(static_cast<int64_t>(at + i), CFile64::begin);
                        return -1;
                    }
                    int k = firstByte_[run[i]] ? MatchFull(run + i) : -1;
                    if (k >= 0) {
                        start = file.Seek(static_cast<int64_t>(at + i), CFile64::begin);
                        return k;
                    }
                    if (progress) live->SendProgress(percent.At(at + i + 1));
                }
            }
            at += last + 1;
            continue;
        }

        // The literal step.
        file.Seek(static_cast<int64_t>(at), CFile64::begin);
        if (live != nullptr && live->QueryAbort() != 0) return -1;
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

}  // namespace qm::tar
