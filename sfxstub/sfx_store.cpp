#include "sfxstub/sfx_store.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "sfxstub/safe_target.h"

namespace qm::sfx {
namespace {

constexpr const char* kHeader = "REGEDIT4";
constexpr const char* kKeyLine = "[HKEY_CURRENT_USER\\Software\\FVN\\SFX]";
constexpr const char* kValueName = "Overwrite";

bool ReadWholeFile(const std::string& path, std::string* text) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char buf[4096];
    ssize_t n;
    // The store holds a handful of lines; a huge file is no store of ours.
    while ((n = ::read(fd, buf, sizeof buf)) > 0 && text->size() < (1u << 20)) text->append(buf, static_cast<size_t>(n));
    ::close(fd);
    return n == 0;
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::string line;
    for (char c : text) {
        if (c == '\n') {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            lines.push_back(line);
            line.clear();
        } else {
            line += c;
        }
    }
    if (!line.empty()) lines.push_back(line);
    return lines;
}

bool SameNameIgnoringCase(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

// Reads a whole decimal integer (an optional sign, digits, nothing else).
std::optional<long long> ParseDecimal(const std::string& s) {
    if (s.empty()) return std::nullopt;
    char* end = nullptr;
    errno = 0;
    long long v = std::strtoll(s.c_str(), &end, 10);
    if (errno != 0 || end == s.c_str() || *end != '\0' || s[0] == ' ' || s[0] == '\t') return std::nullopt;
    return v;
}

}  // namespace

std::string SfxStorePath() {
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    std::string root;
    if (xdg && xdg[0] == '/') {
        root = xdg;
    } else {
        const char* home = std::getenv("HOME");
        if (!home || !*home) return "";
        root = std::string(home) + "/.config";
    }
    if (root.back() != '/') root += '/';
    return root + "FVN/SFX.reg";
}

std::optional<std::string> ValueOfLine(const std::string& line, const std::string& name) {
    if (line.size() < 3 || line[0] != '"') return std::nullopt;
    size_t close = line.find('"', 1);
    if (close == std::string::npos || close + 1 >= line.size() || line[close + 1] != '=') return std::nullopt;
    if (!SameNameIgnoringCase(line.substr(1, close - 1), name)) return std::nullopt;
    return line.substr(close + 2);
}

bool LoadOverwriteSetting(const std::string& storePath) {
    constexpr bool kDefault = true;
    std::string text;
    if (storePath.empty() || !ReadWholeFile(storePath, &text)) return kDefault;
    std::optional<std::string> raw;
    for (const auto& line : Lines(text))
        if (auto v = ValueOfLine(line, kValueName)) raw = v;
    if (!raw) return kDefault;
    const std::string& v = *raw;
    if (v.size() >= 2 && v.front() == '"' && v.back() == '"') {
        auto n = ParseDecimal(v.substr(1, v.size() - 2));
        return n ? *n != 0 : kDefault;
    }
    const std::string kDword = "dword:";
    if (v.size() == kDword.size() + 8 && v.compare(0, kDword.size(), kDword) == 0) {
        uint32_t n = 0;
        for (size_t i = kDword.size(); i < v.size(); ++i) {
            char c = v[i];
            int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
            if (digit < 0) return kDefault;
            n = n << 4 | static_cast<uint32_t>(digit);
        }
        return n != 0;
    }
    return kDefault;  // another type (hex:, binary...) reads as absent
}

bool StoreOverwriteSetting(const std::string& storePath, bool checked) {
    if (storePath.empty()) return false;
    size_t slash = storePath.rfind('/');
    std::string folder = slash == std::string::npos ? "." : storePath.substr(0, slash);
    if (!ForceFolders(folder)) return false;

    // Other values of the key stay as they were.
    std::string text, old;
    text = std::string(kHeader) + "\n\n" + kKeyLine + "\n";
    if (ReadWholeFile(storePath, &old))
        for (const auto& line : Lines(old))
            if (!line.empty() && line[0] == '"' && !ValueOfLine(line, kValueName)) text += line + "\n";
    text += std::string("\"") + kValueName + "\"=\"" + (checked ? "1" : "0") + "\"\n";

    std::string temp = storePath + ".XXXXXX";
    std::vector<char> name(temp.begin(), temp.end());
    name.push_back('\0');
    int fd = ::mkstemp(name.data());
    if (fd < 0) return false;
    bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ok = ::fsync(fd) == 0 && ok;
    ok = ::close(fd) == 0 && ok;
    if (ok && ::rename(name.data(), storePath.c_str()) == 0) return true;
    ::unlink(name.data());
    return false;
}

}  // namespace qm::sfx
