/*
 * Gives tests scratch folders, whole-file reads and writes, child processes with a deadline,
 * repeatable data and zlib results to compare with. The folder and environment helpers undo their
 * change in the destructor, so it lasts as long as the object. Failures are reported in two ways:
 * a file that cannot be written or a failed compression throws, while a command reports through
 * its status.
 */
#include "tests/support/test_support.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <utility>

#include "platform/clock.h"
#include "platform/temp_file.h"

namespace qm::test {

TempDir::TempDir() {
    std::string pattern = platform::TempDirectory() + "qmtest-XXXXXX";
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    // mkdtemp writes the final name over the X characters, so it needs a writable buffer with its
    // own terminating zero, not the string's constant text.
    if (!mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed");
    path_ = buf.data();
}

TempDir::~TempDir() {
    // With an error code remove_all reports a failed removal there instead of throwing out of the
    // destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

std::vector<uint8_t> ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void WriteBytes(const std::string& path, const std::vector<uint8_t>& data) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    if (!out) throw std::runtime_error("cannot write " + path);
}

void WriteText(const std::string& path, const std::string& text) {
    WriteBytes(path, std::vector<uint8_t>(text.begin(), text.end()));
}

// The status is the program's own exit code, 127 when the child cannot enter cwd or start the
// program, 124 after a timeout, and 128 plus the signal number when a signal ended it, such as 137
// for SIGKILL.
CommandResult RunCommand(const std::vector<std::string>& argv, const std::string& cwd, int timeoutSeconds) {
    // With 65000 bytes kept, a further read of 4096 adds only 536.
    constexpr size_t kMaxOutput = 64 * 1024;
    CommandResult result;
    // Made before the fork: a test that runs commands from several threads
    // forks while another thread may hold the allocator's lock, and the
    // child may then call nothing but async-signal-safe functions.
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    int pipefd[2];
    if (pipe2(pipefd, O_CLOEXEC) != 0) return result;
    pid_t pid = fork();
    if (pid < 0) return result;
    if (pid == 0) {
        // A process group of its own lets the timeout kill, sent to -pid, reach the programs the
        // child started as well.
        setpgid(0, 0);
        int devnull = open("/dev/null", O_RDONLY);
        dup2(devnull, 0);
        dup2(pipefd[1], 1);
        dup2(pipefd[1], 2);
        if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(127);
        execvp(args[0], args.data());
        _exit(127);
    }
    // While the parent held this end open, read would not see the end of the output after the
    // child exits.
    close(pipefd[1]);
    uint64_t deadline = platform::TickCountMs() + static_cast<uint64_t>(timeoutSeconds) * 1000;
    bool timedOut = false;
    char buf[4096];
    for (;;) {
        // Signed, so that a deadline already passed gives a negative number and not a huge
        // unsigned one.
        int64_t left = static_cast<int64_t>(deadline) - static_cast<int64_t>(platform::TickCountMs());
        if (left <= 0) {
            timedOut = true;
            break;
        }
        pollfd p{pipefd[0], POLLIN, 0};
        int r = poll(&p, 1, static_cast<int>(std::min<int64_t>(left, 1000)));
        if (r < 0 && errno != EINTR) break;
        if (r <= 0) continue;
        ssize_t n = read(pipefd[0], buf, sizeof buf);
        if (n <= 0) break;
        // Keep reading past the cap so the child never blocks on a full pipe.
        if (result.output.size() < kMaxOutput)
            result.output.append(
                buf, static_cast<size_t>(std::min<size_t>(static_cast<size_t>(n), kMaxOutput - result.output.size())));
    }
    close(pipefd[0]);
    if (timedOut) kill(-pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    if (timedOut)
        result.status = 124;
    else if (WIFEXITED(status))
        result.status = WEXITSTATUS(status);
    else
        result.status = 128 + WTERMSIG(status);
    return result;
}

bool HaveProgram(const std::string& name) {
    // The name travels as $0 and not as part of the script, so spaces or shell characters in it
    // are not interpreted.
    return RunCommand({"sh", "-c", "command -v \"$0\" >/dev/null", name}, "", 10).status == 0;
}

std::vector<std::string> HiddenNames(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder))
        if (e.path().filename().string()[0] == '.') names.push_back(e.path().filename().string());
    return names;
}

std::vector<uint8_t> RandomBytes(size_t count, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> out(count);
    for (auto& b : out) b = static_cast<uint8_t>(rng());
    return out;
}

std::string TextLines(size_t lines, uint32_t seed) {
    static const char* words[] = {"archive", "repair",  "entry", "header",    "central", "directory",
                                  "damaged", "recover", "bytes", "signature", "stream",  "offset"};
    std::mt19937 rng(seed);
    std::string out;
    for (size_t i = 0; i < lines; ++i) {
        out += std::to_string(i) + ":";
        // The 12 must equal the number of words. The remainder of the raw generator output gives
        // the same text for a seed with any standard library, which a distribution would not
        // promise.
        for (int w = 0; w < 8; ++w) out += std::string(" ") + words[rng() % 12];
        out += "\n";
    }
    return out;
}

std::string FixturesDir() { return QM_FIXTURES_DIR; }
std::string BinDir() { return QM_BIN_DIR; }
std::string SourceDir() { return QM_SOURCE_DIR; }

uint32_t Crc32Of(const std::vector<uint8_t>& data) {
    return static_cast<uint32_t>(crc32_z(0, data.data(), data.size()));
}

std::vector<uint8_t> DeflateRaw(const std::vector<uint8_t>& data, int level) {
    z_stream z{};
    // Negative window bits: a raw stream without the zlib header and trailer.
    if (deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateInit2 failed");
    // deflateBound leaves room for the whole result, so a single call with Z_FINISH can end the
    // stream.
    std::vector<uint8_t> out(deflateBound(&z, static_cast<uLong>(data.size())) + 16);
    z.next_in = const_cast<uint8_t*>(data.data());
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    const int status = deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    // Tested after deflateEnd, so the stream's memory is released before the throw.
    if (status != Z_STREAM_END) throw std::runtime_error("deflate did not finish");
    return out;
}

ScopedEnv::ScopedEnv(std::string name) : name_(std::move(name)) {
    // hadValue_ keeps a variable that was set but empty apart from one that was not set; the
    // destructor restores the first and unsets the second.
    if (const char* old = std::getenv(name_.c_str())) saved_ = old, hadValue_ = true;
}

ScopedEnv::ScopedEnv(std::string name, const std::string& value) : ScopedEnv(std::move(name)) { Set(value.c_str()); }

ScopedEnv::~ScopedEnv() { Set(hadValue_ ? saved_.c_str() : nullptr); }

void ScopedEnv::Set(const char* value) {
    if (value)
        setenv(name_.c_str(), value, 1);
    else
        unsetenv(name_.c_str());
}

size_t Find(const std::vector<uint8_t>& hay, const std::vector<uint8_t>& needle, size_t from) {
    if (needle.empty() || hay.size() < needle.size()) return std::string::npos;
    // The last start tried is where the needle just fits: 3 for 5 bytes and a needle of 2. A start
    // beyond that finds nothing.
    for (size_t i = from; i + needle.size() <= hay.size(); ++i)
        if (std::memcmp(&hay[i], needle.data(), needle.size()) == 0) return i;
    return std::string::npos;
}

}  // namespace qm::test
