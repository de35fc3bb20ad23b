/*
 * Builds cabinets and self-extracting programs, runs them, and turns the folder left behind into a
 * map that tests compare with ==. A round trip goes from MakeSourceTree through MakeCabinet and
 * MakeSfxProgram to RunSfx, and ends with Tree on both the source and the output. MakeCabinet and
 * MakeSfxProgram use fatal assertions, which leave only the helper itself, so the calling test
 * runs on after a failure.
 */
#include "cabsfx_test_support.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "programs/DMW/dmw_sfx.h"
#include "tests/support/test_support.h"

namespace qm::cabsfx::test {

namespace {
// The stub programs these tests run take their console front end: without
// a display they never try the window (the tests of the window set the
// variables for the runs that want it).
const bool kNoDisplay = [] {
    // Runs while the program's globals are initialized; the returned true only gives the constant
    // a value.
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) ::unsetenv(name);
    return true;
}();
}  // namespace

using qm::test::ReadBytes;
using qm::test::RunCommand;
using qm::test::WriteBytes;

std::string StubPath() { return qm::test::BinDir() + "/cabsfx"; }

void MakeCabinet(const std::string& folder, const std::string& cabinet, const std::vector<std::string>& names,
                 bool compress) {
    std::vector<std::string> argv = {"gcab", "-c"};
    if (compress) argv.push_back("-z");
    // The cabinet has to precede the names, as gcab takes the first path as the archive to write.
    argv.push_back(cabinet);
    argv.insert(argv.end(), names.begin(), names.end());
    auto r = RunCommand(argv, folder, 60);
    ASSERT_EQ(r.status, 0) << r.output;
}

void MakeSfxProgram(const std::string& cabinet, const std::string& exe) {
    // MakeSFXFile turns the file into a program in place, so it gets a copy and the cabinet stays
    // available for comparison.
    WriteBytes(exe, ReadBytes(cabinet));
    RecordingHost host;
    ASSERT_TRUE(MakeSFXFile(exe, host));
    ASSERT_EQ(host.lines, std::vector<std::string>{"Add exe stub."});
}

RunResult RunSfx(const std::string& exe, const std::vector<std::string>& args, const std::string& cwd,
                 const char* umaskText) {
    // The second "sh" becomes $0, so "$@" is exe and its arguments, passed on unsplit even with
    // spaces. Through exec the status is the program's own. The limit counts 512-byte blocks:
    // 131072 * 512 is 64 MiB.
    std::vector<std::string> argv = {"sh", "-c", std::string("umask ") + umaskText + "; ulimit -f 131072; exec \"$@\"",
                                     "sh", exe};
    argv.insert(argv.end(), args.begin(), args.end());
    auto r = RunCommand(argv, cwd, 60);
    return {r.status, r.output};
}

namespace {

// Adds everything below root/rel to out; rel is empty at the top. A folder that cannot be opened
// adds no entries of its own.
void Walk(const std::string& root, const std::string& rel, std::map<std::string, std::string>* out) {
    DIR* d = ::opendir((root + "/" + rel).c_str());
    if (!d) return;
    while (dirent* e = ::readdir(d)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        const std::string path = rel.empty() ? name : rel + "/" + name;
        struct stat st {};
        // lstat does not follow links, so a link to a folder is recorded as a link and cannot lead
        // the walk out of root or into a loop.
        if (::lstat((root + "/" + path).c_str(), &st) != 0) continue;
        if (S_ISDIR(st.st_mode)) {
            (*out)[path + "/"] = "";
            Walk(root, path, out);
        } else if (S_ISLNK(st.st_mode)) {
            (*out)[path + "@"] = "";
        } else if (st.st_size > (16 << 20)) {
            (*out)[path] = "<" + std::to_string(st.st_size) + " bytes>";  // big sparse files are not read
        } else {
            auto bytes = ReadBytes(root + "/" + path);
            (*out)[path] = std::string(bytes.begin(), bytes.end());
        }
    }
    ::closedir(d);
}

}  // namespace

std::map<std::string, std::string> Tree(const std::string& root) {
    std::map<std::string, std::string> tree;
    Walk(root, "", &tree);
    return tree;
}

std::vector<std::string> MakeSourceTree(const std::string& folder) {
    ::mkdir(folder.c_str(), 0755);
    ::mkdir((folder + "/docs").c_str(), 0755);
    ::mkdir((folder + "/docs/deep").c_str(), 0755);
    qm::test::WriteText(folder + "/readme.txt", qm::test::TextLines(3000, 1));
    // Random bytes hardly compress, and 300000 of them span ten cabinet blocks of 32768 bytes,
    // enough to stop or limit an extraction partway.
    WriteBytes(folder + "/random.bin", qm::test::RandomBytes(300000, 2));
    WriteBytes(folder + "/empty.dat", {});
    qm::test::WriteText(folder + "/docs/deep/notes.txt", qm::test::TextLines(20, 3));
    return {"readme.txt", "random.bin", "empty.dat", "docs/deep/notes.txt"};
}

size_t FirstFileRecord(const std::vector<uint8_t>& cabinet) {
    EXPECT_GE(cabinet.size(), 36u);
    // The offset is stored low byte first: 44, 0, 0, 0 gives 44. Widening to size_t before
    // shifting keeps a high top byte from overflowing int.
    return size_t{cabinet[16]} | size_t{cabinet[17]} << 8 | size_t{cabinet[18]} << 16 | size_t{cabinet[19]} << 24;
}

}  // namespace qm::cabsfx::test
