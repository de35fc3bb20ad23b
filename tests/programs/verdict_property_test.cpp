// Whatever the damage, the verdict holds: small archives from several makers
// are cut at every length and damaged by seeded corruptions, each copy is
// repaired by the console program, and what the JSON document says is
// checked against what the format's own reader gets from the output:
//   1. the source is left as it was;
//   2. the program ends with 0, 3 or 1 (no crash, no time-out);
//   3. on 0 or 3, an entry called intact or repaired extracts byte-identical
//      to the file the archive was made from;
//   4. on 0 or 3, every entry of the output that holds data has its row;
//   5. on 0, the reader accepts the whole output.
// Each case runs in its own folder, several at a time; a failure names the
// cut length or the seed and the damage, so it can be made again.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <thread>

#include "tests/support/test_support.h"

using namespace qm::test;

namespace {

// Limits for every program a case runs: output files in 1 KiB blocks, and
// seconds.
constexpr int kFileLimitKiB = 8192;
constexpr int kCaseTimeout = 20;
// Sources up to this size are cut at every length; larger ones at every
// header boundary and its neighbours and at about kStridePoints points.
constexpr size_t kEveryCutUpTo = 4096;
constexpr size_t kStridePoints = 300;
constexpr uint32_t kCorruptions = 300;
constexpr size_t kShownFailures = 20;

// ---- A small JSON reader: enough for the console program's document ----

struct Json {
    enum class Kind { Null, Bool, Number, String, Array, Object } kind = Kind::Null;
    std::string text;  // a string's value, or a number's or literal's spelling
    std::vector<Json> items;
    std::vector<std::pair<std::string, Json>> members;

    const Json* Get(const std::string& key) const {
        for (const auto& [k, v] : members)
            if (k == key) return &v;
        return nullptr;
    }
};

class JsonParser {
public:
    explicit JsonParser(const std::string& s) : s_(s) {}

    std::optional<Json> Document() {
        Json v;
        if (!Value(v)) return std::nullopt;
        Skip();
        if (pos_ != s_.size()) return std::nullopt;
        return v;
    }

private:
    void Skip() {
        while (pos_ < s_.size() && (s_[pos_] == ' ' || s_[pos_] == '\n' || s_[pos_] == '\r' || s_[pos_] == '\t'))
            ++pos_;
    }
    bool Eat(char c) {
        Skip();
        if (pos_ < s_.size() && s_[pos_] == c) return ++pos_, true;
        return false;
    }
    static void AppendUtf8(std::string& out, uint32_t cp) {
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }
    bool String(std::string& out) {
        if (!Eat('"')) return false;
        while (pos_ < s_.size()) {
            char c = s_[pos_++];
            if (c == '"') return true;
            if (c != '\\') {
                out += c;
                continue;
            }
            if (pos_ >= s_.size()) return false;
            char e = s_[pos_++];
            switch (e) {
                case 'n': out += '\n'; break;
                case 't': out += '\t'; break;
                case 'r': out += '\r'; break;
                case 'b': out += '\b'; break;
                case 'f': out += '\f'; break;
                case 'u': {
                    if (pos_ + 4 > s_.size()) return false;
                    AppendUtf8(out, static_cast<uint32_t>(std::stoul(s_.substr(pos_, 4), nullptr, 16)));
                    pos_ += 4;
                    break;
                }
                default: out += e;
            }
        }
        return false;
    }
    bool Value(Json& v) {
        Skip();
        if (pos_ >= s_.size()) return false;
        const char c = s_[pos_];
        if (c == '"') {
            v.kind = Json::Kind::String;
            return String(v.text);
        }
        if (c == '[') {
            ++pos_;
            v.kind = Json::Kind::Array;
            if (Eat(']')) return true;
            do {
                v.items.emplace_back();
                if (!Value(v.items.back())) return false;
            } while (Eat(','));
            return Eat(']');
        }
        if (c == '{') {
            ++pos_;
            v.kind = Json::Kind::Object;
            if (Eat('}')) return true;
            do {
                std::string key;
                if (!String(key) || !Eat(':')) return false;
                v.members.emplace_back(key, Json{});
                if (!Value(v.members.back().second)) return false;
            } while (Eat(','));
            return Eat('}');
        }
        const size_t start = pos_;
        while (pos_ < s_.size() && std::string(",]} \n\r\t").find(s_[pos_]) == std::string::npos) ++pos_;
        if (pos_ == start) return false;
        v.text = s_.substr(start, pos_ - start);
        v.kind = v.text == "null"                        ? Json::Kind::Null
                 : v.text == "true" || v.text == "false" ? Json::Kind::Bool
                                                         : Json::Kind::Number;
        return true;
    }

    const std::string& s_;
    size_t pos_ = 0;
};

// ---- Running programs in a case folder ----

struct Run {
    int status = -1;
    std::vector<uint8_t> out;  // standard output, whole (the file limit bounds it)
    std::string err;           // standard error, at most 4 KiB
};

std::string ReadFileText(const std::string& path, size_t limit) {
    std::string s;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        char buf[4096];
        size_t n = 0;
        while (s.size() < limit && (n = std::fread(buf, 1, sizeof buf, f)) > 0)
            s.append(buf, std::min(n, limit - s.size()));
        std::fclose(f);
    }
    return s;
}

// Runs argv in dir with the time limit and a limit on every file it writes;
// standard output and error go to files of the folder, so a long JSON
// document is read whole and a reader's complaints stay out of its data.
Run RunIn(const std::string& dir, const std::vector<std::string>& argv) {
    std::vector<std::string> cmd{"bash", "-c",
                                 "ulimit -f " + std::to_string(kFileLimitKiB) + "; exec \"$@\" >.out 2>.err", "bash"};
    cmd.insert(cmd.end(), argv.begin(), argv.end());
    Run r;
    r.status = RunCommand(cmd, dir, kCaseTimeout).status;
    std::error_code ec;
    if (std::filesystem::exists(dir + "/.out", ec)) r.out = ReadBytes(dir + "/.out");
    r.err = ReadFileText(dir + "/.err", 4096);
    return r;
}

std::string Text(const std::vector<uint8_t>& b) { return std::string(b.begin(), b.end()); }

std::vector<std::string> Lines(const std::string& s) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < s.size()) {
        size_t end = s.find('\n', start);
        if (end == std::string::npos) end = s.size();
        lines.push_back(s.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

std::vector<std::string> Fields(const std::string& line) {
    std::vector<std::string> f;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && line[i] == ' ') ++i;
        size_t start = i;
        while (i < line.size() && line[i] != ' ') ++i;
        if (i > start) f.push_back(line.substr(start, i - start));
    }
    return f;
}

// The rest of line after its first n space-separated fields.
std::string AfterFields(const std::string& line, size_t n) {
    size_t i = 0;
    for (size_t k = 0; k < n; ++k) {
        while (i < line.size() && line[i] == ' ') ++i;
        while (i < line.size() && line[i] != ' ') ++i;
    }
    if (i < line.size()) ++i;  // the one space before the name
    return line.substr(std::min(i, line.size()));
}

bool IsNumber(const std::string& s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A name as a reader's pattern: its wildcard characters stand for
// themselves, and a run of bytes that are not printable ASCII (which the
// reader may hold in another encoding) matches any run.
std::string Pattern(const std::string& name) {
    std::string p;
    bool inOdd = false;
    for (char c : name) {
        const bool odd = static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7F;
        if (odd) {
            if (!inOdd) p += '*';
        } else if (c == '*' || c == '?' || c == '[') {
            p += std::string("[") + c + "]";
        } else {
            p += c;
        }
        inOdd = odd;
    }
    return p;
}

// The program's spelling of a name with its \xHH escapes undone.
std::string Unescaped(const std::string& name) {
    std::string raw;
    for (size_t i = 0; i < name.size(); ++i) {
        if (name[i] == '\\' && i + 3 < name.size() && name[i + 1] == 'x' &&
            std::isxdigit(static_cast<unsigned char>(name[i + 2])) &&
            std::isxdigit(static_cast<unsigned char>(name[i + 3]))) {
            raw += static_cast<char>(std::stoi(name.substr(i + 2, 2), nullptr, 16));
            i += 3;
        } else {
            raw += name[i];
        }
    }
    return raw;
}

// A name as the report and the readers can both spell it: the program's
// \xHH escapes undone, CAB's '\\' as '/', and every byte that is not
// printable ASCII as '?' (readers print such bytes each in their own way).
std::string Canonical(const std::string& name) {
    std::string raw = Unescaped(name);
    for (char& c : raw) {
        if (c == '\\') c = '/';
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7F) c = '?';
    }
    return raw;
}

// ---- The formats' readers ----

struct Listed {
    std::string name;
    uint64_t size = 0;
};

class Reader {
public:
    virtual ~Reader() = default;
    // The entries of archive that hold data, as the reader lists them.
    virtual std::vector<Listed> DataEntries(const std::string& dir, const std::string& archive) const = 0;
    // The bytes of the entry called name (its report spelling), or nothing
    // when the reader fails on it.
    virtual std::optional<std::vector<uint8_t>> Extract(const std::string& dir, const std::string& archive,
                                                        const std::string& name) const = 0;
    // Whether the reader accepts the whole archive; why not, in *why.
    virtual bool AcceptsWhole(const std::string& dir, const std::string& archive, std::string* why) const = 0;
    // Offsets where a record of the format starts (or its data does).
    virtual std::vector<size_t> Boundaries(const std::vector<uint8_t>& archive) const = 0;
};

std::string FirstLine(const std::string& s) { return s.substr(0, s.find('\n')); }

class ZipReader : public Reader {
public:
    std::vector<Listed> DataEntries(const std::string& dir, const std::string& archive) const override {
        // zipinfo's short form: mode, version, system, size, type, method,
        // date, time, name.
        std::vector<Listed> list;
        for (const auto& line : Lines(Text(RunIn(dir, {"zipinfo", archive}).out))) {
            const auto f = Fields(line);
            if (f.size() < 9 || !IsNumber(f[3]) || f[1].find('.') == std::string::npos) continue;
            const uint64_t size = std::stoull(f[3]);
            if (size > 0) list.push_back({AfterFields(line, 8), size});
        }
        return list;
    }
    std::optional<std::vector<uint8_t>> Extract(const std::string& dir, const std::string& archive,
                                                const std::string& name) const override {
        auto r = RunIn(dir, {"unzip", "-p", archive, Pattern(Unescaped(name))});
        if (r.status != 0) return std::nullopt;
        return r.out;
    }
    bool AcceptsWhole(const std::string& dir, const std::string& archive, std::string* why) const override {
        auto r = RunIn(dir, {"unzip", "-tq", archive});
        *why = "unzip -t exit " + std::to_string(r.status) + ": " + FirstLine(Text(r.out) + r.err);
        return r.status == 0;
    }
    std::vector<size_t> Boundaries(const std::vector<uint8_t>& a) const override {
        std::vector<size_t> b{0, a.size()};
        for (size_t i = 0; i + 4 <= a.size(); ++i) {
            if (a[i] != 'P' || a[i + 1] != 'K') continue;
            const int kind = a[i + 2] * 256 + a[i + 3];
            if (kind == 0x0304 && i + 30 <= a.size()) {
                b.push_back(i);
                b.push_back(i + 30 + a[i + 26] + a[i + 27] * 256u + a[i + 28] + a[i + 29] * 256u);
            } else if (kind == 0x0102 || kind == 0x0506 || kind == 0x0708 || kind == 0x0606 || kind == 0x0607) {
                b.push_back(i);
            }
        }
        return b;
    }
};

class TarReader : public Reader {
public:
    std::vector<Listed> DataEntries(const std::string& dir, const std::string& archive) const override {
        // tar -tv: mode, owner, size, date, time, name; links and folders
        // hold no data, so only regular files count.
        std::vector<Listed> list;
        for (const auto& line : Lines(Text(RunIn(dir, {"tar", "--quoting-style=literal", "-tvf", archive}).out))) {
            const auto f = Fields(line);
            if (f.size() < 6 || line[0] != '-' || !IsNumber(f[2])) continue;
            const uint64_t size = std::stoull(f[2]);
            if (size > 0) list.push_back({AfterFields(line, 5), size});
        }
        return list;
    }
    std::optional<std::vector<uint8_t>> Extract(const std::string& dir, const std::string& archive,
                                                const std::string& name) const override {
        auto r = RunIn(dir, {"tar", "-xOf", archive, "--no-wildcards", name});
        if (r.status != 0) return std::nullopt;
        return r.out;
    }
    bool AcceptsWhole(const std::string& dir, const std::string& archive, std::string* why) const override {
        auto list = RunIn(dir, {"tar", "-tf", archive});
        if (list.status != 0) {
            *why = "tar -t exit " + std::to_string(list.status) + ": " + FirstLine(list.err);
            return false;
        }
        // Extraction to standard output reads every member's data without
        // writing a file.
        auto x = RunIn(dir, {"tar", "-xOf", archive});
        *why = "tar -x exit " + std::to_string(x.status) + ": " + FirstLine(x.err);
        return x.status == 0;
    }
    std::vector<size_t> Boundaries(const std::vector<uint8_t>& a) const override {
        std::vector<size_t> b;
        for (size_t i = 0; i <= a.size(); i += 512) b.push_back(i);
        return b;
    }
};

class CabReader : public Reader {
public:
    std::vector<Listed> DataEntries(const std::string& dir, const std::string& archive) const override {
        // cabextract -l: size | date time | name.
        std::vector<Listed> list;
        for (const auto& line : Lines(Text(RunIn(dir, {"cabextract", "-l", archive}).out))) {
            const size_t bar = line.find(" | ");
            const size_t bar2 = bar == std::string::npos ? bar : line.find(" | ", bar + 3);
            if (bar2 == std::string::npos) continue;
            const auto size = Fields(line.substr(0, bar));
            if (size.size() != 1 || !IsNumber(size[0])) continue;
            if (std::stoull(size[0]) > 0) list.push_back({line.substr(bar2 + 3), std::stoull(size[0])});
        }
        return list;
    }
    std::optional<std::vector<uint8_t>> Extract(const std::string& dir, const std::string& archive,
                                                const std::string& name) const override {
        std::string spelled = Unescaped(name);
        std::replace(spelled.begin(), spelled.end(), '\\', '/');  // cabextract prints CAB's separator as '/'
        auto r = RunIn(dir, {"cabextract", "-q", "-p", "-F", Pattern(spelled), archive});
        if (r.status != 0) return std::nullopt;
        return r.out;
    }
    bool AcceptsWhole(const std::string& dir, const std::string& archive, std::string* why) const override {
        auto r = RunIn(dir, {"cabextract", "-t", archive});
        std::string complaint;
        for (const auto& line : Lines(Text(r.out) + r.err))
            if (line.find("error") != std::string::npos || line.find("fail") != std::string::npos) {
                complaint = line;
                break;
            }
        *why = "cabextract -t exit " + std::to_string(r.status) + ": " + complaint;
        return r.status == 0;
    }
    std::vector<size_t> Boundaries(const std::vector<uint8_t>& a) const override {
        auto u16 = [&](size_t at) -> size_t { return at + 2 <= a.size() ? a[at] + a[at + 1] * 256u : 0; };
        auto u32 = [&](size_t at) -> size_t { return at + 4 <= a.size() ? u16(at) + u16(at + 2) * 65536u : 0; };
        std::vector<size_t> b{0, 36, a.size()};
        const size_t folders = u16(26), files = u16(28);
        for (size_t k = 0; k < folders; ++k) b.push_back(36 + 8 * k);
        size_t at = u32(16);  // the first file record
        for (size_t k = 0; k < files && at + 16 < a.size(); ++k) {
            b.push_back(at);
            at += 16;
            while (at < a.size() && a[at] != 0) ++at;
            ++at;
        }
        for (size_t k = 0; k < folders; ++k) {
            size_t block = u32(36 + 8 * k);
            const size_t blocks = u16(36 + 8 * k + 4);
            for (size_t n = 0; n < blocks && block + 8 <= a.size(); ++n) {
                b.push_back(block);
                b.push_back(block + 8);
                block += 8 + u16(block + 4);
            }
        }
        return b;
    }
};

// ---- The sources ----

// The files every archive is made from, under dir/in, and a link to one
// of them that only the TAR makers are given.
std::map<std::string, std::vector<uint8_t>> MakeFiles(const std::string& dir) {
    std::map<std::string, std::vector<uint8_t>> files;
    const std::string text = TextLines(32, 26);
    files["text.txt"] = std::vector<uint8_t>(text.begin(), text.end());
    files["dir/rand.bin"] = RandomBytes(600, 26);
    files["small.txt"] = {'s', 'm', 'a', 'l', 'l', '\n'};
    files["empty"] = {};
    std::filesystem::create_directories(dir + "/in/dir");
    for (const auto& [name, data] : files) WriteBytes(dir + "/in/" + name, data);
    std::filesystem::create_symlink("small.txt", dir + "/in/link");
    return files;
}

struct Source {
    const char* label;     // for the summary line and the saved cases
    const char* program;   // console program
    const char* ext;       // the archive's extension
    const Reader* reader;  // the format's reader
    std::vector<std::string> options;
    std::vector<std::string> makers;  // programs the source needs
    // The command that makes dir/src.EXT from the files in dir/in, run in
    // dir/in.
    std::vector<std::string> make;
};

const ZipReader kZip;
const TarReader kTar;
const CabReader kCab;

// Python's zipfile writing to a stream it cannot seek: every member is
// streamed, with its sizes and CRC in a data descriptor after the data.
const char* const kPythonStreamedZip = R"(
import io, sys, zipfile
class Unseekable(io.RawIOBase):
    def __init__(self, f): self.f = f
    def writable(self): return True
    def write(self, b): return self.f.write(b)
with open(sys.argv[1], 'wb') as f, zipfile.ZipFile(Unseekable(f), 'w') as z:
    z.write('text.txt', compress_type=zipfile.ZIP_DEFLATED)
    z.write('dir')
    z.write('dir/rand.bin', compress_type=zipfile.ZIP_STORED)
    z.write('empty', compress_type=zipfile.ZIP_DEFLATED)
    z.write('small.txt', compress_type=zipfile.ZIP_DEFLATED)
)";

// Python's tarfile, with the record size cut to one block so that the
// source stays small.
const char* const kPythonTar = R"(
import sys, tarfile
tarfile.RECORDSIZE = 512
with tarfile.open(sys.argv[1], 'w') as t:
    for name in ('text.txt', 'dir', 'empty', 'small.txt', 'link'):
        t.add(name, recursive=True)
)";

const std::vector<std::string> kTarFiles{"text.txt", "dir", "empty", "small.txt", "link"};
const std::vector<std::string> kCabFiles{"text.txt", "dir/rand.bin", "small.txt", "empty"};

std::vector<std::string> Cat(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

Source InfoZip() {
    // Deflated text, a stored random file, an empty file and a folder; the
    // last member added with -0.
    return {"infozip",
            "fvn",
            "zip",
            &kZip,
            {},
            {"zip"},
            {"sh", "-c", "zip -q -r ../src.zip text.txt dir empty && zip -q -0 ../src.zip small.txt"}};
}
Source PythonStreamedZip() {
    return {
        "python-streamed", "fvn", "zip", &kZip, {}, {"python3"}, {"python3", "-c", kPythonStreamedZip, "../src.zip"}};
}
Source SevenZipZip() {
    return {"7zz",
            "fvn",
            "zip",
            &kZip,
            {},
            {"7zz"},
            {"7zz", "a", "-tzip", "-bd", "-bso0", "../src.zip", "text.txt", "dir", "empty", "small.txt"}};
}
// 7-Zip's BZip2 (Info-ZIP's unzip reads it, through libbz2).
Source SevenZipBzip2Zip() {
    return {"7zz-bzip2",
            "fvn",
            "zip",
            &kZip,
            {},
            {"7zz"},
            {"7zz", "a", "-tzip", "-mm=BZip2", "-bd", "-bso0", "../src.zip", "text.txt", "dir", "empty", "small.txt"}};
}
Source GnuTar() {
    return {
        "gnu", "mwn", "tar", &kTar, {}, {"tar"}, Cat({"tar", "--format=gnu", "-b1", "-cf", "../src.tar"}, kTarFiles)};
}
Source GnuPosixTar() {
    return {"gnu-posix",
            "mwn",
            "tar",
            &kTar,
            {"--posix"},
            {"tar"},
            Cat({"tar", "--format=posix", "-b1", "-cf", "../src.tar"}, kTarFiles)};
}
Source BsdTar() {
    return {"bsdtar",
            "mwn",
            "tar",
            &kTar,
            {"--posix"},
            {"bsdtar"},
            Cat({"bsdtar", "-b", "1", "-cf", "../src.tar"}, kTarFiles)};
}
Source PythonTar() {
    return {"python", "mwn", "tar", &kTar, {"--posix"}, {"python3"}, {"python3", "-c", kPythonTar, "../src.tar"}};
}
// Compressed TAR archives: GNU tar through gzip and through xz.
Source GnuTarGzip() {
    return {"gnu-gzip",
            "mwn",
            "tar.gz",
            &kTar,
            {},
            {"tar", "gzip"},
            Cat({"tar", "--format=gnu", "-b1", "-z", "-cf", "../src.tar.gz"}, kTarFiles)};
}
Source GnuTarXz() {
    return {"gnu-xz",
            "mwn",
            "tar.xz",
            &kTar,
            {},
            {"tar", "xz"},
            Cat({"tar", "--format=gnu", "-b1", "-J", "-cf", "../src.tar.xz"}, kTarFiles)};
}
Source GcabStored() {
    return {"gcab", "dmw", "cab", &kCab, {}, {"gcab"}, Cat({"gcab", "-c", "../src.cab"}, kCabFiles)};
}
Source GcabMszip() {
    return {"gcab-mszip", "dmw", "cab", &kCab, {}, {"gcab"}, Cat({"gcab", "-c", "-z", "../src.cab"}, kCabFiles)};
}

// ---- The cases ----

// One damaged copy of the source: its bytes and how it was made.
struct Case {
    std::string what;  // for the failure message
    std::string id;    // for the file name of a kept case
    std::vector<uint8_t> bytes;
};

std::vector<size_t> CutLengths(const std::vector<uint8_t>& source, const Reader& reader) {
    std::set<size_t> cuts;
    if (source.size() <= kEveryCutUpTo) {
        for (size_t n = 0; n < source.size(); ++n) cuts.insert(n);
    } else {
        for (size_t b : reader.Boundaries(source))
            for (size_t n = b >= 2 ? b - 2 : 0; n <= b + 2; ++n) cuts.insert(n);
        for (size_t n = 0; n < source.size(); n += source.size() / kStridePoints) cuts.insert(n);
    }
    std::vector<size_t> out;
    for (size_t n : cuts)
        if (n < source.size()) out.push_back(n);
    return out;
}

// Corruption number seed: a few bits flipped, a run overwritten with random
// bytes or zeros, a run deleted or a random run inserted.
Case Corrupt(const std::vector<uint8_t>& source, uint32_t seed) {
    std::mt19937 rng(seed);
    Case c{"seed " + std::to_string(seed) + ": ", "seed" + std::to_string(seed), source};
    auto& b = c.bytes;
    auto below = [&](size_t n) { return static_cast<size_t>(rng() % n); };
    const size_t at = below(b.size());
    const size_t run = 1 + below(64);
    switch (rng() % 5) {
        case 0: {
            const size_t flips = 1 + below(8);
            c.what += "flip " + std::to_string(flips) + " bit(s) at";
            for (size_t k = 0; k < flips; ++k) {
                const size_t p = k == 0 ? at : below(b.size());
                const unsigned bit = static_cast<unsigned>(below(8));
                b[p] = static_cast<uint8_t>(b[p] ^ (1u << bit));
                c.what += " " + std::to_string(p) + "." + std::to_string(bit);
            }
            break;
        }
        case 1:
        case 2: {
            const bool zeros = rng() % 2 == 0;
            const size_t n = std::min(run, b.size() - at);
            c.what += std::string("overwrite ") + std::to_string(n) + " byte(s) at " + std::to_string(at) +
                      (zeros ? " with zeros" : " with random bytes");
            for (size_t k = 0; k < n; ++k) b[at + k] = zeros ? 0 : static_cast<uint8_t>(rng());
            break;
        }
        case 3: {
            const size_t n = std::min(run, b.size() - at);
            c.what += "delete " + std::to_string(n) + " byte(s) at " + std::to_string(at);
            b.erase(b.begin() + static_cast<std::ptrdiff_t>(at), b.begin() + static_cast<std::ptrdiff_t>(at + n));
            break;
        }
        default: {
            c.what += "insert " + std::to_string(run) + " random byte(s) at " + std::to_string(at);
            std::vector<uint8_t> ins(run);
            for (auto& x : ins) x = static_cast<uint8_t>(rng());
            b.insert(b.begin() + static_cast<std::ptrdiff_t>(at), ins.begin(), ins.end());
        }
    }
    return c;
}

constexpr int kChecks = 5;

struct Tally {
    std::mutex lock;
    size_t runs = 0, exit0 = 0, exit3 = 0, exit1 = 0;
    size_t failures[kChecks + 1] = {};  // cases failing each check, by its number
    size_t expectedUntilExit3 = 0;      // of failures[5]: a row already says damaged or partial
    std::vector<std::string> shown;
};

bool Held(const std::string& verdict) { return verdict == "intact" || verdict == "repaired"; }
bool KnownBad(const std::string& verdict) { return verdict == "damaged" || verdict == "partial"; }

struct Row {
    std::string name;
    std::string size;
    std::string verdict;
};

// The report's rows with their names, sizes and verdicts, or nothing when
// the document does not have the expected shape.
std::optional<std::vector<Row>> RowsOf(const Json& doc) {
    const Json* report = doc.Get("report");
    if (!report) return std::nullopt;
    const Json* headings = report->Get("headings");
    const Json* rows = report->Get("rows");
    const Json* verdicts = report->Get("verdicts");
    if (!headings || !rows || !verdicts || rows->items.size() != verdicts->items.size()) return std::nullopt;
    size_t nameCol = SIZE_MAX, sizeCol = SIZE_MAX;
    for (size_t i = 0; i < headings->items.size(); ++i) {
        if (headings->items[i].text == "File Name") nameCol = i;
        if (headings->items[i].text == "Size" || headings->items[i].text == "File Size") sizeCol = i;
    }
    std::vector<Row> out;
    for (size_t i = 0; i < rows->items.size(); ++i) {
        const auto& cells = rows->items[i].items;
        if (nameCol >= cells.size() || sizeCol >= cells.size()) return std::nullopt;
        out.push_back({cells[nameCol].text, cells[sizeCol].text, verdicts->items[i].text});
    }
    return out;
}

class Sweep {
public:
    Sweep(const Source& source, std::map<std::string, std::vector<uint8_t>> files, const std::string& root)
        : source_(source), root_(root) {
        for (auto& [name, data] : files) originals_[Canonical(name)] = std::move(data);
    }

    // Runs every case, several at a time, each in a folder of its own,
    // and counts the outcomes in tally.
    void RunAll(const std::vector<std::function<Case()>>& cases, Tally& tally) const {
        std::atomic<size_t> next{0};
        const unsigned workers = std::max(1u, std::thread::hardware_concurrency() / 2);
        std::vector<std::thread> pool;
        for (unsigned w = 0; w < workers; ++w)
            pool.emplace_back([&, w] {
                const std::string dir = root_ + "/w" + std::to_string(w);
                for (size_t i; (i = next++) < cases.size();) {
                    std::filesystem::remove_all(dir);
                    std::filesystem::create_directories(dir);
                    One(dir, cases[i](), tally);
                }
                std::filesystem::remove_all(dir);
            });
        for (auto& t : pool) t.join();
    }

private:
    void One(const std::string& dir, const Case& c, Tally& tally) const {
        const std::string src = std::string("src.") + source_.ext;
        const std::string out = std::string("out.") + source_.ext;
        WriteBytes(dir + "/" + src, c.bytes);
        std::vector<std::string> argv{BinDir() + "/" + source_.program};
        argv.insert(argv.end(), source_.options.begin(), source_.options.end());
        argv.insert(argv.end(), {"-y", "--json", src, out});
        const Run run = RunIn(dir, argv);

        std::vector<std::pair<int, std::string>> failed;  // check, detail
        bool expected = false;
        std::string resultText = "exit " + std::to_string(run.status);
        const auto doc = JsonParser(Text(run.out)).Document();
        if (doc)
            if (const Json* rt = doc->Get("resultText")) resultText += ", \"" + rt->text + "\"";
        if (!run.err.empty()) resultText += ", stderr \"" + FirstLine(run.err) + "\"";

        if (ReadBytes(dir + "/" + src) != c.bytes) failed.emplace_back(1, "the source was changed");
        const bool repaired = run.status == 0 || run.status == 3;
        if (!repaired && run.status != 1) failed.emplace_back(2, "exit status " + std::to_string(run.status));
        if (repaired) {
            const auto rows = doc ? RowsOf(*doc) : std::nullopt;
            struct stat st {};
            if (!rows) {
                failed.emplace_back(4, "no report in the JSON document");
            } else if (stat((dir + "/" + out).c_str(), &st) != 0) {
                failed.emplace_back(4, "no output file");
            } else {
                CheckRows(dir, out, *rows, failed);
                if (run.status == 0) {
                    std::string why;
                    if (!source_.reader->AcceptsWhole(dir, out, &why)) {
                        failed.emplace_back(5, why);
                        expected =
                            std::any_of(rows->begin(), rows->end(), [](const Row& r) { return KnownBad(r.verdict); });
                    }
                }
            }
        }

        // With QM_PROPERTY_KEEP=DIR, each failing case's source is kept
        // there to be examined.
        const char* keep = std::getenv("QM_PROPERTY_KEEP");
        if (keep && *keep &&
            std::any_of(failed.begin(), failed.end(), [&](const auto& f) { return f.first != 5 || !expected; }))
            WriteBytes(std::string(keep) + "/" + source_.program + "-" + source_.label + "-" + c.id + "." + source_.ext,
                       c.bytes);

        std::lock_guard<std::mutex> hold(tally.lock);
        ++tally.runs;
        if (run.status == 0) ++tally.exit0;
        if (run.status == 3) ++tally.exit3;
        if (run.status == 1) ++tally.exit1;
        std::set<int> checks;
        for (const auto& [check, detail] : failed) {
            if (checks.insert(check).second) {
                ++tally.failures[check];
                if (check == 5 && expected) ++tally.expectedUntilExit3;
            }
            if (check == 5 && expected) continue;
            if (tally.shown.size() < kShownFailures)
                tally.shown.push_back("  check " + std::to_string(check) + ", " + c.what + ": " + detail + " [" +
                                      resultText + "]");
        }
    }

    // Checks 3 and 4: rows called intact or repaired against the reader's
    // bytes, and the reader's entries with data against the rows.
    void CheckRows(const std::string& dir, const std::string& out, const std::vector<Row>& rows,
                   std::vector<std::pair<int, std::string>>& failed) const {
        for (const auto& row : rows) {
            // A folder holds no data: what a reader extracts under its name
            // is the members below it.
            if (!Held(row.verdict) || row.name.ends_with('/')) continue;
            const auto got = source_.reader->Extract(dir, out, row.name);
            if (!got) {
                failed.emplace_back(3, "'" + row.name + "' (" + row.verdict + ") does not extract");
                continue;
            }
            auto original = originals_.find(Canonical(row.name));
            bool same = original != originals_.end() && original->second == *got;
            // A name damaged on the way keeps the verdict about its data.
            if (original == originals_.end())
                same =
                    std::any_of(originals_.begin(), originals_.end(), [&](const auto& o) { return o.second == *got; });
            if (!same)
                failed.emplace_back(3, "'" + row.name + "' (" + row.verdict + ") extracts " +
                                           std::to_string(got->size()) + " byte(s) that differ from the original");
        }
        std::vector<bool> used(rows.size(), false);
        std::vector<Listed> unmatched;
        for (const auto& entry : source_.reader->DataEntries(dir, out)) {
            bool found = false;
            for (size_t i = 0; i < rows.size() && !found; ++i)
                if (!used[i] && Canonical(rows[i].name) == Canonical(entry.name)) used[i] = found = true;
            if (!found) unmatched.push_back(entry);
        }
        // Readers spell odd bytes of a name each their own way (^X, \ooo):
        // such an entry is matched to a row left over with its size.
        for (const auto& entry : unmatched) {
            bool found = false;
            for (size_t i = 0; i < rows.size() && !found; ++i)
                if (!used[i] && rows[i].size == std::to_string(entry.size)) used[i] = found = true;
            if (!found)
                failed.emplace_back(4, "'" + entry.name + "' (" + std::to_string(entry.size) +
                                           " bytes) is in the output without a report row");
        }
    }

    const Source& source_;
    std::string root_;
    std::map<std::string, std::vector<uint8_t>> originals_;  // the files, by canonical name
};

void PrintTo(const Source& source, std::ostream* os) { *os << source.program << " " << source.label; }

class VerdictProperty : public ::testing::TestWithParam<Source> {};

TEST_P(VerdictProperty, EveryVerdictHoldsForEveryCutAndCorruption) {
    const Source& source = GetParam();
    for (const auto& maker : source.makers)
        if (!HaveProgram(maker)) GTEST_SKIP() << maker << " is not installed";
    for (const char* reader : {"zipinfo", "unzip", "tar", "cabextract"})
        if (!HaveProgram(reader)) GTEST_SKIP() << reader << " is not installed";

    TempDir dir;
    ScopedEnv home("HOME", dir.Path());
    ScopedEnv config("XDG_CONFIG_HOME", dir / "config");
    ScopedEnv tmp("TMPDIR", dir.Path());
    auto files = MakeFiles(dir.Path());
    const auto made = RunCommand(source.make, dir / "in", 60);
    ASSERT_EQ(made.status, 0) << made.output;
    const auto archive = ReadBytes(dir / (std::string("src.") + source.ext));
    ASSERT_FALSE(archive.empty());

    std::vector<std::function<Case()>> cases;
    for (size_t n : CutLengths(archive, *source.reader))
        cases.push_back([&archive, n] {
            return Case{"cut at " + std::to_string(n), "cut" + std::to_string(n),
                        std::vector<uint8_t>(archive.begin(), archive.begin() + static_cast<std::ptrdiff_t>(n))};
        });
    for (uint32_t seed = 1; seed <= kCorruptions; ++seed)
        cases.push_back([&archive, seed] { return Corrupt(archive, seed); });

    Tally tally;
    std::filesystem::create_directories(dir / "cases");
    Sweep(source, files, dir / "cases").RunAll(cases, tally);

    std::string summary = std::string(source.program) + " " + source.label + " (" + std::to_string(archive.size()) +
                          " bytes): " + std::to_string(tally.runs) +
                          " runs, exit 0/3/1: " + std::to_string(tally.exit0) + "/" + std::to_string(tally.exit3) +
                          "/" + std::to_string(tally.exit1) + "; failures by check 1-5:";
    for (int k = 1; k <= kChecks; ++k) summary += " " + std::to_string(tally.failures[k]);
    summary += " (of check 5, " + std::to_string(tally.expectedUntilExit3) +
               " with a row already called damaged or partial)\n";
    for (const auto& line : tally.shown) summary += line + "\n";
    std::printf("%s", summary.c_str());
    size_t total = 0;
    for (int k = 1; k <= kChecks; ++k) total += tally.failures[k];
    EXPECT_EQ(total, 0u) << "see the summary above";
}

std::string CaseName(const ::testing::TestParamInfo<Source>& info) {
    std::string name = std::string(info.param.program) + "_" + info.param.label;
    for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return name;
}

INSTANTIATE_TEST_SUITE_P(Makers, VerdictProperty,
                         ::testing::Values(GnuTar(), BsdTar(), GnuPosixTar(), PythonTar(), GnuTarGzip(), GnuTarXz(),
                                           InfoZip(), PythonStreamedZip(), SevenZipZip(), SevenZipBzip2Zip(),
                                           GcabStored(), GcabMszip()),
                         CaseName);

}  // namespace
