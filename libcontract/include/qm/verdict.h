// What a repair made of one entry: the verdict every engine's report row
// carries beside its status text. The status text is for people and its
// wording differs per engine; the verdict is the one ladder every engine
// and front end shares, for what is decided from the report.
#pragma once

#include <cstdint>

namespace qm {

enum class Verdict : uint8_t {
    Intact,       // the data checks out against its own checksum as it stood
    Repaired,     // the data checks out once a wrong value was corrected
    Partial,      // only part of the data could be recovered
    Damaged,      // the data is there but does not check out
    NotVerified,  // kept as found; nothing could check it
    Lost,         // known to have existed, nothing of it recovered
};

// Whether a row with this verdict makes the output damaged or incomplete.
// An entry nothing could check (encrypted, a method not decoded) does not.
constexpr bool MarksDamage(Verdict verdict) {
    return verdict == Verdict::Partial || verdict == Verdict::Damaged || verdict == Verdict::Lost;
}

// The verdict's name in machine-readable output ("not-verified").
constexpr const char* VerdictName(Verdict verdict) {
    switch (verdict) {
        case Verdict::Intact: return "intact";
        case Verdict::Repaired: return "repaired";
        case Verdict::Partial: return "partial";
        case Verdict::Damaged: return "damaged";
        case Verdict::NotVerified: return "not-verified";
        case Verdict::Lost: return "lost";
    }
    return "not-verified";
}

}  // namespace qm
