// Helpers shared by the TAR engine tests: temporary folders, files as byte
// strings, external tools run with a timeout and bounded output, and a
// callback that records every message of a run.
#pragma once

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "mwn/repair_archive.h"
#include "platform/file_system.h"
#include "tests/support/test_support.h"

namespace qm::tar::test {

using qm::test::CommandResult;
using qm::test::TempDir;

std::string ReadFileBytes(const std::string& path);
void WriteFileBytes(const std::string& path, const std::string& bytes);

// Deterministic bytes that hold no TAR magic.
std::string PatternBytes(size_t size, uint32_t seed);

// Runs a shell command with a 60-second limit and bounded output.
CommandResult RunCommand(const std::string& command);
std::string Quote(const std::string& text);

struct Message {
    int32_t code;
    std::string text;  // the text, or the byte in decimal for MSG_PROGRESS and MSG_VERDICT
    bool operator==(const Message&) const = default;
};
inline void PrintTo(const Message& m, std::ostream* os) { *os << "{" << m.code << ", \"" << m.text << "\"}"; }

// Records every callback. The abort rule answers MSG_QUERY_ABORT; it sees
// the messages so far.
class Recorder {
public:
    std::vector<Message> messages;
    std::function<int32_t(const Recorder&)> answerQuery;  // none: never stop
    std::vector<void*> users;                             // user pointer of each call

    static int32_t Callback(int32_t code, const void* data, void* user);

    // The messages without the per-position MSG_QUERY_ABORT and MSG_PROGRESS.
    std::vector<Message> Significant() const;
    std::vector<std::string> Texts(int32_t code) const;
    size_t Count(int32_t code) const;
};

// Fills, scrambles and sends a request, as a front end does. recorder may
// be null (no callback).
int32_t Repair(const std::string& source, const std::string& dest, Recorder* recorder);
// The same with our options block in CallerData carrying flags (the
// RepairOption bits).
int32_t Repair(const std::string& source, const std::string& dest, Recorder* recorder, uint32_t flags);

// The same run on this side of the library boundary, through the engine's
// path entry with every file opened through files (a test file system).
int32_t RepairThrough(platform::FileSystem& files, const std::string& source, const std::string& dest,
                      Recorder* recorder, uint32_t flags = 0);

// The lines of a text, without their line ends.
std::vector<std::string> Lines(const std::string& text);

// Cuts the archive at every block before its end blocks and repairs each
// part (with the options block carrying flags, when not 0): every member
// that lay wholly before the cut is listed by GNU tar as in the source, and
// GNU tar reads every result. Only a part that holds no whole member may
// make no archive. Works in dir.
void ExpectCutsKeepTheMembersBefore(const std::string& dir, const std::string& archive, uint32_t flags);

struct Member {
    std::string name;
    std::string content;
};
// Makes an archive of the members with GNU tar in the given --format (gnu,
// oldgnu, posix), inside dir, and returns its bytes.
std::string MakeArchive(const TempDir& dir, const std::string& format, const std::vector<Member>& members);

// Lists an archive with `tar -tvf`; status and listing.
CommandResult ListArchive(const std::string& archive);
// The listing command that shows every attribute as stored: numeric ids,
// full times.
inline constexpr const char* kFullListing = "tar --numeric-owner --full-time -tvf ";
// GNU tar lists the repaired archive dest exactly as the source.
void ExpectSameFullListing(const std::string& source, const std::string& dest);
// Extracts an archive into a new folder; status of tar.
int ExtractArchive(const std::string& archive, const std::string& folder);

// Shorthands for expected messages.
Message Progress(int percent);
Message Log(const std::string& text);
Message Report(const std::string& text);
Message Error(const std::string& text);
Message Source(const std::string& text);
Message Query();
Message Verdict(uint8_t verdict);

}  // namespace qm::tar::test
