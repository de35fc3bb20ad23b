// The options store on a file of many names, timed as a window program
// uses it: open and read its options at start, write them and commit at
// exit. Only the store's constructor, reads, writes and Commit() are used,
// so the same file builds against an older store for a ratio.
//
//   options_store_bench [NAMES]      (default 60000, about 1 MB)
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/options_store.h"

namespace {

double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

}  // namespace

int main(int argc, char** argv) {
    const long names = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 60000;
    const char* tmp = std::getenv("TMPDIR");
    std::string folder = std::string(tmp && *tmp ? tmp : "/tmp") + "/options_store_bench.XXXXXX";
    if (::mkdtemp(folder.data()) == nullptr) return 1;
    const std::string path = folder + "/Misc.reg";

    std::string text = "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\Software\\FVN\\Misc]\n";
    char line[64];
    for (long i = 0; i < names; ++i) {
        std::snprintf(line, sizeof line, "\"Name%05ld\"=\"value %ld\"\n", i, i);
        text += line;
    }
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(text.data(), 1, text.size(), f);
        std::fclose(f);
    }
    // The names a window program reads and writes, as the last thirteen.
    const char* own[] = {"ChkText", "FVNStub",         "AddPadding",     "AdjustSize", "ScanBackward",
                         "FixCRC",  "CrossRef",        "RepairGap",      "OpenFixed",  "TempDir",
                         "BufSize", "OpenFilterIndex", "SaveFilterIndex"};

    auto start = std::chrono::steady_clock::now();
    qm::platform::OptionsStore store("FVN", "Misc", path);
    size_t found = 0;
    for (const char* name : own) found += store.ReadString(name).has_value() ? 1 : 0;
    const double read = Seconds(start);

    start = std::chrono::steady_clock::now();
    for (const char* name : own) store.WriteString(name, "1");
    const bool committed = store.Commit();
    const double write = Seconds(start);

    std::printf("%ld names, %zu bytes: open and read %.3f s, write and commit %.3f s%s\n", names, text.size(), read,
                write, committed && found == 0 ? "" : " (unexpected result)");
    ::unlink(path.c_str());
    ::rmdir(folder.c_str());
    return committed ? 0 : 1;
}
