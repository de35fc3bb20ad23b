#include "frontend/program.h"

#include <cctype>

#include "platform/temp_file.h"

namespace qm {

TSetting DefaultSetting(ProgramKind program) {
    TSetting s;  // the ZIP program's defaults
    s.TempDir = platform::TempDirectory();
    if (program == ProgramKind::MWN) s.OpenFixed = false;
    return s;
}

std::string FixedFileName(const std::string& sourcePath, ProgramKind program) {
    std::string base = sourcePath;
    std::string ext;
    size_t cut = sourcePath.find_last_of("./");
    if (cut != std::string::npos && sourcePath[cut] == '.') {
        base = sourcePath.substr(0, cut);
        ext = sourcePath.substr(cut);
    }
    if (program == ProgramKind::FVN) {
        std::string upper = ext;
        for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        if (upper != ".EXE" && upper != ".ZIP") ext = ".ZIP";
    }
    return base + "_fixed" + ext;
}

ProgramTraits TraitsOf(ProgramKind program) {
    if (program == ProgramKind::FVN) return {true, true, true, 4};
    return {false, false, false, 0};
}

const char* ProgramName(ProgramKind program) {
    switch (program) {
        case ProgramKind::FVN: return "FVN";
        case ProgramKind::MWN: return "MWN";
        case ProgramKind::DMW: return "DMW";
    }
    return "";
}

}  // namespace qm
