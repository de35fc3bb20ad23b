// The TAR engine's scan measured apart from the program.
//
//   tar_loop_bench FILE
//     The floor under the per-byte scan: a loop that reads a file in the
//     engine's 4 KiB blocks and, for every byte, makes the two calls the
//     engine makes (the stop query and the progress report) through a
//     callback pointer of the library's type, answered as mwn's callback
//     answers them on its fast path.
//   tar_loop_bench --engine [--per-block] [--posix] SOURCE DEST
//     One run of the engine library, called as any front end calls it,
//     with a callback that answers as cheaply as the loop's: without
//     --per-block the request carries no options flag for polling, so the
//     engine asks and reports at every byte; with it, once per block.
//
// bench/run.sh times mwn against both on the same archives.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "mwn/repair_archive.h"

namespace {

struct FrontEndState {
    bool repairing = true;
    uint8_t lastPercent = 0;
    uint64_t repeated = 0;
};

int32_t Callback(int32_t code, const void* data, void* user) {
    auto& state = *static_cast<FrontEndState*>(user);
    if (code == MSG_QUERY_ABORT) return state.repairing ? 0 : -1;
    if (code == MSG_PROGRESS) {
        const uint8_t percent = *static_cast<const uint8_t*>(data);
        if (percent != state.lastPercent) state.lastPercent = percent;
        ++state.repeated;
    }
    return 0;
}

// The engine run of --engine; returns the process's exit status.
int RunEngine(int argc, char** argv) {
    RepairOptionsBlock options{};
    std::memcpy(options.Magic, RepairOptionsMagic, sizeof options.Magic);
    options.Version = RepairOptionsVersion;
    bool optionsSent = false;
    int i = 2;
    for (; i < argc && argv[i][0] == '-'; ++i) {
        const std::string flag = argv[i];
        if (flag == "--per-block") {
            options.Flags |= RepairOptionPollPerBlock;
        } else if (flag == "--posix") {
            options.Flags |= RepairOptionPosix;
        } else {
            return 2;
        }
        optionsSent = true;
    }
    if (argc - i != 2) return 2;
    FrontEndState state;
    RepairRequest request{
        argv[i], optionsSent ? &options : nullptr, optionsSent ? sizeof options : 0, argv[i + 1], &Callback, &state};
    ScrambleRepairRequest(&request);
    const int32_t result = RepairArchive(&request);
    std::printf("result %d, %llu progress calls\n", result, static_cast<unsigned long long>(state.repeated));
    return result != 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 2 && std::strcmp(argv[1], "--engine") == 0) {
        const int status = RunEngine(argc, argv);
        if (status == 2) std::fprintf(stderr, "usage: tar_loop_bench --engine [--per-block] [--posix] SOURCE DEST\n");
        return status;
    }
    if (argc != 2) {
        std::fprintf(stderr, "usage: tar_loop_bench FILE | --engine [--per-block] [--posix] SOURCE DEST\n");
        return 2;
    }
    const int fd = open(argv[1], O_RDONLY);
    if (fd < 0) {
        std::perror(argv[1]);
        return 1;
    }
    const off_t size = lseek(fd, 0, SEEK_END);
    lseek(fd, 0, SEEK_SET);
    // Called through a pointer the compiler cannot see through, as the
    // engine calls the program's callback across the library boundary.
    RepairCallback volatile callback = &Callback;
    FrontEndState state;
    uint8_t block[4096];
    uint64_t position = 0, zeros = 0;
    uint8_t percent = 0;
    const uint64_t total = size > 0 ? static_cast<uint64_t>(size) : 1;
    uint64_t nextPercentAt = total / 100;
    for (;;) {
        const ssize_t n = read(fd, block, sizeof block);
        if (n <= 0) break;
        for (ssize_t i = 0; i < n; ++i, ++position) {
            if (callback(MSG_QUERY_ABORT, nullptr, &state) != 0) return 1;
            if (position >= nextPercentAt && percent < 100) {
                ++percent;
                nextPercentAt = total * (percent + 1u) / 100;
            }
            callback(MSG_PROGRESS, &percent, &state);
            zeros += block[i] == 0;
        }
    }
    close(fd);
    // Printed so that the loop's work cannot be left out.
    std::printf("%llu bytes, %llu zero, %llu progress calls\n", static_cast<unsigned long long>(position),
                static_cast<unsigned long long>(zeros), static_cast<unsigned long long>(state.repeated));
    return 0;
}
