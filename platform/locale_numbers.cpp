/*
 * Answers from the override while one is set, otherwise asks the locale through nl_langinfo on
 * every call.
 */
#include "platform/locale_numbers.h"

#include <langinfo.h>

#include <optional>

namespace qm::platform {
namespace {
std::optional<NumberSeparators> g_override;
}

NumberSeparators CurrentNumberSeparators() {
    if (g_override) return *g_override;
    NumberSeparators seps;
    const char* th = nl_langinfo(THOUSEP);
    const char* dp = nl_langinfo(RADIXCHAR);
    // Each separator falls back by itself when the locale's text is null or empty.
    seps.thousands = (th && *th) ? th : ",";
    seps.decimal = (dp && *dp) ? dp : ".";
    return seps;
}

void SetNumberSeparatorsForTesting(const NumberSeparators& seps) { g_override = seps; }
void ClearNumberSeparatorsForTesting() { g_override.reset(); }

}  // namespace qm::platform
