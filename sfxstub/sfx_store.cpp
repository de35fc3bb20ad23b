/*
 * Keeps the overwrite check box between runs, reading it leniently and writing it in one form;
 * both functions open the store afresh, so nothing is cached here.
 */
#include "sfxstub/sfx_store.h"

#include <cstdlib>

#include "platform/options_store.h"

namespace qm::sfx {

namespace {
constexpr const char* kKey = "FVN";
constexpr const char* kSubkey = "SFX";
constexpr const char* kValueName = "Overwrite";
}  // namespace

std::string SfxStorePath() { return platform::OptionsStore::ConfigRoot() + "/" + kKey + "/" + kSubkey + ".reg"; }

bool LoadOverwriteSetting(const std::string& storePath) {
    platform::OptionsStore store(kKey, kSubkey, storePath);
    if (auto d = store.ReadDword(kValueName)) return *d != 0;
    if (auto s = store.ReadString(kValueName)) {
        char* end = nullptr;
        long v = std::strtol(s->c_str(), &end, 10);
        // Requires the whole text to be a number: "0" unchecks, "12x" stops at 'x' and falls
        // through to checked. An empty string also leaves *end at '\0', hence the separate test.
        if (!s->empty() && *end == '\0') return v != 0;
    }
    return true;
}

bool StoreOverwriteSetting(const std::string& storePath, bool checked) {
    platform::OptionsStore store(kKey, kSubkey, storePath);
    store.WriteString(kValueName, checked ? "1" : "0");
    return store.Commit();
}

}  // namespace qm::sfx
