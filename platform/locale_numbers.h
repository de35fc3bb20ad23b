// The user's thousands and decimal separators, from the numeric locale.
#pragma once

#include <string>

namespace qm::platform {

struct NumberSeparators {
    std::string thousands;  // between groups of three digits
    std::string decimal;    // before the fraction
};

// The separators of the current LC_NUMERIC locale. A locale that groups
// nothing (C, POSIX) gives "," and ".": a byte count of a large archive is
// unreadable without grouping.
NumberSeparators CurrentNumberSeparators();

// Test seam: fixes the separators until cleared.
void SetNumberSeparatorsForTesting(const NumberSeparators& seps);
void ClearNumberSeparatorsForTesting();

}  // namespace qm::platform
