// Helpers shared by the tests: scratch folders, files, environment
// variables set for a scope, raw Deflate, and peers run with a timeout and
// bounded output. Free of GTest (the fuzz seeds and the sample use it).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qm::test {

// A fresh folder under the temporary folder, removed with its contents.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& Path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

std::vector<uint8_t> ReadBytes(const std::string& path);
void WriteBytes(const std::string& path, const std::vector<uint8_t>& data);
void WriteText(const std::string& path, const std::string& text);

struct CommandResult {
    int status = -1;     // exit status, 124 on timeout, -1 when it could not run
    std::string output;  // standard output and error, at most 64 KiB
};

// Runs argv directly (no shell) in folder cwd ("" = current), with a time
// limit; input is /dev/null.
CommandResult RunCommand(const std::vector<std::string>& argv, const std::string& cwd = "", int timeoutSeconds = 120);

// Whether a program is on PATH.
bool HaveProgram(const std::string& name);

// Bytes for test data: deterministic pseudo-random bytes, and text lines.
std::vector<uint8_t> RandomBytes(size_t count, uint32_t seed);

// Names in a folder that start with a dot: the unfinished outputs of a run.
std::vector<std::string> HiddenNames(const std::string& folder);
std::string TextLines(size_t lines, uint32_t seed);

std::string FixturesDir();
std::string BinDir();
std::string SourceDir();

// CRC-32 of data (the ZIP polynomial), and data compressed as a raw Deflate
// stream (no zlib header), as ZIP entries hold it; throws std::runtime_error
// when zlib fails.
uint32_t Crc32Of(const std::vector<uint8_t>& data);
std::vector<uint8_t> DeflateRaw(const std::vector<uint8_t>& data, int level = 9);

// Sets an environment variable for its lifetime; the variable's earlier
// value (or its absence) comes back when it ends.
class ScopedEnv {
public:
    explicit ScopedEnv(std::string name);  // saves the value, changes nothing
    ScopedEnv(std::string name, const std::string& value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;
    // Sets the variable to value, or unsets it for nullptr.
    void Set(const char* value);

private:
    std::string name_;
    std::string saved_;
    bool hadValue_ = false;
};

// Index of the first occurrence of needle in hay at or after from, or npos.
size_t Find(const std::vector<uint8_t>& hay, const std::vector<uint8_t>& needle, size_t from = 0);

}  // namespace qm::test
