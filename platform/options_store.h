// The per-user options store that takes the place of a registry key
// HKEY_CURRENT_USER\Software\NAME\SUBKEY: the file
// $XDG_CONFIG_HOME/NAME/SUBKEY.reg (~/.config when the variable is unset or
// not absolute), in the text form of a registry export, so that strings and
// 32-bit integers stay apart:
//
//   Windows Registry Editor Version 5.00
//
//   [HKEY_CURRENT_USER\Software\FVN\Misc]
//   "ChkText"="0"
//   "BufSize"=dword:00000200
//
// The file is read once when the store opens; writes change the values in
// memory and Commit() writes the whole file to a temporary file beside it
// and renames it over the old one, so a crash never leaves half a file.
// The store owns only the values of its own key (and values above the
// first key line, which hand-made files have); every other line — other
// keys whole, comments, blank lines — is written back as it stands, in its
// place, and a changed value keeps its line. Values of other types
// (hex:..., qword:...) are kept as written but read as absent.
//
// Only a regular file (or a link to one) up to kMaxFileSize is read; a
// link is written through to the file it names. A file that cannot be read
// (a pipe, a folder, a device, one too large or unreadable) gives an empty
// store with a Warning(), and is never written over: the program's options
// then last for the session only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/file_system.h"

namespace qm::platform {

class OptionsStore {
public:
    enum class Type { String, Dword, Foreign };

    struct Value {
        std::string name;
        Type type = Type::String;
        std::string text;    // String: the text; Foreign: the raw text after '='
        uint32_t dword = 0;  // Dword: the value
    };

    // An options file is a few hundred bytes; a bigger one than this is no
    // store of ours and is left alone rather than read into memory.
    static constexpr int64_t kMaxFileSize = 4 * 1024 * 1024;

    // Opens the key NAME/SUBKEY: creates the folder of NAME when it is
    // missing (as opening a registry key creates it) and reads SUBKEY.reg
    // when it exists. The file itself is made by the first Commit().
    OptionsStore(const std::string& name, const std::string& subkey);
    // The same key kept in a file at an explicit path (its folder is made
    // by the first Commit()).
    OptionsStore(const std::string& name, const std::string& subkey, const std::string& filePath);

    // A store over the text of a file, bound to no file (Commit() fails):
    // for the tests and the fuzzer, which compare Text() with what it read.
    static OptionsStore FromText(const std::string& name, const std::string& subkey, const std::string& text);

    // $XDG_CONFIG_HOME when it is an absolute path, else $HOME/.config.
    static std::string ConfigRoot();

    const std::string& FilePath() const { return path_; }
    // One line saying why the file was not read and will not be written
    // (the options are then the session's only); empty when all is well.
    const std::string& Warning() const { return warning_; }

    bool HasValue(const std::string& name) const { return Find(name) != nullptr; }
    bool IsString(const std::string& name) const;
    // Absent unless the value exists with that type.
    std::optional<std::string> ReadString(const std::string& name) const;
    std::optional<int32_t> ReadDword(const std::string& name) const;

    // Writing a value it already holds changes nothing.
    void WriteString(const std::string& name, const std::string& text);
    void WriteDword(const std::string& name, int32_t value);

    // Writes Text() to the file atomically, through a link to the file it
    // names. Returns false (errno set) when it cannot, or when the file was
    // not read (Warning()); the old file is then left as it was. Does
    // nothing when there are no changes. The text is written through files
    // (a test's full disk, say).
    bool Commit(FileSystem& files = SystemFiles());

    // The own key's values, in file order, then the new ones.
    std::vector<Value> Values() const;
    // The file's text as Commit() writes it: the lines read, with changed
    // values in their lines and new ones at the end of the own key (a new
    // key at the end of the file when it has none).
    std::string Text() const;

private:
    struct Entry {
        Value value;
        size_t line = SIZE_MAX;  // index in lines_; SIZE_MAX for a value not in the file yet
        bool changed = false;    // to be written anew
    };

    OptionsStore(const std::string& name, const std::string& subkey, const std::string& filePath, bool openFile);
    void ReadFileOrWarn();
    void Load(const std::string& text);
    const Entry* Find(const std::string& name) const;
    Entry& Slot(const std::string& name);
    std::string KeyLine() const;

    std::string name_;
    std::string subkey_;
    std::string path_;       // the .reg file
    std::string writePath_;  // the file a commit replaces: path_, or what a link at path_ names
    std::string warning_;
    int refusal_ = 0;                                // errno for Commit when the file must not be written
    std::vector<std::string> lines_;                 // the file's text in records, each with its line end(s)
    std::vector<Entry> entries_;                     // own values, in file order, then new ones
    std::unordered_map<std::string, size_t> index_;  // folded name -> entries_ index
    size_t anchor_ = SIZE_MAX;                       // line after which new values go (own key line or last own value)
    std::string eol_ = "\n";                         // line end of new lines: the file's own
    bool dirty_ = false;                             // changed since read or last commit
};

}  // namespace qm::platform
