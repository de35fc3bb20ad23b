// Fuzzes the options store's reader: the input is the text of a SUBKEY.reg
// file. Parsing must hold up on any bytes, and after a change and an
// addition the string and integer values it read must survive the store's
// text and a second parse unchanged, since Commit() writes exactly that text.
#include <strings.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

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
    const OptionsStore store = OptionsStore::FromText("FVN", "Misc", text);
    // With a value changed and one added, every other value reads as before.
    OptionsStore changed = store;
    changed.WriteString("BufSize", "1");
    changed.WriteDword("FuzzAdded", 7);
    auto expected = store.Values();
    std::erase_if(expected, [](const OptionsStore::Value& v) {
        return ::strcasecmp(v.name.c_str(), "BufSize") == 0 || ::strcasecmp(v.name.c_str(), "FuzzAdded") == 0;
    });
    const auto again = OptionsStore::FromText("FVN", "Misc", changed.Text()).Values();
    if (!KeepsReadableValues(expected, again)) std::abort();
    if (OptionsStore::FromText("FVN", "Misc", changed.Text()).ReadDword("FuzzAdded") != 7) std::abort();
    return 0;
}
