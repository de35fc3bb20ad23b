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
// Values of other types (hex:..., qword:...) are kept as written but read as
// absent; an unreadable file reads as an empty store.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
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

    // Opens the key NAME/SUBKEY: creates the folder of NAME when it is
    // missing (as opening a registry key creates it) and reads SUBKEY.reg
    // when it exists. The file itself is made by the first Commit().
    OptionsStore(const std::string& name, const std::string& subkey);
    // The same key kept in a file at an explicit path (its folder is made
    // by the first Commit()).
    OptionsStore(const std::string& name, const std::string& subkey, const std::string& filePath);

    // $XDG_CONFIG_HOME when it is an absolute path, else $HOME/.config.
    static std::string ConfigRoot();

    const std::string& FilePath() const { return path_; }

    bool HasValue(const std::string& name) const { return Find(name) != nullptr; }
    bool IsString(const std::string& name) const;
    // Absent unless the value exists with that type.
    std::optional<std::string> ReadString(const std::string& name) const;
    std::optional<int32_t> ReadDword(const std::string& name) const;

    void WriteString(const std::string& name, const std::string& text);
    void WriteDword(const std::string& name, int32_t value);

    // Writes every value, in the order they were first read or written, to
    // the file atomically. Returns false (errno set) when it cannot; the old
    // file is then left as it was. Does nothing when there are no changes.
    // The text is written through files (a test's full disk, say).
    bool Commit(FileSystem& files = SystemFiles());

    const std::vector<Value>& Values() const { return values_; }

    // The file's text for a list of values (also used by the tests).
    static std::string Render(const std::string& name, const std::string& subkey, const std::vector<Value>& values);
    // Parses a file's text; lines that are no value are ignored.
    static std::vector<Value> Parse(const std::string& text);

private:
    const Value* Find(const std::string& name) const;
    Value& Slot(const std::string& name);

    std::string name_;
    std::string subkey_;
    std::string path_;           // the .reg file
    std::vector<Value> values_;  // in file order; names unique (case-insensitive)
    bool dirty_ = false;         // changed since read or last commit
};

}  // namespace qm::platform
