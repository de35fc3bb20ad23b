// compressed_read_bench FILE: detects the compression of FILE, reads it
// through the reader with the output thrown away, and prints the kind, the
// bytes produced and the spans skipped.
#include <cstdio>
#include <filesystem>

#include "compression/compressed_tar.h"
#include "platform/os_file.h"

namespace {
class Discard : public qm::compression::OutputSink {
public:
    bool Put(const uint8_t*, size_t) override { return true; }
};
}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: compressed_read_bench FILE\n");
        return 2;
    }
    const int fd = qm::platform::OpenFile(argv[1], qm::platform::OpenOptions{});
    if (fd < 0) return 1;
    const uint64_t size = std::filesystem::file_size(argv[1]);
    const auto found = qm::compression::DetectCompression(qm::platform::SystemFiles(), fd, size);
    if (!found) {
        std::printf("not compressed\n");
        return 1;
    }
    qm::compression::ReadRequest request;
    request.handle = fd;
    request.start = found->offset;
    request.size = size;
    Discard sink;
    const auto r = qm::compression::ReadCompressed(found->kind, request, sink);
    std::printf("%s at %llu: %llu bytes, %zu spans skipped, end %s\n", qm::compression::KindName(found->kind),
                static_cast<unsigned long long>(found->offset), static_cast<unsigned long long>(r.produced),
                r.skipped.size(), r.endSeen ? "seen" : "not seen");
    return 0;
}
