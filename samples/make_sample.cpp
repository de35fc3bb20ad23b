// Writes the bundled damaged sample: a small ZIP archive as a broken
// download leaves it, with junk in front, one local header whose CRC-32 is
// wrong (its central record, which survives, holds the right one), and a
// central directory cut off half-way. Deterministic, so the
// committed sample can be checked against this generator.
//
//   make_sample OUTPUT.zip
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/zip_builder.h"

namespace {

using Bytes = std::vector<uint8_t>;

void Put(Bytes& b, const std::string& s) { b.insert(b.end(), s.begin(), s.end()); }
void Put(Bytes& b, const Bytes& s) { b.insert(b.end(), s.begin(), s.end()); }

struct Entry {
    std::string name;
    Bytes data;
    bool deflate;
    bool wrongCrc;  // the local header carries a damaged CRC-32
};

Bytes Text(const char* seed, int lines) {
    Bytes b;
    uint32_t x = 2463534242u;
    for (const char* p = seed; *p; ++p) x = x * 31 + static_cast<uint8_t>(*p);
    static const char* words[] = {"the",    "archive", "was",    "copied", "from",  "a",    "backup", "disk",
                                  "before", "it",      "failed", "and",    "every", "file", "matters"};
    for (int i = 0; i < lines; ++i) {
        Put(b, std::to_string(i + 1) + ".");
        for (int w = 0; w < 9; ++w) {
            x ^= x << 13, x ^= x >> 17, x ^= x << 5;
            Put(b, std::string(" ") + words[x % 15]);
        }
        b.push_back('\n');
    }
    return b;
}

Bytes Noise(size_t n) {
    Bytes b(n);
    uint32_t x = 88172645u;
    for (auto& c : b) {
        x ^= x << 13, x ^= x >> 17, x ^= x << 5;
        c = static_cast<uint8_t>(x >> 8);
        if (c == 'P') c = 'Q';  // keep signatures out of the junk
    }
    return b;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT.zip\n", argv[0]);
        return 2;
    }
    const std::vector<Entry> entries = {
        {"readme.txt", Text("readme", 40), true, false},      {"data/", {}, false, false},
        {"data/report.csv", Text("report", 300), true, true}, {"data/photo.raw", Noise(6000), false, false},
        {"notes/todo.txt", Text("todo", 60), true, false},    {"notes/log.txt", Text("log", 200), true, false},
    };
    Bytes zip = Noise(333);  // what a broken download may put in front
    Bytes central;
    for (const auto& e : entries) {
        qm::test::ZipRecord r = qm::test::MakeZipRecord(e.name, e.data, e.deflate);
        r.dosTime = 0x7A00;  // 15:16:00
        r.dosDate = 0x5B8F;  // 2025-12-15
        if (e.wrongCrc) r.localCrc = r.crc ^ 0x00FF0000u;
        Put(central, qm::test::ZipCentralRecord(r, static_cast<uint32_t>(zip.size())));
        Put(zip, qm::test::ZipLocalRecord(r));
    }
    // The download broke half-way through the central directory.
    central.resize(central.size() / 2);
    Put(zip, central);
    std::FILE* f = std::fopen(argv[1], "wb");
    if (!f || std::fwrite(zip.data(), 1, zip.size(), f) != zip.size() || std::fclose(f) != 0) {
        std::perror(argv[1]);
        return 1;
    }
    return 0;
}
