// The built stub itself: embedded in fvn as resource ("SFX", 102), stripped,
// and run with an Info-ZIP archive appended.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/resources.h"
#include "sfx_test_support.h"
#include "tests/support/quiet_repair_host.h"
#include "tests/support/test_support.h"
#include "zipengine/exe_stub.h"
#include "zipengine/stream64.h"
#include "zipengine/zip_layout.h"

namespace qm::sfx::test {
namespace {

using qm::test::ReadBytes;
using qm::test::RunCommand;
using qm::test::TempDir;
using qm::test::WriteBytes;
using qm::test::WriteText;

std::string StubPath() { return qm::test::BinDir() + "/sfxstub"; }

// The resource holds exactly the built stub: an ELF program without a
// symbol table, and without the end record's signature in its code (so a
// stub alone holds no archive).
TEST(StubProgram, EmbeddedAsStrippedResource) {
    ASSERT_TRUE(platform::HasResource("SFX", 102));
    auto res = platform::LoadResource("SFX", 102);
    std::vector<uint8_t> embedded(res.begin(), res.end());
    EXPECT_EQ(embedded, ReadBytes(StubPath()));
    ASSERT_GT(embedded.size(), 4u);
    EXPECT_EQ(std::vector<uint8_t>(embedded.begin(), embedded.begin() + 4),
              (std::vector<uint8_t>{0x7f, 'E', 'L', 'F'}));
    EXPECT_EQ(qm::test::Find(embedded, Bytes(".symtab")), std::string::npos);
    EXPECT_EQ(qm::test::Find(embedded, {'P', 'K', 5, 6}), std::string::npos);
}

// A tree of files zipped by Info-ZIP, appended to a copy of the stub and
// its offsets adjusted (zip -A): --console -d DIR -o gives the same files,
// executable bits included, and the success message (counting the folder
// entry too) on standard output.
TEST(StubProgram, ExtractsAppendedInfoZipArchive) {
    TempDir dir;
    ASSERT_EQ(::mkdir((dir / "src").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((dir / "src/docs").c_str(), 0755), 0);
    WriteText(dir / "src/docs/readme.txt", qm::test::TextLines(2000, 1));
    WriteBytes(dir / "src/random.bin", qm::test::RandomBytes(200000, 2));
    WriteText(dir / "src/run.sh", "#!/bin/sh\necho hi\n");
    ASSERT_EQ(::chmod((dir / "src/run.sh").c_str(), 0755), 0);
    Zip(dir / "src", {"-r", "../plain.zip", "."});

    auto sfx = ReadBytes(StubPath());
    auto zip = ReadBytes(dir / "plain.zip");
    sfx.insert(sfx.end(), zip.begin(), zip.end());
    WriteBytes(dir / "setup.exe", sfx);
    ASSERT_EQ(::chmod((dir / "setup.exe").c_str(), 0755), 0);
    auto adjust = RunCommand({"zip", "-A", dir / "setup.exe"}, "", 60);
    ASSERT_EQ(adjust.status, 0) << adjust.output;

    auto run = RunCommand({dir / "setup.exe", "--console", "-d", dir / "out/new", "-o"}, dir.Path(), 60);
    EXPECT_EQ(run.status, 0) << run.output;
    // Files and folders are counted apart.
    EXPECT_EQ(run.output, "3 file(s) unzipped successfully\n1 folder(s) created\n");
    for (const char* f : {"docs/readme.txt", "random.bin", "run.sh"})
        EXPECT_EQ(ReadBytes(dir / ("out/new/" + std::string(f))), ReadBytes(dir / ("src/" + std::string(f)))) << f;
    struct stat st {};
    ASSERT_EQ(::stat((dir / "out/new/run.sh").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0111, 0111u);

    // Again with -a and no terminal to answer on: no question, every
    // existing file is kept, and each is listed as not extracted.
    WriteText(dir / "out/new/run.sh", "changed\n");
    run = RunCommand({dir / "setup.exe", "-d", dir / "out/new", "-a"}, dir.Path(), 60);
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_EQ(run.output.rfind("0 file(s) unzipped successfully\n1 folder(s) created\n3 file(s) not unzipped:\n", 0),
              0u)
        << run.output;
    for (const char* f : {"docs/readme.txt", "random.bin", "run.sh"})
        EXPECT_NE(run.output.find(std::string(f) + ": existing file kept, no one to ask whether to overwrite it\n"),
                  std::string::npos)
            << run.output;
    EXPECT_EQ(run.output.find("overwrite it?"), std::string::npos) << "a question was asked";
    EXPECT_EQ(Text(ReadBytes(dir / "out/new/run.sh")), "changed\n");
}

// The stub alone, and a stub whose archive was written through AddExeStub's
// output, each run by the console front end: exit 1 with the error text,
// exit 0 with the files.
TEST(StubProgram, ExitStatusAndErrorText) {
    TempDir dir;
    WriteBytes(dir / "alone", ReadBytes(StubPath()));
    ASSERT_EQ(::chmod((dir / "alone").c_str(), 0700), 0);
    auto run = RunCommand({dir / "alone", "--console", "-d", dir / "out"}, dir.Path(), 60);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.output, "Invalid file - not a PKZip file.\n");

    // AddExeStub writes the embedded stub and makes the file executable;
    // the archive after it counts its offsets from the file's first byte.
    {
        zip::TFileStream64 out(dir / "made.exe", zip::kModeCreate);
        zip::TMemoryStream64 src;
        qm::test::QuietRepairHost host;
        zip::AddExeStub(src, "a.zip", out, 0, zip::RepairOptions{}, host);
        const int64_t stubSize = zip::GetPosition(out);
        std::vector<uint8_t> prefix(static_cast<size_t>(stubSize));
        auto archive = BuildArchive({{"x/y.txt", Bytes("why\n"), true}}, prefix);
        out.Write(archive.data() + stubSize, static_cast<int32_t>(archive.size() - stubSize));
    }
    run = RunCommand({dir / "made.exe", "-d", dir / "made", "-o"}, dir.Path(), 60);
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(Text(ReadBytes(dir / "made/x/y.txt")), "why\n");

    run = RunCommand({dir / "made.exe", "--bogus"}, dir.Path(), 60);
    EXPECT_EQ(run.status, 2);
}

// An encrypted entry without a terminal to ask on: no prompt, no file, the
// entry listed as not extracted and the exit status 1.
TEST(StubProgram, PasswordWithoutTerminalIsReported) {
    TempDir dir;
    ASSERT_EQ(::mkdir((dir / "src").c_str(), 0755), 0);
    WriteText(dir / "src/s.txt", qm::test::TextLines(50, 4));
    // Made again while the empty password passes the entry's check byte:
    // such an entry would be decoded and reported as damaged instead.
    for (int attempt = 0; attempt < 100; ++attempt) {
        ::unlink((dir / "e.zip").c_str());
        Zip(dir / "src", {"-P", "secret", "../e.zip", "s.txt"});
        if (!PassesCheck(dir / "e.zip", "s.txt", "")) break;
    }
    ASSERT_FALSE(PassesCheck(dir / "e.zip", "s.txt", ""));
    auto sfx = ReadBytes(StubPath());
    auto zip = ReadBytes(dir / "e.zip");
    sfx.insert(sfx.end(), zip.begin(), zip.end());
    WriteBytes(dir / "e.exe", sfx);
    ASSERT_EQ(::chmod((dir / "e.exe").c_str(), 0700), 0);
    ASSERT_EQ(RunCommand({"zip", "-A", dir / "e.exe"}, "", 60).status, 0);
    auto run = RunCommand({dir / "e.exe", "-d", dir / "out", "-o"}, dir.Path(), 60);
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_EQ(run.output,
              "0 file(s) unzipped successfully\n1 file(s) not unzipped:\n"
              "s.txt: encrypted, no one to ask for the password\n");
    EXPECT_FALSE(Exists(dir / "out/s.txt"));
}

// Damaged data over an existing file, run as a program: the file keeps its
// bytes, the entry is listed with its reason, the intact entry comes out,
// and the exit status is 1.
TEST(StubProgram, DamagedEntryKeepsExistingFileAndFails) {
    TempDir dir;
    ASSERT_EQ(::mkdir((dir / "src").c_str(), 0755), 0);
    WriteText(dir / "src/data.txt", qm::test::TextLines(3000, 8));
    WriteText(dir / "src/ok.txt", "intact\n");
    Zip(dir / "src", {"-9", "../d.zip", "data.txt", "ok.txt"});
    auto zip = ReadBytes(dir / "d.zip");
    // A byte in the middle of data.txt's deflated data flipped.
    const size_t data = 30 + 8;  // its local header and name come first
    zip[data + 2000] ^= 0x5A;
    auto sfx = ReadBytes(StubPath());
    sfx.insert(sfx.end(), zip.begin(), zip.end());
    WriteBytes(dir / "d.exe", sfx);
    ASSERT_EQ(::chmod((dir / "d.exe").c_str(), 0700), 0);
    ASSERT_EQ(RunCommand({"zip", "-A", dir / "d.exe"}, "", 60).status, 0);
    ASSERT_EQ(::mkdir((dir / "out").c_str(), 0755), 0);
    WriteText(dir / "out/data.txt", "the user's data.txt\n");

    auto run = RunCommand({dir / "d.exe", "-d", dir / "out", "-o"}, dir.Path(), 60);
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_TRUE(run.output == "1 file(s) unzipped successfully\n1 file(s) not unzipped:\ndata.txt: damaged data\n" ||
                run.output ==
                    "1 file(s) unzipped successfully\n1 file(s) not unzipped:\n"
                    "data.txt: damaged data (CRC-32 or size mismatch)\n")
        << run.output;
    EXPECT_EQ(Text(ReadBytes(dir / "out/data.txt")), "the user's data.txt\n");
    EXPECT_EQ(Text(ReadBytes(dir / "out/ok.txt")), "intact\n");
}

// Info-ZIP names patched in place, in the central record and the local
// header alike (same length): a NUL byte in one name, a line break and a
// ".." component in another, a ".." in a third. The end text names every refused entry, its control
// bytes escaped, so that no name ends the list or forges a line of it; the
// intact entry comes out.
TEST(StubProgram, EndTextNamesEveryRefusedEntry) {
    TempDir dir;
    ASSERT_EQ(::mkdir((dir / "src").c_str(), 0755), 0);
    const std::vector<std::pair<std::string, std::string>> names = {
        {"aaaa.txt", std::string("aa\0a.txt", 8)},
        {"bbbb.txt", "b\n/../xx"},
        {"cccc.txt", "../c.txt"},
        {"dddd.txt", "dddd.txt"},
    };
    std::vector<std::string> args = {"-0", "../n.zip"};
    for (const auto& [file, patched] : names) {
        WriteText(dir / ("src/" + file), file + "\n");
        args.push_back(file);
    }
    Zip(dir / "src", args);
    auto zip = ReadBytes(dir / "n.zip");
    ASSERT_GE(zip.size(), 22u);
    const uint8_t* end = zip.data() + zip.size() - 22;  // no archive comment
    ASSERT_EQ(zip::GetU32(end), 0x06054B50u);
    size_t central = zip::GetU32(end + 16);
    for (uint16_t i = 0; i < zip::GetU16(end + 10); ++i) {
        ASSERT_LE(central + 46, zip.size());
        ASSERT_EQ(zip::GetU32(zip.data() + central), 0x02014B50u);
        const uint16_t nameLength = zip::GetU16(zip.data() + central + 28);
        const size_t local = zip::GetU32(zip.data() + central + 42);
        const std::string name(reinterpret_cast<const char*>(zip.data() + central + 46), nameLength);
        ASSERT_EQ(name, names[i].first);
        ASSERT_EQ(std::string(reinterpret_cast<const char*>(zip.data() + local + 30), nameLength), name);
        std::copy(names[i].second.begin(), names[i].second.end(), zip.begin() + static_cast<ptrdiff_t>(central + 46));
        std::copy(names[i].second.begin(), names[i].second.end(), zip.begin() + static_cast<ptrdiff_t>(local + 30));
        central += 46 + nameLength + zip::GetU16(zip.data() + central + 30) + zip::GetU16(zip.data() + central + 32);
    }
    auto sfx = ReadBytes(StubPath());
    sfx.insert(sfx.end(), zip.begin(), zip.end());
    WriteBytes(dir / "n.exe", sfx);
    ASSERT_EQ(::chmod((dir / "n.exe").c_str(), 0700), 0);
    ASSERT_EQ(RunCommand({"zip", "-A", dir / "n.exe"}, "", 60).status, 0);

    auto run = RunCommand({dir / "n.exe", "--console", "-d", dir / "out", "-o"}, dir.Path(), 60);
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_EQ(run.output,
              "1 file(s) unzipped successfully\n3 file(s) not unzipped:\n"
              "aa\\x00a.txt: unsafe name, not extracted\n"
              "b\\x0A/../xx: unsafe name, not extracted\n"
              "../c.txt: unsafe name, not extracted\n");
    EXPECT_EQ(Text(ReadBytes(dir / "out/dddd.txt")), "dddd.txt\n");
}

// A run killed while an entry is being written leaves no partial file under
// the entry's name: whatever stands there is the whole entry. The entry is
// 128 MiB of zeros, a small archive that takes a while to write out; the
// run is killed as soon as anything appears in the target folder.
TEST(StubProgram, KilledRunLeavesNoPartialEntry) {
    TempDir dir;
    ASSERT_EQ(::mkdir((dir / "src").c_str(), 0755), 0);
    const uintmax_t size = uintmax_t{128} << 20;
    { std::ofstream(dir / "src/big.bin"); }
    std::filesystem::resize_file(dir / "src/big.bin", size);
    Zip(dir / "src", {"-1", "../big.zip", "big.bin"});
    auto sfx = ReadBytes(StubPath());
    auto zip = ReadBytes(dir / "big.zip");
    sfx.insert(sfx.end(), zip.begin(), zip.end());
    WriteBytes(dir / "setup.exe", sfx);
    ASSERT_EQ(::chmod((dir / "setup.exe").c_str(), 0755), 0);
    ASSERT_EQ(RunCommand({"zip", "-A", dir / "setup.exe"}, "", 60).status, 0);
    ASSERT_EQ(::mkdir((dir / "out").c_str(), 0755), 0);

    const std::string exe = dir / "setup.exe", out = dir / "out";
    std::vector<const char*> argv = {exe.c_str(), "--console", "-d", out.c_str(), "-o", nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, exe.c_str(), &actions, nullptr, const_cast<char* const*>(argv.data()), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::filesystem::is_empty(out) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    ::kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // Killed half-way, not finished before the kill arrived.
    ASSERT_TRUE(WIFSIGNALED(status)) << "the run ended before it could be killed";
    struct stat st {};
    if (::lstat((dir / "out/big.bin").c_str(), &st) == 0) {
        EXPECT_EQ(static_cast<uintmax_t>(st.st_size), size);
    }
}

}  // namespace
}  // namespace qm::sfx::test
