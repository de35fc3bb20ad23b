#include "platform/options_store.h"

#include <fcntl.h>
#include <pwd.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/os_file.h"
#include "platform/temp_file.h"

namespace qm::platform {
namespace {

constexpr const char* kHeader = "Windows Registry Editor Version 5.00";

bool SameName(const std::string& a, const std::string& b) {
    // Registry value names ignore letter case; the store keeps that rule so a
    // file edited by hand behaves as its format promises.
    return a.size() == b.size() && ::strncasecmp(a.c_str(), b.c_str(), a.size()) == 0;
}

// Quoted text with the export's escapes. Besides \\ and \" we write \n and
// \r, which a registry export cannot hold in a string, so that a folder
// name with a line break cannot split the file.
std::string Quote(const std::string& s) {
    std::string out = "\"";
    for (char c : s) {
        switch (c) {
            case '\\': out += "\\\\"; break;
            case '"': out += "\\\""; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            default: out += c;
        }
    }
    return out + "\"";
}

// Reads a quoted text starting at s[pos] == '"'; sets pos after the closing
// quote. False when the quote is not closed.
bool Unquote(const std::string& s, size_t& pos, std::string& out) {
    out.clear();
    for (size_t i = pos + 1; i < s.size(); ++i) {
        char c = s[i];
        if (c == '"') {
            pos = i + 1;
            return true;
        }
        if (c == '\\' && i + 1 < s.size()) {
            char n = s[++i];
            out += n == 'n' ? '\n' : n == 'r' ? '\r' : n;
        } else {
            out += c;
        }
    }
    return false;
}

// A dword is exactly eight hex digits, as exports write it; anything else
// is unreadable and reads as absent.
bool ParseDword(const std::string& hex, uint32_t& value) {
    if (hex.size() != 8) return false;
    uint32_t v = 0;
    for (char c : hex) {
        int d = (c >= '0' && c <= '9')   ? c - '0'
                : (c >= 'a' && c <= 'f') ? c - 'a' + 10
                : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                         : -1;
        if (d < 0) return false;
        v = v * 16 + static_cast<uint32_t>(d);
    }
    value = v;
    return true;
}

bool MakeFolders(const std::string& path) {
    for (size_t i = 1; i <= path.size(); ++i) {
        if (i == path.size() || path[i] == '/') {
            std::string part = path.substr(0, i);
            if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
        }
    }
    return DirectoryExists(path);
}

}  // namespace

std::string OptionsStore::ConfigRoot() {
    // An XDG base directory must be absolute; a relative one is ignored.
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    if (xdg && xdg[0] == '/') return xdg;
    const char* home = std::getenv("HOME");
    std::string h = home && *home ? home : "";
    if (h.empty()) {
        if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) h = pw->pw_dir;
    }
    return h + "/.config";
}

OptionsStore::OptionsStore(const std::string& name, const std::string& subkey)
    : OptionsStore(name, subkey, ConfigRoot() + "/" + name + "/" + subkey + ".reg") {
    MakeFolders(ConfigRoot() + "/" + name);  // a failure shows later, when Commit cannot write
}

OptionsStore::OptionsStore(const std::string& name, const std::string& subkey, const std::string& filePath)
    : name_(name), subkey_(subkey), path_(filePath) {
    std::ifstream in(path_, std::ios::binary);
    if (!in) return;  // absent or unreadable: an empty store
    std::stringstream text;
    text << in.rdbuf();
    if (in.bad()) return;
    for (auto& v : Parse(text.str())) Slot(v.name) = std::move(v);
}

std::vector<OptionsStore::Value> OptionsStore::Parse(const std::string& text) {
    std::vector<Value> values;
    std::istringstream in(text);
    std::string line;
    // Trailing CRs go (CR LF files, and stray ones): a value left ending in
    // CR or in a dangling backslash would, once Render() writes it back,
    // read as a continuation and swallow the value on the next line.
    auto trimCr = [](std::string& s) {
        while (!s.empty() && s.back() == '\r') s.pop_back();
    };
    while (std::getline(in, line)) {
        trimCr(line);
        if (line.empty() || line[0] != '"') continue;  // header, key line, comment
        // A value whose text continues on the next line ends in a backslash
        // (long hex values in exports); join them so the value stays whole.
        while (!line.empty() && line.back() == '\\') {
            std::string next;
            line.pop_back();
            trimCr(line);
            if (!std::getline(in, next)) {
                // Cut off by the end of the file: the value ends here.
                while (!line.empty() && (line.back() == '\\' || line.back() == '\r')) line.pop_back();
                break;
            }
            trimCr(next);
            size_t start = next.find_first_not_of(" \t");
            line += start == std::string::npos ? "" : next.substr(start);
        }
        Value v;
        size_t pos = 0;
        if (!Unquote(line, pos, v.name) || pos >= line.size() || line[pos] != '=') continue;
        std::string rest = line.substr(pos + 1);
        if (!rest.empty() && rest[0] == '"') {
            size_t p = 0;
            std::string s;
            if (Unquote(rest, p, s) && rest.find_first_not_of(" \t", p) == std::string::npos) {
                v.type = Type::String;
                v.text = s;
            } else {
                v.type = Type::Foreign;
                v.text = rest;
            }
        } else if (rest.rfind("dword:", 0) == 0 && ParseDword(rest.substr(6), v.dword)) {
            v.type = Type::Dword;
        } else {
            v.type = Type::Foreign;
            v.text = rest;
        }
        // A later line of the same name replaces an earlier one, as an
        // import of the file would.
        bool replaced = false;
        for (auto& old : values)
            if (SameName(old.name, v.name)) {
                old = v;
                replaced = true;
            }
        if (!replaced) values.push_back(std::move(v));
    }
    return values;
}

std::string OptionsStore::Render(const std::string& name, const std::string& subkey, const std::vector<Value>& values) {
    std::string out = std::string(kHeader) + "\n\n[HKEY_CURRENT_USER\\Software\\" + name + "\\" + subkey + "]\n";
    for (const auto& v : values) {
        out += Quote(v.name) + "=";
        switch (v.type) {
            case Type::String: out += Quote(v.text); break;
            case Type::Dword: {
                char buf[16];
                std::snprintf(buf, sizeof buf, "dword:%08x", v.dword);
                out += buf;
                break;
            }
            case Type::Foreign: out += v.text; break;
        }
        out += "\n";
    }
    return out;
}

const OptionsStore::Value* OptionsStore::Find(const std::string& name) const {
    for (const auto& v : values_)
        if (SameName(v.name, name)) return &v;
    return nullptr;
}

OptionsStore::Value& OptionsStore::Slot(const std::string& name) {
    for (auto& v : values_)
        if (SameName(v.name, name)) return v;
    Value v;
    v.name = name;
    values_.push_back(std::move(v));
    return values_.back();
}

bool OptionsStore::IsString(const std::string& name) const {
    const Value* v = Find(name);
    return v && v->type == Type::String;
}

std::optional<std::string> OptionsStore::ReadString(const std::string& name) const {
    const Value* v = Find(name);
    if (!v || v->type != Type::String) return std::nullopt;
    return v->text;
}

std::optional<int32_t> OptionsStore::ReadDword(const std::string& name) const {
    const Value* v = Find(name);
    if (!v || v->type != Type::Dword) return std::nullopt;
    return static_cast<int32_t>(v->dword);
}

void OptionsStore::WriteString(const std::string& name, const std::string& text) {
    Value& v = Slot(name);
    v.type = Type::String;
    v.text = text;
    dirty_ = true;
}

void OptionsStore::WriteDword(const std::string& name, int32_t value) {
    Value& v = Slot(name);
    v.type = Type::Dword;
    v.text.clear();
    v.dword = static_cast<uint32_t>(value);
    dirty_ = true;
}

bool OptionsStore::Commit(FileSystem& files) {
    if (!dirty_) return true;
    std::string folder = path_.substr(0, path_.rfind('/') + 1);
    if (!MakeFolders(folder.substr(0, folder.size() - 1))) return false;
    std::string temp = CreateUniqueTempFile(folder, "." + subkey_ + ".");
    if (temp.empty()) return false;
    std::string text = Render(name_, subkey_, values_);
    int fd = ::open(temp.c_str(), O_WRONLY | O_CLOEXEC);
    bool ok = fd >= 0;
    if (ok) {
        ok = files.Write(fd, text.data(), text.size()) == static_cast<int64_t>(text.size());
        // The data must be on disk before the rename makes it the store.
        ok = ::fsync(fd) == 0 && ok;
        ok = ::close(fd) == 0 && ok;
    }
    if (ok) ok = ::rename(temp.c_str(), path_.c_str()) == 0;
    if (!ok) {
        int e = errno;
        ::unlink(temp.c_str());
        errno = e ? e : EIO;
        return false;
    }
    dirty_ = false;
    return true;
}

}  // namespace qm::platform
