/*
 * Derives from a program's profile its default options and the name of a fixed file.
 */
#include "frontend/program.h"

#include <cctype>

#include "platform/temp_file.h"

namespace qm {

TSetting DefaultSetting(const ProgramProfile& program) {
    TSetting s;
    s.TempDir = platform::TempDirectory();
    s.OpenFixed = program.options.openFixedByDefault;
    return s;
}

namespace {
std::string Upper(std::string text) {
    for (auto& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}
}  // namespace

// With ".tar.gz" as a compressed ending, "a.tar.gz" becomes "a_fixed.tar.gz"; if plain and
// plainExtension is ".tar", "a_fixed.tar".
std::string FixedFileName(const std::string& sourcePath, const ProgramProfile& program, bool plain) {
    const FixedNameRule& rule = program.fixedName;
    const std::string upper = Upper(sourcePath);
    for (const char* ending : rule.compressedEndings) {
        const std::string e = Upper(ending);
        const size_t at = upper.size() - e.size();
        // The size test must come first, as at wraps around for a shorter path. A file named by
        // the ending alone, "dir/.tgz", is left to the general rule.
        if (upper.size() > e.size() && upper.compare(at, e.size(), e) == 0 && sourcePath[at - 1] != '/')
            return sourcePath.substr(0, at) + "_fixed" +
                   (plain && rule.plainExtension ? std::string(rule.plainExtension) : sourcePath.substr(at));
    }
    std::string base = sourcePath;
    std::string ext;
    // Stopping at '/' too keeps a folder's dot from counting: "my.dir/file" has no extension.
    size_t cut = sourcePath.find_last_of("./");
    if (cut != std::string::npos && sourcePath[cut] == '.') {
        base = sourcePath.substr(0, cut);
        ext = sourcePath.substr(cut);
    }
    if (rule.otherExtension) {
        bool kept = false;
        for (const char* k : rule.keptExtensions) kept = kept || Upper(ext) == Upper(k);
        if (!kept) ext = rule.otherExtension;
    }
    return base + "_fixed" + ext;
}

}  // namespace qm
