/*
 * Gives the TAR tests their tools: making sample files and archives, running the repair, recording
 * what it reports and judging the result with GNU tar. Archives come from the real tar through a
 * shell, so paths pass through the quoting helper before they enter a command line. A repair runs
 * either through a filled request or directly on the scanner with a chosen file system, and both
 * deliver their messages to the same recorder callback. The recorder turns each message into a
 * code and a text, which tests compare with expected messages built by the small functions further
 * down.
 */
#include "tests/tarengine/test_support.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

#include "qm/progress_sink.h"
#include "tarengine/scan.h"
#include "tarengine/tar_layout.h"

namespace qm::tar::test {

// A file that cannot be opened gives an empty string, just as an empty file does. The
// stream-buffer iterators take the bytes raw, so blanks and line ends are not skipped.
std::string ReadFileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFileBytes(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A linear congruential generator whose 32-bit state wraps around, so the same seed gives the same
// bytes on each run, and a longer result begins with the shorter one. The character is picked from
// the top eight bits because the low bits of such a generator repeat after a short period.
std::string PatternBytes(size_t size, uint32_t seed) {
    std::string bytes(size, '\0');
    uint32_t state = seed * 2654435761u + 1;
    for (char& c : bytes) {
        state = state * 1664525u + 1013904223u;
        // Lowercase letters and digits only: text-like, never a NUL, so no
        // 8-byte TAR magic can appear by chance.
        c = "abcdefghijklmnopqrstuvwxyz0123456789"[(state >> 24) % 36];
    }
    return bytes;
}

std::string Quote(const std::string& text) {
    std::string quoted = "'";
    // Inside single quotes the shell has no escape, so a quote closes the string, adds an escaped
    // quote and opens it again: a'b becomes 'a'\''b'.
    for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

CommandResult RunCommand(const std::string& command) { return qm::test::RunCommand({"bash", "-c", command}, "", 60); }

// The callback has no object of its own, so the recorder travels as the user pointer. Progress and
// verdict data are read as one byte and must not be null; for the other codes null gives an empty
// text, and anything else must be a string ending in NUL.
int32_t Recorder::Callback(int32_t code, const void* data, void* user) {
    auto* self = static_cast<Recorder*>(user);
    self->users.push_back(user);
    std::string text;
    if (code == MSG_PROGRESS || code == MSG_VERDICT) {
        text = std::to_string(*static_cast<const uint8_t*>(data));
    } else if (data != nullptr) {
        text = static_cast<const char*>(data);
    }
    // Stored before the query is answered, so the answering function already finds this query
    // among the messages.
    self->messages.push_back({code, text});
    if (code == MSG_QUERY_ABORT && self->answerQuery) return self->answerQuery(*self);
    return 0;
}

std::vector<Message> Recorder::Significant() const {
    std::vector<Message> kept;
    for (const Message& m : messages) {
        if (m.code != MSG_QUERY_ABORT && m.code != MSG_PROGRESS) kept.push_back(m);
    }
    return kept;
}

std::vector<std::string> Recorder::Texts(int32_t code) const {
    std::vector<std::string> texts;
    for (const Message& m : messages) {
        if (m.code == code) texts.push_back(m.text);
    }
    return texts;
}

size_t Recorder::Count(int32_t code) const {
    size_t n = 0;
    for (const Message& m : messages) n += m.code == code;
    return n;
}

// The request only borrows the strings' pointers, so both must outlive the call. Fields are filled
// in before the request is scrambled; an added one belongs above that step too.
int32_t Repair(const std::string& source, const std::string& dest, Recorder* recorder) {
    RepairRequest request{};
    request.SourcePath = source.c_str();
    request.DestPath = dest.c_str();
    request.Callback = recorder != nullptr ? &Recorder::Callback : nullptr;
    request.UserData = recorder;
    ScrambleRepairRequest(&request);
    return RepairArchive(&request);
}

// Passes an options block even when the flags are 0, unlike the overload without flags. The block
// lives on this stack frame and is reached through the caller data pointer, so it must stay in
// scope until the repair returns.
int32_t Repair(const std::string& source, const std::string& dest, Recorder* recorder, uint32_t flags) {
    RepairOptionsBlock options{};
    std::memcpy(options.Magic, RepairOptionsMagic, sizeof options.Magic);
    options.Version = RepairOptionsVersion;
    options.Flags = flags;
    RepairRequest request{};
    request.SourcePath = source.c_str();
    request.CallerData = &options;
    request.CallerDataLength = sizeof options;
    request.DestPath = dest.c_str();
    request.Callback = recorder != nullptr ? &Recorder::Callback : nullptr;
    request.UserData = recorder;
    ScrambleRepairRequest(&request);
    return RepairArchive(&request);
}

// Skips the request and its scrambling. Only the two flags tested here have an effect; other bits
// are ignored.
int32_t RepairThrough(platform::FileSystem& files, const std::string& source, const std::string& dest,
                      Recorder* recorder, uint32_t flags) {
    CProgressSink sink(recorder != nullptr ? &Recorder::Callback : nullptr, recorder);
    const ScanOptions options{.posix = (flags & RepairOptionPosix) != 0,
                              .pollPerBlock = (flags & RepairOptionPollPerBlock) != 0,
                              .breaks = {},
                              .verified = {}};
    return ScanAndRebuild(source, dest, sink, options, files);
}

// The serial number gives each call its own folder and archive, so members of an earlier call
// never mix in. Only that folder is created, so member names cannot contain subfolders. An empty
// member list throws, since GNU tar refuses to create an empty archive.
std::string MakeArchive(const TempDir& dir, const std::string& format, const std::vector<Member>& members) {
    static int serial = 0;
    const std::string folder = dir / ("members-" + std::to_string(++serial));
    std::filesystem::create_directories(folder);
    std::string names;
    for (const Member& m : members) {
        WriteFileBytes(folder + "/" + m.name, m.content);
        names += " " + Quote(m.name);
    }
    const std::string archive = dir / ("made-" + std::to_string(serial) + ".tar");
    CommandResult r = RunCommand("tar --format=" + format + " --owner=0 --group=0 -cf " + Quote(archive) + " -C " +
                                 Quote(folder) + names);
    if (r.status != 0) throw std::runtime_error("tar failed: " + r.output);
    return ReadFileBytes(archive);
}

CommandResult ListArchive(const std::string& archive) { return RunCommand("tar -tvf " + Quote(archive)); }

void ExpectSameFullListing(const std::string& source, const std::string& dest) {
    CommandResult before = RunCommand(kFullListing + Quote(source)), after = RunCommand(kFullListing + Quote(dest));
    ASSERT_EQ(before.status, 0) << before.output;
    EXPECT_EQ(after.status, 0) << after.output;
    EXPECT_EQ(after.output, before.output);
}

int ExtractArchive(const std::string& archive, const std::string& folder) {
    std::filesystem::create_directories(folder);
    return RunCommand("tar -xf " + Quote(archive) + " -C " + Quote(folder)).status;
}

Message Progress(int percent) { return {MSG_PROGRESS, std::to_string(percent)}; }
Message Log(const std::string& text) { return {MSG_LOG, text}; }
Message Report(const std::string& text) { return {MSG_REPORT, text}; }
Message Error(const std::string& text) { return {MSG_ERROR, text}; }
Message Source(const std::string& text) { return {MSG_SOURCE, text}; }
Message Query() { return {MSG_QUERY_ABORT, ""}; }
Message Verdict(uint8_t verdict) { return {MSG_VERDICT, std::to_string(verdict)}; }

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Cuts the archive after each block before the end blocks and repairs what is left. With members
// at blocks 0 and 3 and the end at block 5, a cut after two blocks leaves no whole member, and
// cuts after three or four leave one.
void ExpectCutsKeepTheMembersBefore(const std::string& dir, const std::string& archive, uint32_t flags) {
    const std::string source = ReadFileBytes(archive);
    const std::string listing = kFullListing;
    CommandResult full = RunCommand(listing + Quote(archive));
    ASSERT_EQ(full.status, 0) << full.output;
    const std::vector<std::string> members = Lines(full.output);
    // Where each member starts (its long-name or extended header, if any),
    // and where the end blocks start.
    CommandResult blocks = RunCommand("tar -R -tf " + Quote(archive) + " | sed 's/^block \\([0-9]*\\):.*/\\1/'");
    ASSERT_EQ(blocks.status, 0) << blocks.output;
    std::vector<size_t> starts;
    for (const std::string& line : Lines(blocks.output)) starts.push_back(std::stoul(line) * layout::kBlockSize);
    ASSERT_EQ(starts.size(), members.size() + 1);

    const std::string part = dir + "/part.tar", fixed = dir + "/part_fixed.tar";
    for (size_t cut = layout::kBlockSize; cut < starts.back(); cut += layout::kBlockSize) {
        WriteFileBytes(part, source.substr(0, cut));
        // Removed each round so that the existence check below cannot see the output of an earlier
        // cut.
        std::filesystem::remove(fixed);
        Recorder r;
        if (flags != 0)
            Repair(part, fixed, &r, flags);
        else
            Repair(part, fixed, &r);
        size_t whole = 0;
        while (whole < members.size() && starts[whole + 1] <= cut) ++whole;
        // Having no output is accepted only when the cut left no complete member.
        if (!std::filesystem::exists(fixed)) {
            EXPECT_EQ(whole, 0u) << cut;
            continue;
        }
        EXPECT_EQ(r.Count(MSG_ERROR), 0u) << cut;
        CommandResult after = RunCommand(listing + Quote(fixed));
        EXPECT_EQ(after.status, 0) << cut << after.output;
        const std::vector<std::string> listed = Lines(after.output);
        // The member that was cut may be listed as well, so more lines are allowed and only the
        // whole members are compared.
        ASSERT_GE(listed.size(), whole) << cut;
        for (size_t i = 0; i < whole; ++i) EXPECT_EQ(listed[i], members[i]) << cut;
    }
}

}  // namespace qm::tar::test
