#include "platform/options_store.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/atomic_output.h"
#include "platform/os_file.h"

namespace qm::platform {
namespace {

constexpr const char* kHeader = "Windows Registry Editor Version 5.00";

// Registry value and key names ignore letter case; the store keeps that rule
// so a file edited by hand behaves as its format promises. The folded name
// is the index's key, so that a lookup costs the same among 60,000 names as
// among ten.
std::string Folded(const std::string& name) {
    std::string out = name;
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

bool SameName(const std::string& a, const std::string& b) { return a.size() == b.size() && Folded(a) == Folded(b); }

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

// One logical value line ("name"=...) as a value; false for any other line.
bool ParseValue(const std::string& line, OptionsStore::Value& v) {
    size_t pos = 0;
    if (!Unquote(line, pos, v.name) || pos >= line.size() || line[pos] != '=') return false;
    std::string rest = line.substr(pos + 1);
    if (!rest.empty() && rest[0] == '"') {
        size_t p = 0;
        std::string s;
        if (Unquote(rest, p, s) && rest.find_first_not_of(" \t", p) == std::string::npos) {
            v.type = OptionsStore::Type::String;
            v.text = s;
        } else {
            v.type = OptionsStore::Type::Foreign;
            v.text = rest;
        }
    } else if (rest.rfind("dword:", 0) == 0 && ParseDword(rest.substr(6), v.dword)) {
        v.type = OptionsStore::Type::Dword;
    } else {
        v.type = OptionsStore::Type::Foreign;
        v.text = rest;
    }
    return true;
}

std::string RenderValue(const OptionsStore::Value& v) {
    std::string out = Quote(v.name) + "=";
    switch (v.type) {
        case OptionsStore::Type::String: out += Quote(v.text); break;
        case OptionsStore::Type::Dword: {
            char buf[16];
            std::snprintf(buf, sizeof buf, "dword:%08x", v.dword);
            out += buf;
            break;
        }
        case OptionsStore::Type::Foreign: out += v.text; break;
    }
    return out;
}

// The line end a record closes with: "\r\n", "\n", or "" at the end of a file.
std::string LineEnd(const std::string& record) {
    if (record.empty() || record.back() != '\n') return "";
    return record.size() >= 2 && record[record.size() - 2] == '\r' ? "\r\n" : "\n";
}

void TrimCr(std::string& s) {
    while (!s.empty() && s.back() == '\r') s.pop_back();
}

// Folder part of path with its trailing '/', or "" for the current folder.
std::string FolderOf(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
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
    : OptionsStore(name, subkey, filePath, true) {}

OptionsStore::OptionsStore(const std::string& name, const std::string& subkey, const std::string& filePath,
                           bool openFile)
    : name_(name), subkey_(subkey), path_(filePath) {
    if (openFile) ReadFileOrWarn();
}

OptionsStore OptionsStore::FromText(const std::string& name, const std::string& subkey, const std::string& text) {
    OptionsStore store(name, subkey, std::string(), false);
    store.Load(text);
    return store;
}

void OptionsStore::ReadFileOrWarn() {
    auto refuse = [this](int code, const std::string& reason) {
        refusal_ = code;
        warning_ = "Cannot read the options from " + path_ + ": " + reason + "; they are kept for this session only";
    };
    // Follow links by hand: the file written back is the one a link names,
    // so that a link to the user's own file stays a link, and a dangling
    // link gets its file made where it points.
    std::string target = path_;
    struct stat st {};
    for (int hops = 0;; ++hops) {
        if (::lstat(target.c_str(), &st) != 0) {
            int code = errno;
            if (code != ENOENT) return refuse(code, std::strerror(code));
            // Absent: an empty store, made by the first commit; through a
            // dangling link only when the folder it points into is there,
            // never by making folders elsewhere.
            std::string folder = FolderOf(target);
            if (target != path_ && !folder.empty() && !DirectoryExists(folder))
                return refuse(ENOENT, "it is a link into a missing folder");
            writePath_ = target;
            return;
        }
        if (!S_ISLNK(st.st_mode)) break;
        if (hops == 40) return refuse(ELOOP, std::strerror(ELOOP));
        std::string link(static_cast<size_t>(st.st_size > 0 ? st.st_size : 4096) + 1, '\0');
        ssize_t n = ::readlink(target.c_str(), link.data(), link.size());
        if (n < 0) return refuse(errno, std::strerror(errno));
        link.resize(static_cast<size_t>(n));
        target = !link.empty() && link[0] == '/' ? link : FolderOf(target) + link;
    }
    // Anything but a regular file (a pipe would block the program's start,
    // a device might answer forever) is not opened at all.
    if (!S_ISREG(st.st_mode)) return refuse(EINVAL, "it is not a regular file");
    if (st.st_size > kMaxFileSize) return refuse(EFBIG, "it is larger than 4 MiB");
    // Not blocking and not following a link, so that a file swapped for a
    // pipe or a link after the look above cannot hang or mislead us; the
    // open file is then examined once more.
    int fd = ::open(target.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return refuse(errno, std::strerror(errno));
    std::string text;
    int code = 0;
    if (::fstat(fd, &st) != 0) {
        code = errno;
    } else if (!S_ISREG(st.st_mode)) {
        code = EINVAL;
    } else {
        // Room for the size seen and one byte more, growing up to one byte
        // beyond the cap, which tells a file that grew since the look.
        const size_t limit = static_cast<size_t>(kMaxFileSize) + 1;
        text.resize(static_cast<size_t>(st.st_size) + 1);
        size_t got = 0;
        for (;;) {
            if (got == text.size()) {
                if (text.size() == limit) break;
                text.resize(std::min(limit, text.size() * 2));
            }
            ssize_t n = ::read(fd, text.data() + got, text.size() - got);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) code = errno;
            if (n <= 0) break;
            got += static_cast<size_t>(n);
        }
        if (code == 0 && got > static_cast<size_t>(kMaxFileSize)) code = EFBIG;
        text.resize(got);
    }
    ::close(fd);
    if (code == EINVAL) return refuse(code, "it is not a regular file");
    if (code == EFBIG) return refuse(code, "it is larger than 4 MiB");
    if (code != 0) return refuse(code, std::strerror(code));
    writePath_ = target;
    Load(text);
}

void OptionsStore::Load(const std::string& text) {
    lines_.clear();
    entries_.clear();
    index_.clear();
    anchor_ = SIZE_MAX;
    eol_ = "\n";
    const std::string ownKey = "HKEY_CURRENT_USER\\Software\\" + name_ + "\\" + subkey_;
    // Values above the first key line belong to the store's key, as the
    // store has always read hand-made files without one.
    bool own = true;
    size_t pos = 0;
    auto physical = [&](std::string& line) {
        if (pos >= text.size()) return false;
        size_t end = text.find('\n', pos);
        size_t stop = end == std::string::npos ? text.size() : end;
        line.assign(text, pos, stop - pos);
        pos = end == std::string::npos ? text.size() : end + 1;
        return true;
    };
    std::string line;
    std::string next;
    while (pos < text.size()) {
        const size_t start = pos;
        physical(line);
        if (lines_.empty() && pos > start && text[pos - 1] == '\n' && !line.empty() && line.back() == '\r')
            eol_ = "\r\n";
        // Trailing CRs go (CR LF files, and stray ones): a value left ending in
        // CR or in a dangling backslash would, once written back, read as a
        // continuation and swallow the value on the next line.
        TrimCr(line);
        bool cut = false;
        const bool valueLine = !line.empty() && line[0] == '"';
        // A value whose text continues on the next line ends in a backslash
        // (long hex values in exports); join them so the value stays whole.
        while (valueLine && !line.empty() && line.back() == '\\') {
            line.pop_back();
            TrimCr(line);
            if (!physical(next)) {
                // Cut off by the end of the file: the value ends here.
                while (!line.empty() && (line.back() == '\\' || line.back() == '\r')) line.pop_back();
                cut = true;
                break;
            }
            TrimCr(next);
            size_t first = next.find_first_not_of(" \t");
            if (first != std::string::npos) line.append(next, first, std::string::npos);
        }
        std::string record = text.substr(start, pos - start);
        if (cut) {
            // A value cut off by the end of the file is kept as the one line
            // it was read as: its dangling continuation, wherever in its
            // last lines it stood, would join what a commit writes after it.
            const bool ended = record.back() == '\n';
            record = line;
            if (ended) record += '\n';
        }
        const size_t at = lines_.size();
        lines_.push_back(std::move(record));
        if (!valueLine) {
            std::string key = line;
            while (!key.empty() && (key.back() == ' ' || key.back() == '\t')) key.pop_back();
            if (key.size() >= 2 && key.front() == '[' && key.back() == ']') {
                own = SameName(key.substr(1, key.size() - 2), ownKey);
                if (own) anchor_ = at;
            }
            continue;
        }
        Value v;
        if (!own || !ParseValue(line, v)) continue;
        anchor_ = at;
        auto [it, added] = index_.try_emplace(Folded(v.name), entries_.size());
        if (added) {
            entries_.push_back(Entry{std::move(v), at, false});
        } else {
            // A later line of the same name replaces an earlier one, as an
            // import of the file would; the earlier line stays as it is.
            entries_[it->second] = Entry{std::move(v), at, false};
        }
    }
}

std::string OptionsStore::KeyLine() const { return "[HKEY_CURRENT_USER\\Software\\" + name_ + "\\" + subkey_ + "]"; }

std::string OptionsStore::Text() const {
    std::string out;
    std::vector<const Entry*> changedAt(lines_.size(), nullptr);
    bool anyNew = false;
    for (const auto& e : entries_) {
        if (e.line == SIZE_MAX)
            anyNew = true;
        else if (e.changed)
            changedAt[e.line] = &e;
    }
    auto endOpenLine = [&] {
        if (!out.empty() && out.back() != '\n') out += eol_;
    };
    auto appendNew = [&] {
        for (const auto& e : entries_) {
            if (e.line != SIZE_MAX) continue;
            endOpenLine();
            out += RenderValue(e.value) + eol_;
        }
    };
    if (lines_.empty()) {
        if (!anyNew) return out;
        out = std::string(kHeader) + eol_ + eol_ + KeyLine() + eol_;
        appendNew();
        return out;
    }
    for (size_t i = 0; i < lines_.size(); ++i) {
        if (changedAt[i])
            out += RenderValue(changedAt[i]->value) + LineEnd(lines_[i]);
        else
            out += lines_[i];
        if (i == anchor_ && anyNew) appendNew();
    }
    if (anchor_ == SIZE_MAX && anyNew) {
        // The file has no place of ours yet: our key goes at its end, after
        // a blank line as between the keys of an export.
        endOpenLine();
        const bool blank = out.size() >= eol_.size() * 2 && out.ends_with(eol_ + eol_);
        if (!blank) out += eol_;
        out += KeyLine() + eol_;
        appendNew();
    }
    return out;
}

std::vector<OptionsStore::Value> OptionsStore::Values() const {
    std::vector<Value> out;
    out.reserve(entries_.size());
    for (const auto& e : entries_) out.push_back(e.value);
    return out;
}

const OptionsStore::Entry* OptionsStore::Find(const std::string& name) const {
    auto it = index_.find(Folded(name));
    return it == index_.end() ? nullptr : &entries_[it->second];
}

OptionsStore::Entry& OptionsStore::Slot(const std::string& name) {
    auto [it, added] = index_.try_emplace(Folded(name), entries_.size());
    if (added) {
        Entry e;
        e.value.name = name;
        entries_.push_back(std::move(e));
    }
    return entries_[it->second];
}

bool OptionsStore::IsString(const std::string& name) const {
    const Entry* e = Find(name);
    return e && e->value.type == Type::String;
}

std::optional<std::string> OptionsStore::ReadString(const std::string& name) const {
    const Entry* e = Find(name);
    if (!e || e->value.type != Type::String) return std::nullopt;
    return e->value.text;
}

std::optional<int32_t> OptionsStore::ReadDword(const std::string& name) const {
    const Entry* e = Find(name);
    if (!e || e->value.type != Type::Dword) return std::nullopt;
    return static_cast<int32_t>(e->value.dword);
}

void OptionsStore::WriteString(const std::string& name, const std::string& text) {
    Entry& e = Slot(name);
    if (e.line != SIZE_MAX && e.value.type == Type::String && e.value.text == text) return;
    e.value.type = Type::String;
    e.value.text = text;
    e.changed = true;
    dirty_ = true;
}

void OptionsStore::WriteDword(const std::string& name, int32_t value) {
    Entry& e = Slot(name);
    const auto dword = static_cast<uint32_t>(value);
    if (e.line != SIZE_MAX && e.value.type == Type::Dword && e.value.dword == dword) return;
    e.value.type = Type::Dword;
    e.value.text.clear();
    e.value.dword = dword;
    e.changed = true;
    dirty_ = true;
}

bool OptionsStore::Commit(FileSystem& files) {
    if (refusal_ != 0) {
        errno = refusal_;
        return false;
    }
    if (!dirty_) return true;
    if (writePath_.empty()) {
        errno = EINVAL;
        return false;
    }
    // The file may have been swapped for a pipe or a device since it was
    // read; the output would then be written into it (to a reader of the
    // pipe, say) rather than replace a file.
    struct stat st {};
    if (::lstat(writePath_.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
        errno = EINVAL;
        return false;
    }
    const std::string folder = FolderOf(writePath_);
    if (folder.size() > 1 && !MakeFolders(folder.substr(0, folder.size() - 1))) return false;
    const std::string text = Text();
    if (!WriteFileAtomically(writePath_, text, files)) return false;
    Load(text);
    dirty_ = false;
    return true;
}

}  // namespace qm::platform
