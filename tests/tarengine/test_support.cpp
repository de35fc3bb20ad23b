#include "test_support.h"

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace qm::tar::test {

std::string ReadFileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFileBytes(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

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
    for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

CommandResult RunCommand(const std::string& command) { return qm::test::RunCommand({"bash", "-c", command}, "", 60); }

int32_t Recorder::Callback(int32_t code, const void* data, void* user) {
    auto* self = static_cast<Recorder*>(user);
    self->users.push_back(user);
    std::string text;
    if (code == MSG_PROGRESS) {
        text = std::to_string(*static_cast<const uint8_t*>(data));
    } else if (data != nullptr) {
        text = static_cast<const char*>(data);
    }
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

int32_t Repair(const std::string& source, const std::string& dest, Recorder* recorder) {
    RepairRequest request{};
    request.SourcePath = source.c_str();
    request.DestPath = dest.c_str();
    request.Callback = recorder != nullptr ? &Recorder::Callback : nullptr;
    request.UserData = recorder;
    ScrambleRepairRequest(&request);
    return RepairArchive(&request);
}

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

}  // namespace qm::tar::test
