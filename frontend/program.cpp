/*
 * Supplies a program's starting settings and derives the name of the fixed file from the source
 * path.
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

std::string FixedFileName(const std::string& sourcePath, const ProgramProfile& program) {
    std::string base = sourcePath;
    std::string ext;
    // Finding the last dot or slash keeps a dot in a folder name from counting: "/a.b/file"
    // becomes "/a.b/file_fixed".
    size_t cut = sourcePath.find_last_of("./");
    if (cut != std::string::npos && sourcePath[cut] == '.') {
        base = sourcePath.substr(0, cut);
        ext = sourcePath.substr(cut);
    }
    const FixedNameRule& rule = program.fixedName;
    // Without otherExtension the source's extension stays; otherwise only the kept ones do,
    // compared without regard to case.
    if (rule.otherExtension) {
        bool kept = false;
        for (const char* k : rule.keptExtensions) kept = kept || Upper(ext) == Upper(k);
        if (!kept) ext = rule.otherExtension;
    }
    return base + "_fixed" + ext;
}

}  // namespace qm
