// Fuzzes the options store's reader: the input is the text of a SUBKEY.reg
// file. Parsing must hold up on any bytes, and the string and integer values
// it yields must survive a render and a second parse unchanged, since
// Commit() writes exactly that render.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/options_store.h"

using qm::platform::OptionsStore;

namespace {

// Every string and integer value of a (as the programs read them) is in b
// with the same type and content. Foreign values are kept as written but
// never read, so their text is not compared.
bool KeepsReadableValues(const std::vector<OptionsStore::Value>& a, const std::vector<OptionsStore::Value>& b) {
    for (const auto& v : a) {
        if (v.type == OptionsStore::Type::Foreign) continue;
        bool found = false;
        for (const auto& w : b) {
            if (w.name != v.name) continue;
            found = w.type == v.type && (v.type == OptionsStore::Type::Dword ? w.dword == v.dword : w.text == v.text);
        }
        if (!found) return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const auto values = OptionsStore::Parse(text);
    const std::string rendered = OptionsStore::Render("FVN", "Misc", values);
    const auto again = OptionsStore::Parse(rendered);
    if (!KeepsReadableValues(values, again)) std::abort();
    return 0;
}
