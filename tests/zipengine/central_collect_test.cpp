// The cross-reference pass and the cross-check it feeds: signature marks and
// the descriptor values next to them, central records read in full or cut
// short, the look-ups, the filling of zero sizes and CRC in local headers,
// and streamed archives (flag bit 3) rebuilt with their real sizes.
#include "zipengine/central_collect.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <random>
#include <thread>
#include <tuple>

#include "tests/support/test_support.h"
#include "tests/support/zip_builder.h"
#include "tests/zipengine/zip_test_support.h"
#include "zipengine/zip_layout.h"

using namespace qm::test;
using namespace qm::zip;
namespace fs = std::filesystem;

namespace {

constexpr uint8_t kFill = 0x11;  // filler that never starts a signature

void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v) { PutU32(&b[at], v); }
void Append32(std::vector<uint8_t>& b, uint32_t v) {
    b.resize(b.size() + 4);
    PutU32(&b[b.size() - 4], v);
}
void AppendBytes(std::vector<uint8_t>& b, const std::vector<uint8_t>& more) {
    b.insert(b.end(), more.begin(), more.end());
}
std::vector<uint8_t> Bytes(const std::string& s) { return {s.begin(), s.end()}; }

// One central directory header as a writer would store it.
struct CentralFields {
    std::string name;
    std::vector<uint8_t> extra, comment;
    uint32_t crc = 0, compressed = 0, uncompressed = 0, offset = 0;
    uint16_t flags = 0, method = 0;
};
std::vector<uint8_t> CentralBytes(const CentralFields& c) {
    ZipRecord r;
    r.name = c.name;
    r.centralExtra = c.extra;
    r.comment = c.comment;
    r.crc = c.crc;
    r.compressedSize = c.compressed;
    r.uncompressedSize = c.uncompressed;
    r.flags = c.flags;
    r.method = c.method;
    return ZipCentralRecord(r, c.offset);
}

// The outcome of a pass; the source stays open, as the marks read their
// values from it.
struct Collected {
    TempDir dir;
    std::unique_ptr<TFileBufferedStream64> source;
    TSignatureMarkList marks;
    TCentralEntryList centrals;
    RecordingHost host;
};

// Runs the pass over bytes written to a file, with the given read buffer.
void Collect(const std::vector<uint8_t>& bytes, Collected& out, int32_t bufSize = 512) {
    WriteBytes(out.dir / "src.bin", bytes);
    out.source = std::make_unique<TFileBufferedStream64>(out.dir / "src.bin", bufSize, kModeRead);
    CollectCentralHeaders(*out.source, out.marks, out.centrals, out.host);
}

using MarkTuple = std::tuple<uint32_t, int64_t, uint32_t, uint32_t, uint32_t>;  // sig, position, crc, csize, usize
std::vector<MarkTuple> Tuples(const TSignatureMarkList& marks) {
    std::vector<MarkTuple> out;
    for (size_t i = 0; i < marks.Size(); ++i) {
        const TSignatureMark m = marks.At(i);
        out.emplace_back(m.Signature, m.Position, m.Crc32, m.CompressedSize, m.UncompressedSize);
    }
    return out;
}

// Signature and position of every mark.
std::vector<std::pair<uint32_t, int64_t>> Where(const TSignatureMarkList& marks) {
    std::vector<std::pair<uint32_t, int64_t>> out;
    for (const auto& [sig, pos, crc, csize, usize] : Tuples(marks)) out.emplace_back(sig, pos);
    return out;
}

// The values the collection takes for a signature at pos: each u32 read on
// its own from the bytes, when they hold all four of its bytes.
MarkTuple ReadAtEachPosition(const std::vector<uint8_t>& bytes, uint32_t sig, int64_t pos) {
    auto u32 = [&](int64_t at) {
        return at >= 0 && at + 4 <= static_cast<int64_t>(bytes.size()) ? GetU32(&bytes[static_cast<size_t>(at)]) : 0u;
    };
    if (sig == kDataDescriptorSig) return {sig, pos, u32(pos + 4), u32(pos + 8), u32(pos + 12)};
    return {sig, pos, u32(pos - 12), u32(pos - 8), u32(pos - 4)};
}

// A source of given size holding given bytes (kFill elsewhere), read by
// position like the engine's file, at most limit bytes a call: hand-made
// marks take their values from it.
struct SparseSource {
    int64_t size = 0;
    std::map<int64_t, uint8_t> bytes;
    int64_t limit = INT64_MAX;

    static SparseSource Of(const std::vector<uint8_t>& all) {
        SparseSource s;
        s.size = static_cast<int64_t>(all.size());
        for (size_t i = 0; i < all.size(); ++i) s.bytes[static_cast<int64_t>(i)] = all[i];
        return s;
    }
    void Put(int64_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<uint8_t>(v >> (8 * i));
    }
    TSourceReader Reader() const {
        return [this](uint8_t* destination, size_t count, int64_t position) -> int64_t {
            const int64_t n = std::clamp<int64_t>(size - position, 0, std::min(limit, static_cast<int64_t>(count)));
            for (int64_t i = 0; i < n; ++i) {
                auto it = bytes.find(position + i);
                destination[i] = it == bytes.end() ? kFill : it->second;
            }
            return n;
        };
    }
};

// The list of the given marks over source, their values written into it
// where the collection reads them, ending with the sentinel at its size.
TSignatureMarkList MarksOver(SparseSource& source, const std::vector<TSignatureMark>& marks) {
    TSignatureMarkList list(source.Reader());
    for (const auto& m : marks) {
        source.Put(m.Position, m.Signature);
        const int64_t values = m.Signature == kDataDescriptorSig ? m.Position + 4 : m.Position - 12;
        source.Put(values, m.Crc32);
        source.Put(values + 4, m.CompressedSize);
        source.Put(values + 8, m.UncompressedSize);
        list.Append(m.Signature, m.Position);
    }
    list.AppendSentinel(source.size);
    return list;
}

TLocalEntry LocalEntry(const std::string& name, uint16_t flags, uint32_t crc, uint32_t csize, uint32_t usize) {
    TLocalEntry e;
    e.Flags = flags;
    e.Crc32 = crc;
    e.CompressedSize = csize;
    e.UncompressedSize = usize;
    e.Name = Bytes(name);
    e.NameLength = static_cast<uint16_t>(name.size());
    return e;
}

}  // namespace

// Signatures at the edges of the file: each mark carries only the
// descriptor values the file can supply (the twelve bytes behind a data
// descriptor signature, the twelve in front of any other), the list ends
// with the sentinel at the file size, and the result does not depend on the
// read buffer's size.
TEST(CentralCollect, MarksCarryTheDescriptorBytesTheFileHolds) {
    struct Case {
        std::string label;
        size_t size;
        uint32_t sig;
        size_t at;
        std::vector<std::pair<size_t, uint32_t>> values;  // u32 written at these positions
        uint32_t crc, csize, usize;                       // expected values of the mark
    };
    const std::vector<Case> cases = {
        {"local header at 0: nothing in front", 40, kLocalHeaderSig, 0, {}, 0, 0, 0},
        {"local header at 6: only the uncompressed size, from 2",
         40,
         kLocalHeaderSig,
         6,
         {{2, 0xA1B2C3D4}},
         0,
         0,
         0xA1B2C3D4},
        {"local header at 8: both sizes",
         40,
         kLocalHeaderSig,
         8,
         {{0, 0x01020304}, {4, 0x05060708}},
         0,
         0x01020304,
         0x05060708},
        {"central header at 12: all three",
         60,
         kCentralHeaderSig,
         12,
         {{0, 0xCAFEF00D}, {4, 1234}, {8, 5678}},
         0xCAFEF00D,
         1234,
         5678},
        {"end record at 30: all three", 60, kEndOfCentralSig, 30, {{18, 7}, {22, 8}, {26, 9}}, 7, 8, 9},
        {"descriptor 10 bytes before the end: CRC only",
         50,
         kDataDescriptorSig,
         40,
         {{44, 0x0BADF00D}},
         0x0BADF00D,
         0,
         0},
        {"descriptor 12 bytes before the end: CRC and compressed size",
         50,
         kDataDescriptorSig,
         38,
         {{42, 0x11112222}, {46, 333}},
         0x11112222,
         333,
         0},
        {"descriptor 16 bytes before the end: all three",
         50,
         kDataDescriptorSig,
         34,
         {{38, 1}, {42, 2}, {46, 3}},
         1,
         2,
         3},
        {"descriptor takes the bytes behind it, not those in front",
         50,
         kDataDescriptorSig,
         20,
         {{8, 77}, {12, 88}, {16, 99}, {24, 4}, {28, 5}, {32, 6}},
         4,
         5,
         6},
    };
    for (const auto& c : cases) {
        for (int32_t buf : {1, 8, 512}) {
            SCOPED_TRACE(c.label + ", buffer " + std::to_string(buf));
            std::vector<uint8_t> bytes(c.size, kFill);
            for (const auto& [pos, v] : c.values) Put32(bytes, pos, v);
            Put32(bytes, c.at, c.sig);
            Collected got;
            Collect(bytes, got, buf);
            const std::vector<MarkTuple> expected = {{c.sig, static_cast<int64_t>(c.at), c.crc, c.csize, c.usize},
                                                     {0u, static_cast<int64_t>(c.size), 0u, 0u, 0u}};
            EXPECT_EQ(Tuples(got.marks), expected);
        }
    }
}

// Values come from the source when a mark is looked at, and equal reading
// each value at its own position: a mark of each kind at every position of
// a small file, so within twelve bytes of the start and, for descriptors,
// within sixteen of the end. The sentinel has none; a reader that fails, or
// no reader, gives 0 values.
TEST(CentralCollect, MarkValuesAreReadFromTheSourceOnDemand) {
    const std::vector<uint8_t> bytes = RandomBytes(40, 3);
    const int64_t size = static_cast<int64_t>(bytes.size());
    const SparseSource source = SparseSource::Of(bytes);
    for (uint32_t sig : {kDataDescriptorSig, kLocalHeaderSig, kCentralHeaderSig, kEndOfCentralSig}) {
        SCOPED_TRACE(sig);
        TSignatureMarkList list(source.Reader());
        TSignatureMarkList failing([](uint8_t*, size_t, int64_t) -> int64_t { return -1; });
        TSignatureMarkList none;
        std::vector<MarkTuple> expected, zeros;
        for (int64_t p = 0; p < size; ++p) {
            for (auto* l : {&list, &failing, &none}) l->Append(sig, p);
            expected.push_back(ReadAtEachPosition(bytes, sig, p));
            zeros.emplace_back(sig, p, 0u, 0u, 0u);
        }
        for (auto* l : {&list, &failing, &none}) l->AppendSentinel(size);
        for (auto* v : {&expected, &zeros}) v->emplace_back(0u, size, 0u, 0u, 0u);
        EXPECT_EQ(Tuples(list), expected);
        EXPECT_EQ(Tuples(failing), zeros);
        EXPECT_EQ(Tuples(none), zeros);
    }
}

// A read that comes back short gives only the values whose four bytes
// arrived: with five bytes a call, the first value of the twelve, or the
// one that starts within the first two bytes of the file.
TEST(CentralCollect, ShortReadsGiveOnlyWholeValues) {
    const std::vector<uint8_t> bytes = RandomBytes(40, 4);
    SparseSource source = SparseSource::Of(bytes);
    source.limit = 5;
    struct Case {
        std::string label;
        uint32_t sig;
        int64_t pos;
        int kept;  // 0, 1 or 2: CRC, compressed or uncompressed size
    };
    const std::vector<Case> cases = {
        {"descriptor: its CRC", kDataDescriptorSig, 3, 0},
        {"local header with twelve bytes in front: their CRC", kLocalHeaderSig, 20, 0},
        {"central header at 9: the compressed size from 1", kCentralHeaderSig, 9, 1},
        {"end record at 5: the uncompressed size from 1", kEndOfCentralSig, 5, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        TSignatureMarkList list(source.Reader());
        list.Append(c.sig, c.pos);
        const auto [sig, pos, crc, compressed, uncompressed] = ReadAtEachPosition(bytes, c.sig, c.pos);
        const MarkTuple expected(sig, pos, c.kept == 0 ? crc : 0, c.kept == 1 ? compressed : 0,
                                 c.kept == 2 ? uncompressed : 0);
        EXPECT_EQ(Tuples(list), std::vector<MarkTuple>{expected});
    }
}

// Files dense with signatures (up to some hundred thousand marks, over many
// index groups and storage blocks), with signatures at the very start and a
// descriptor ten bytes before the end: the marks are the signatures a plain
// search finds, each with the values reading at its own position gives.
TEST(CentralCollect, MarksOfDenseFilesMatchAPlainSearch) {
    const uint32_t planted[] = {kDataDescriptorSig, kLocalHeaderSig, kEndOfCentralSig};
    for (int64_t size : {0, 3, 4, 17, 5000, 1500000}) {
        SCOPED_TRACE(size);
        std::vector<uint8_t> bytes = RandomBytes(static_cast<size_t>(size), static_cast<uint32_t>(size));
        std::replace(bytes.begin(), bytes.end(), uint8_t{0x50}, uint8_t{0x51});  // no signature but those planted
        std::mt19937 rng(static_cast<uint32_t>(size));
        for (int64_t p = 0; p + 4 <= size - 14; p += 4 + rng() % 8)
            Put32(bytes, static_cast<size_t>(p), planted[rng() % 3]);
        if (size >= 14) Put32(bytes, static_cast<size_t>(size - 10), kDataDescriptorSig);
        std::vector<MarkTuple> expected;
        for (int64_t p = 0; p + 4 <= size; ++p) {
            const uint32_t v = GetU32(&bytes[static_cast<size_t>(p)]);
            if (v == kDataDescriptorSig || v == kLocalHeaderSig || v == kEndOfCentralSig || v == kCentralHeaderSig)
                expected.push_back(ReadAtEachPosition(bytes, v, p));
        }
        expected.emplace_back(0u, size, 0u, 0u, 0u);
        Collected got;
        Collect(bytes, got);
        EXPECT_EQ(Tuples(got.marks), expected);
    }
}

// Signatures met out of the order of their kinds, and overlapping ones
// ("PK" shared by two candidates): every position is tried, the list is in
// position order, and only the four ZIP signatures count.
TEST(CentralCollect, EveryPositionIsTriedAndMarksAreSorted) {
    std::vector<uint8_t> bytes(200, kFill);
    Put32(bytes, 20, kDataDescriptorSig);
    Put32(bytes, 60, kEndOfCentralSig);
    Put32(bytes, 100, kLocalHeaderSig);
    Put32(bytes, 104, kLocalHeaderSig);  // right behind another: not hidden by it
    Put32(bytes, 150, 0x06064B50);       // a ZIP64 end record: not collected
    bytes[170] = 0x50;                   // "PKPK\7\8": the descriptor starts at the second "PK"
    bytes[171] = 0x4B;
    Put32(bytes, 172, kDataDescriptorSig);
    Collected got;
    Collect(bytes, got, 8);
    const std::vector<std::pair<uint32_t, int64_t>> expected = {{kDataDescriptorSig, 20},  {kEndOfCentralSig, 60},
                                                                {kLocalHeaderSig, 100},    {kLocalHeaderSig, 104},
                                                                {kDataDescriptorSig, 172}, {0u, 200}};
    EXPECT_EQ(Where(got.marks), expected);
    EXPECT_TRUE(got.centrals.Empty());
    EXPECT_EQ(got.host.progress.back(), std::make_pair(100, 3));
}

// Whole central records: fields, name, extra field and comment read; a
// signature inside a record's name, extra field or comment is not taken for
// a header, because the search continues after the comment.
TEST(CentralCollect, CentralRecordsAreReadWholeAndSkipped) {
    std::vector<uint8_t> local = LocalRecord(RawEntry{"a.txt", Bytes("alpha")});
    CentralFields first{"a.txt", {0x55, 0x54, 1, 0, 9}, Bytes("PK\x03\x04 in a comment"), 0x12345678, 5, 5, 0, 8, 0};
    CentralFields second{"PK\x07\x08name", Bytes("PK\x01\x02"), {}, 1, 2, 3, 35, 0x0808, 8};
    std::vector<uint8_t> bytes = local;
    const size_t c1 = bytes.size();
    AppendBytes(bytes, CentralBytes(first));
    const size_t c2 = bytes.size();
    AppendBytes(bytes, CentralBytes(second));
    const size_t end = bytes.size();
    AppendBytes(bytes, ZipEndRecord(2, static_cast<uint32_t>(end - c1), static_cast<uint32_t>(c1)));

    Collected got;
    Collect(bytes, got);
    const std::vector<std::pair<uint32_t, int64_t>> expected = {{kLocalHeaderSig, 0},
                                                                {kCentralHeaderSig, static_cast<int64_t>(c1)},
                                                                {kCentralHeaderSig, static_cast<int64_t>(c2)},
                                                                {kEndOfCentralSig, static_cast<int64_t>(end)},
                                                                {0u, static_cast<int64_t>(bytes.size())}};
    EXPECT_EQ(Where(got.marks), expected);
    ASSERT_EQ(got.centrals.Size(), 2u);
    const TCentralEntry a = got.centrals[0];
    EXPECT_EQ(a.Name, Bytes("a.txt"));
    EXPECT_EQ(a.Extra, first.extra);
    EXPECT_EQ(a.Comment, first.comment);
    EXPECT_TRUE(a.HasExtra);
    EXPECT_TRUE(a.HasComment);
    EXPECT_EQ(a.Crc32, 0x12345678u);
    EXPECT_EQ(a.CompressedSize, 5u);
    EXPECT_EQ(a.UncompressedSize, 5u);
    EXPECT_EQ(a.Flags, 8);
    EXPECT_EQ(a.Method, 0);
    const TCentralEntry b = got.centrals[1];
    EXPECT_EQ(b.Name, Bytes(second.name));
    EXPECT_EQ(b.Extra, second.extra);
    EXPECT_EQ(b.CommentLength, 0);
    EXPECT_EQ(b.Flags, 0x0808);
    EXPECT_EQ(b.LocalHeaderOffset, 35u);
    EXPECT_EQ(std::make_tuple(b.Crc32, b.CompressedSize, b.UncompressedSize), std::make_tuple(1u, 2u, 3u));
}

// A central record cut by the end of the file. A name past the end: the
// record is dropped and the search resumes four bytes after its signature
// (a signature within the lost name is found). An extra field past the end:
// the record stays with its name but without extra field and comment. A
// comment past the end: the record stays with name and extra field. A
// fixed part cut short: the pass ends there (a signature within it is not
// marked), the marks found so far are sorted and end with the sentinel.
TEST(CentralCollect, CentralRecordCutByTheEndOfTheFile) {
    enum class Cut { Name, Extra, Comment, Fixed };
    struct Case {
        std::string label;
        Cut cut;
    };
    const std::vector<Case> cases = {{"name runs past the end", Cut::Name},
                                     {"extra field runs past the end", Cut::Extra},
                                     {"comment runs past the end", Cut::Comment},
                                     {"file ends inside the fixed part", Cut::Fixed}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // A descriptor and a local header first, then the record.
        std::vector<uint8_t> bytes(64, kFill);
        Put32(bytes, 10, kDataDescriptorSig);
        Put32(bytes, 40, kLocalHeaderSig);
        const size_t cen = bytes.size();
        CentralFields fields{
            "name.txt", std::vector<uint8_t>(16, kFill), std::vector<uint8_t>(16, kFill), 9, 8, 7, 40, 0, 0};
        std::vector<uint8_t> rec = CentralBytes(fields);
        size_t keep = 0, planted = 0;  // bytes of the record kept; where a decoy signature lies in it
        switch (c.cut) {
            case Cut::Name:
                PutU16(&rec[4 + central::kNameLength], 400);
                planted = 46 + 2;
                keep = rec.size();
                break;
            case Cut::Extra:
                PutU16(&rec[4 + central::kExtraLength], 400);
                planted = 46 + 8 + 4;
                keep = rec.size();
                break;
            case Cut::Comment:
                PutU16(&rec[4 + central::kCommentLength], 400);
                planted = 46 + 8 + 16 + 4;
                keep = rec.size();
                break;
            case Cut::Fixed:
                planted = 20;
                keep = 30;
                break;
        }
        PutU32(&rec[planted], kDataDescriptorSig);
        rec.resize(keep);
        AppendBytes(bytes, rec);
        for (int32_t buf : {1, 512}) {
            SCOPED_TRACE(buf);
            Collected got;
            Collect(bytes, got, buf);
            std::vector<std::pair<uint32_t, int64_t>> expected = {
                {kDataDescriptorSig, 10}, {kLocalHeaderSig, 40}, {kCentralHeaderSig, static_cast<int64_t>(cen)}};
            if (c.cut != Cut::Fixed) expected.emplace_back(kDataDescriptorSig, static_cast<int64_t>(cen + planted));
            expected.emplace_back(0u, static_cast<int64_t>(bytes.size()));
            EXPECT_EQ(Where(got.marks), expected);
            EXPECT_EQ(got.host.progress, (std::vector<std::pair<int, int>>{{100, 3}}));
            if (c.cut == Cut::Name || c.cut == Cut::Fixed) {
                EXPECT_TRUE(got.centrals.Empty());
                continue;
            }
            ASSERT_EQ(got.centrals.Size(), 1u);
            const TCentralEntry r = got.centrals[0];
            EXPECT_EQ(r.Name, Bytes("name.txt"));
            EXPECT_EQ(r.LocalHeaderOffset, 40u);
            if (c.cut == Cut::Extra) {
                EXPECT_EQ(r.ExtraLength, 400);
                EXPECT_FALSE(r.HasExtra);
                EXPECT_TRUE(r.Extra.empty());
                EXPECT_FALSE(r.HasComment);
                EXPECT_TRUE(r.Comment.empty());
            } else {
                EXPECT_TRUE(r.HasExtra);
                std::vector<uint8_t> extra(16, kFill);
                EXPECT_EQ(r.Extra, extra);
                EXPECT_EQ(r.CommentLength, 400);
                EXPECT_FALSE(r.HasComment);
                EXPECT_TRUE(r.Comment.empty());
            }
        }
    }
}

// A stop requested before the pass starts: no signature is examined, and
// the list still holds the sentinel, with the closing progress call.
TEST(CentralCollect, StopEndsThePassWithTheSentinel) {
    auto zip = BuildArchive({{"a.txt", Bytes("abc")}});
    Collected got;
    got.host.stopAfterLines = 0;
    Collect(zip, got);
    EXPECT_EQ(Tuples(got.marks), (std::vector<MarkTuple>{{0u, static_cast<int64_t>(zip.size()), 0u, 0u, 0u}}));
    EXPECT_TRUE(got.centrals.Empty());
    EXPECT_EQ(got.host.progress, (std::vector<std::pair<int, int>>{{100, 3}}));
}

// Names compare byte for byte with case respected, over the whole length;
// of two records of one name, the first in the file wins.
TEST(CentralCollect, FindCentralEntryByNameTakesTheFirstExactMatch) {
    std::vector<uint8_t> bytes;
    for (const auto& [name, offset] : std::vector<std::pair<std::string, uint32_t>>{
             {"dir/a.txt", 100}, {"DIR/A.TXT", 200}, {"dir/a.txt", 300}, {"", 400}, {"dir/a.txt2", 500}}) {
        CentralFields s;
        s.name = name;
        s.offset = offset;
        AppendBytes(bytes, CentralBytes(s));
    }
    Collected got;
    Collect(bytes, got);
    ASSERT_EQ(got.centrals.Size(), 5u);
    const std::vector<std::pair<std::string, int>> cases = {{"dir/a.txt", 0}, {"DIR/A.TXT", 1},  {"Dir/a.txt", -1},
                                                            {"", 3},          {"dir/a.txt2", 4}, {"dir/a.tx", -1}};
    for (const auto& [name, index] : cases) {
        SCOPED_TRACE(name);
        EXPECT_EQ(FindCentralEntryByName(Bytes(name), got.centrals), index);
    }
    std::vector<uint8_t> withNul = Bytes("dir/a.txt");
    withNul.push_back(0);
    EXPECT_EQ(FindCentralEntryByName(withNul, got.centrals), -1);
    EXPECT_EQ(FindCentralEntryByName(Bytes("x"), TCentralEntryList{}), -1);
}

// A real archive with two members of one name (Python's zipfile writes it,
// with a warning): the look-up answers the first central record of that
// name, also among thousands of records and as the list grows between
// look-ups. Through the engine, each member of the intact archive takes
// the record that lists it; once the directory is cut short (the end
// record gone), only names tell, and both take the first record's values.
TEST(CentralCollect, DuplicatedNameInARealArchiveFindsTheFirstRecord) {
    TempDir work;
    const std::string script =
        "import sys, warnings, zipfile\n"
        "warnings.simplefilter('ignore')\n"
        "out = open(sys.argv[1], 'wb')\n"
        "class Pipe:\n"  // not seekable: local headers carry bit 3 and zero sizes
        "    def write(self, b): return out.write(b)\n"
        "    def flush(self): out.flush()\n"
        "with zipfile.ZipFile(Pipe(), 'w', zipfile.ZIP_DEFLATED) as z:\n"
        "    for i in range(3000): z.writestr('f/%05d.txt' % i, 'entry %d\\n' % i)\n"
        "    z.writestr('dup.txt', 'first member, the longer one\\n' * 40)\n"
        "    z.writestr('dup.txt', 'second\\n')\n";
    WriteText(work / "make.py", script);
    auto made = RunCommand({"python3", work / "make.py", work / "dup.zip"});
    ASSERT_EQ(made.status, 0) << made.output;
    Collected got;
    Collect(ReadBytes(work / "dup.zip"), got);
    ASSERT_EQ(got.centrals.Size(), 3002u);
    EXPECT_EQ(FindCentralEntryByName(Bytes("dup.txt"), got.centrals), 3000);
    EXPECT_EQ(got.centrals[3000].UncompressedSize, 29u * 40);
    EXPECT_EQ(FindCentralEntryByName(Bytes("f/00000.txt"), got.centrals), 0);
    EXPECT_EQ(FindCentralEntryByName(Bytes("f/02999.txt"), got.centrals), 2999);
    EXPECT_EQ(FindCentralEntryByName(Bytes("f/03000.txt"), got.centrals), -1);
    // Records appended after a look-up are found; the first of a name stays.
    TCentralEntryList grown;
    for (size_t i = 0; i < got.centrals.Size(); ++i) {
        grown.Append(got.centrals[i]);
        const std::string& probe = i < 3000 ? "f/00000.txt" : "dup.txt";
        ASSERT_EQ(FindCentralEntryByName(Bytes(probe), grown), i < 3000 ? 0 : 3000) << i;
        ASSERT_EQ(FindCentralEntryByName(got.centrals[i].Name, grown), i == 3001 ? 3000 : static_cast<int>(i));
    }
    qm::zip::RepairOptions crossRefOnly = PlainSetting();
    crossRefOnly.CrossRef = true;
    std::vector<uint8_t> cut = ReadBytes(work / "dup.zip");
    cut.resize(cut.size() - qm::zip::eocd::kSize);
    WriteBytes(work / "cut.zip", cut);
    for (const auto& [source, secondSize] :
         std::vector<std::pair<std::string, uint32_t>>{{work / "dup.zip", 7u}, {work / "cut.zip", 29u * 40}}) {
        SCOPED_TRACE(source);
        RecordingHost host;
        ASSERT_TRUE(Repair(source, work / "o.zip", host, crossRefOnly));
        auto parsed = ParseEndAndCentral(ReadBytes(work / "o.zip"));
        ASSERT_EQ(parsed.records.size(), 3002u);
        EXPECT_EQ(parsed.records[3000].uncompressedSize, 29u * 40);
        EXPECT_EQ(parsed.records[3001].uncompressedSize, secondSize);
        EXPECT_EQ(parsed.records[3001].crc, got.centrals[secondSize == 7u ? 3001 : 3000].Crc32);
    }
}

// The look-up of the first mark at or after a position, and the order of
// marks by the full signed 64-bit position.
TEST(CentralCollect, FindSignatureAtOrAfterAndCompare) {
    const int64_t big = int64_t(1) << 40;
    TSignatureMarkList marks;
    for (const auto& [sig, pos] : std::vector<std::pair<uint32_t, int64_t>>{{kLocalHeaderSig, 0},
                                                                            {kDataDescriptorSig, 10},
                                                                            {kLocalHeaderSig, 10},
                                                                            {kCentralHeaderSig, 30},
                                                                            {kLocalHeaderSig, big}})
        marks.Append(sig, pos);
    marks.AppendSentinel(big + 40);
    const std::vector<std::pair<int64_t, int64_t>> cases = {{-5, 0},      {0, 0},        {1, 1},        {10, 1},
                                                            {11, 3},      {30, 3},       {31, 4},       {big, 4},
                                                            {big + 1, 5}, {big + 40, 5}, {big + 41, -1}};
    for (const auto& [pos, index] : cases) {
        SCOPED_TRACE(pos);
        EXPECT_EQ(FindSignatureAtOrAfter(marks, pos), index);
    }
    EXPECT_EQ(FindSignatureAtOrAfter(TSignatureMarkList{}, 0), -1);

    auto at = [](int64_t p) { return TSignatureMark{kLocalHeaderSig, p, 0, 0, 0}; };
    // 2^32 + 1 and 1 agree in their low 32 bits; -1 and 2^32 - 1 likewise.
    const std::vector<std::tuple<int64_t, int64_t, int>> order = {
        {1, 2, -1},   {2, 1, 1}, {7, 7, 0}, {(int64_t(1) << 32) + 1, 1, 1}, {-1, (int64_t(1) << 32) - 1, -1},
        {big, big, 0}};
    for (const auto& [a, b, r] : order) {
        SCOPED_TRACE(std::to_string(a) + " vs " + std::to_string(b));
        EXPECT_EQ(CompareSignatureMarks(at(a), at(b)), r);
    }
}

// Filling a local entry's zero fields: from the central record of its name
// first, then from the signature that follows its data. Non-zero values
// from the local header are never replaced.
// Records are kept packed in blocks that grow from small to large ones: a
// list of many records with long names, extra fields and comments, and
// some cut short, must hand every record back as read, wherever the blocks
// end, and answer look-ups by name and by offset as a walk of the records
// would.
TEST(CentralCollect, PackedRecordsComeBackAsReadAcrossBlocks) {
    std::mt19937 rng(7);
    std::vector<CentralFields> fields;
    std::vector<uint8_t> bytes;
    for (int i = 0; i < 4200; ++i) {
        CentralFields c;
        c.name = "dir/" + std::to_string(i % 37 == 5 ? 100 : i) + std::string(static_cast<size_t>(rng() % 40), 'n');
        // A few records with fields long enough to fill a small block fast.
        const size_t big = i % 500 == 1 ? 30000 : rng() % 24;
        c.extra = {0x99, 0x99, static_cast<uint8_t>(big & 0xff), static_cast<uint8_t>(big >> 8)};
        c.extra.resize(4 + big, static_cast<uint8_t>(i));
        c.comment.assign(i % 700 == 3 ? 60000 : rng() % 8, static_cast<uint8_t>('a' + i % 26));
        c.crc = static_cast<uint32_t>(rng());
        c.compressed = static_cast<uint32_t>(i * 3);
        c.uncompressed = static_cast<uint32_t>(i * 5);
        c.offset = static_cast<uint32_t>(rng() % 100000);
        c.method = static_cast<uint16_t>(i % 9);
        AppendBytes(bytes, CentralBytes(c));
        fields.push_back(std::move(c));
    }
    Collected got;
    Collect(bytes, got, 4096);
    ASSERT_EQ(got.centrals.Size(), fields.size());
    for (size_t i = 0; i < fields.size(); ++i) {
        const TCentralEntry r = got.centrals[i];
        ASSERT_EQ(std::string(r.Name.begin(), r.Name.end()), fields[i].name) << i;
        ASSERT_EQ(r.Extra, fields[i].extra) << i;
        ASSERT_EQ(r.Comment, fields[i].comment) << i;
        ASSERT_TRUE(r.HasExtra && r.HasComment) << i;
        ASSERT_EQ(r.Crc32, fields[i].crc) << i;
        ASSERT_EQ(r.CompressedSize, fields[i].compressed) << i;
        ASSERT_EQ(r.UncompressedSize, fields[i].uncompressed) << i;
        ASSERT_EQ(r.LocalHeaderOffset, fields[i].offset) << i;
        ASSERT_EQ(got.centrals.LocalHeaderOffset(i), fields[i].offset) << i;
        ASSERT_EQ(r.Method, fields[i].method) << i;
    }
    // By name, in directory order, backwards and at random: the first
    // record of each name.
    std::map<std::string, int> first;
    for (size_t i = 0; i < fields.size(); ++i) first.emplace(fields[i].name, static_cast<int>(i));
    std::vector<size_t> order(fields.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    for (int pass = 0; pass < 3; ++pass) {
        if (pass == 1) std::reverse(order.begin(), order.end());
        if (pass == 2) std::shuffle(order.begin(), order.end(), rng);
        for (size_t i : order)
            ASSERT_EQ(FindCentralEntryByName(Bytes(fields[i].name), got.centrals), first[fields[i].name])
                << pass << " " << i;
    }
    EXPECT_EQ(FindCentralEntryByName(Bytes("dir/"), got.centrals), -1);
    // By offset: the last record whose offset lies in the range.
    for (int k = 0; k < 300; ++k) {
        const uint64_t from = rng() % 100000, to = from + rng() % (k % 2 ? 50 : 5000);
        int expected = -1;
        for (size_t i = 0; i < fields.size(); ++i)
            if (fields[i].offset >= from && fields[i].offset < to) expected = static_cast<int>(i);
        ASSERT_EQ(got.centrals.FindLastWithOffsetIn(from, to), expected) << from << " " << to;
    }
    // A list moved away is empty and usable again.
    TCentralEntryList moved = std::move(got.centrals);
    EXPECT_TRUE(got.centrals.Empty());
    EXPECT_EQ(FindCentralEntryByName(Bytes(fields[0].name), got.centrals), -1);
    got.centrals.Append(moved[4199]);
    EXPECT_EQ(FindCentralEntryByName(Bytes(fields[4199].name), got.centrals), 0);
    EXPECT_EQ(FindCentralEntryByName(Bytes(fields[4199].name), moved), first[fields[4199].name]);
}

// Values past what most archives hold are kept whole, whichever of them
// it is, among records whose values are small.
TEST(CentralCollect, LargeValuesComeBackWhole) {
    struct Wide {
        const char* what;
        uint64_t compressed, uncompressed, offset;
        int64_t fieldsAt;
        uint32_t disk;
    };
    const Wide kWide[] = {
        {"small", 7, 9, 11, 60, 0},
        {"compressed size", 0x1'0000'0000ull, 9, 11, 60, 0},
        {"uncompressed size", 7, 0xFFFF'FFFF'FFFF'FFFEull, 11, 60, 0},
        {"offset", 7, 9, 0x2'0000'0001ull, 60, 0},
        {"fields past 4 GiB", 7, 9, 11, 0x1'2345'6789ll, 0},
        {"fields nowhere", 7, 9, 11, -1, 0},
        {"disk", 7, 9, 11, 60, 0x10000},
        {"all at the limit", 0xFFFF'FFFFull, 0xFFFF'FFFFull, 0xFFFF'FFFFull, 0xFFFF'FFFEll, 0xFFFF},
    };
    TCentralEntryList list;
    for (int round = 0; round < 3; ++round)
        for (const Wide& w : kWide) {
            TCentralEntry r;
            r.Name = Bytes(std::string(w.what) + std::to_string(round));
            r.NameLength = static_cast<uint16_t>(r.Name.size());
            r.CompressedSize = w.compressed;
            r.UncompressedSize = w.uncompressed;
            r.LocalHeaderOffset = w.offset;
            r.FieldsAt = w.fieldsAt;
            r.DiskNumberStart = w.disk;
            r.Crc32 = 0xC0FFEE00u + static_cast<uint32_t>(round);
            r.HasExtra = round != 1;
            r.HasComment = round == 2;
            list.Append(r);
        }
    size_t i = 0;
    for (int round = 0; round < 3; ++round)
        for (const Wide& w : kWide) {
            const TCentralEntry r = list[i];
            EXPECT_EQ(std::string(r.Name.begin(), r.Name.end()), std::string(w.what) + std::to_string(round));
            EXPECT_EQ(r.CompressedSize, w.compressed) << w.what;
            EXPECT_EQ(r.UncompressedSize, w.uncompressed) << w.what;
            EXPECT_EQ(r.LocalHeaderOffset, w.offset) << w.what;
            EXPECT_EQ(list.LocalHeaderOffset(i), w.offset) << w.what;
            EXPECT_EQ(r.FieldsAt, w.fieldsAt) << w.what;
            EXPECT_EQ(r.DiskNumberStart, w.disk) << w.what;
            EXPECT_EQ(r.Crc32, 0xC0FFEE00u + static_cast<uint32_t>(round)) << w.what;
            EXPECT_EQ(r.HasExtra, round != 1) << w.what;
            EXPECT_EQ(r.HasComment, round == 2) << w.what;
            EXPECT_EQ(FindCentralEntryByName(r.Name, list), static_cast<int>(i)) << w.what;
            ++i;
        }
    EXPECT_EQ(list.FindLastWithOffsetIn(0x2'0000'0001ull, 0x2'0000'0002ull), static_cast<int>(2 * 8 + 3));
}

TEST(CentralCollect, CrossCheckFillsOnlyZeroFields) {
    const int64_t ds = 5000;  // data start
    struct Case {
        std::string label;
        TLocalEntry entry;
        std::vector<CentralFields> centrals;
        std::vector<TSignatureMark> marks;  // sorted; the sentinel is added
        uint32_t crc;
        uint64_t csize, usize;
    };
    const uint16_t bit3 = kFlagDataDescriptor;
    auto mark = [](uint32_t sig, int64_t pos, uint32_t c, uint32_t cs, uint32_t us) {
        return TSignatureMark{sig, pos, c, cs, us};
    };
    std::vector<Case> cases = {
        {"central record fills all three",
         LocalEntry("f", bit3, 0, 0, 0),
         {{"f", {}, {}, 0xAB, 300, 900, 0, 0, 0}},
         {},
         0xAB,
         300,
         900},
        {"non-zero local sizes are kept, the zero CRC is filled",
         LocalEntry("f", 0, 0, 111, 222),
         {{"f", {}, {}, 0xAB, 300, 900, 0, 0, 0}},
         {},
         0xAB,
         111,
         222},
        {"the first of two records of one name is used",
         LocalEntry("f", bit3, 0, 0, 0),
         {{"g", {}, {}, 1, 1, 1, 0, 0, 0}, {"f", {}, {}, 2, 20, 200, 0, 0, 0}, {"f", {}, {}, 3, 30, 300, 0, 0, 0}},
         {},
         2,
         20,
         200},
        {"bit 3, no central record, local header 1000 after: values in front, size 988",
         LocalEntry("f", bit3, 0, 0, 0),
         {},
         {mark(kLocalHeaderSig, ds + 1000, 0xC0FFEE, 0, 4321)},
         0xC0FFEE,
         988,
         4321},
        {"bit 3, local header 1000 after with a size in front",
         LocalEntry("f", bit3, 0, 0, 0),
         {},
         {mark(kLocalHeaderSig, ds + 1000, 0xC0FFEE, 700, 4321)},
         0xC0FFEE,
         700,
         4321},
        {"bit 3, local header 5 after: size 5",
         LocalEntry("f", bit3, 0, 0, 0),
         {},
         {mark(kLocalHeaderSig, ds + 5, 0, 0, 0)},
         0,
         5,
         0},
        {"bit 3, local header 12 after: the descriptor of an empty entry, size 0",
         LocalEntry("f", bit3, 0, 0, 0),
         {},
         {mark(kLocalHeaderSig, ds + 12, 0, 0, 0)},
         0,
         0,
         0},
        {"bit 3, local header 13 after: size 1",
         LocalEntry("f", bit3, 0, 0, 0),
         {},
         {mark(kLocalHeaderSig, ds + 13, 0, 0, 0)},
         0,
         1,
         0},
        {"bit 3, central header after: values in front, size d - 12",
         LocalEntry("f", bit3, 0, 0, 0),
         {},
         {mark(kCentralHeaderSig, ds + 100, 5, 0, 6)},
         5,
         88,
         6},
        {"bit 3 clear, local header after: its values ignored, size d",
         LocalEntry("f", 0, 0, 0, 0),
         {},
         {mark(kLocalHeaderSig, ds + 1000, 0xC0FFEE, 700, 4321)},
         0,
         1000,
         0},
        {"bit 3, descriptor after: its values",
         LocalEntry("f", bit3, 0, 0, 0),
         {},
         {mark(kDataDescriptorSig, ds + 300, 0x77, 300, 1000)},
         0x77,
         300,
         1000},
        {"bit 3, descriptor with size 0: size d",
         LocalEntry("f", bit3, 0, 0, 0),
         {},
         {mark(kDataDescriptorSig, ds + 300, 0x77, 0, 1000)},
         0x77,
         300,
         1000},
        {"bit 3 clear, descriptor after: size d only",
         LocalEntry("f", 0, 0, 0, 0),
         {},
         {mark(kDataDescriptorSig, ds + 300, 0x77, 250, 1000)},
         0,
         300,
         0},
        {"bit 3, end record after: size d only",
         LocalEntry("f", bit3, 0, 0, 0),
         {},
         {mark(kEndOfCentralSig, ds + 400, 1, 2, 3)},
         0,
         400,
         0},
        {"bit 3, only the sentinel after: size d", LocalEntry("f", bit3, 0, 0, 0), {}, {}, 0, 50, 0},
        {"a signature right at the data start stops the check",
         LocalEntry("f", bit3, 0, 0, 0),
         {},
         {mark(kLocalHeaderSig, ds, 1, 2, 3)},
         0,
         0,
         0},
        {"central first, then the marks fill what is still 0",
         LocalEntry("f", bit3, 0, 0, 0),
         {{"f", {}, {}, 0, 640, 0, 0, 0, 0}},
         {mark(kLocalHeaderSig, ds + 1000, 0xC0FFEE, 999, 4321)},
         0xC0FFEE,
         640,
         4321},
        {"a mark before the data start is not looked at",
         LocalEntry("f", 0, 0, 0, 0),
         {},
         {mark(kLocalHeaderSig, ds - 30, 1, 2, 3), mark(kLocalHeaderSig, ds + 70, 1, 2, 3)},
         0,
         70,
         0},
        {"a distance past 4 GiB is kept whole, not cut to its low 32 bits",
         LocalEntry("f", 0, 0, 0, 0),
         {},
         {mark(kLocalHeaderSig, ds + (int64_t(1) << 32) + 7, 0, 0, 0)},
         0,
         (uint64_t(1) << 32) + 7,
         0},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.label);
        TCentralEntryList centrals;
        std::vector<uint8_t> bytes;
        for (const auto& s : c.centrals) AppendBytes(bytes, CentralBytes(s));
        if (!bytes.empty()) {
            Collected got;
            Collect(bytes, got);
            centrals = std::move(got.centrals);
            ASSERT_EQ(centrals.Size(), c.centrals.size());
        }
        // The sentinel lies after the twelve bytes behind the last mark.
        SparseSource source;
        source.size = c.marks.empty() ? ds + 50 : c.marks.back().Position + 16;
        const TSignatureMarkList marks = MarksOver(source, c.marks);
        TLocalEntry e = c.entry;
        CrossCheckLocalEntry(e, &centrals, &marks, ds);
        EXPECT_EQ(std::make_tuple(e.Crc32, e.CompressedSize, e.UncompressedSize),
                  std::make_tuple(c.crc, c.csize, c.usize));
    }
    // Without either list nothing changes.
    TLocalEntry e = LocalEntry("f", bit3, 0, 0, 0);
    CrossCheckLocalEntry(e, nullptr, nullptr, ds);
    EXPECT_EQ(std::make_tuple(e.Crc32, e.CompressedSize, e.UncompressedSize), std::make_tuple(0u, 0u, 0u));
}

namespace {

// Files zipped by Info-ZIP writing to a pipe: every file entry carries flag
// bit 3 with zero CRC and sizes in its local header and a data descriptor
// with signature after its data.
struct PipeZip {
    TempDir dir;
    std::vector<std::string> names;                     // in archive order
    std::map<std::string, std::vector<uint8_t>> files;  // name -> bytes
    std::vector<uint8_t> bytes;

    PipeZip() {
        fs::create_directories(dir / "in/docs");
        auto add = [&](const std::string& name, std::vector<uint8_t> data) {
            WriteBytes(dir / ("in/" + name), data);
            files[name] = std::move(data);
            names.push_back(name);
        };
        std::string t1 = TextLines(1500, 3), t2 = TextLines(400, 4);
        add("docs/one.txt", Bytes(t1));
        add("noise.bin", RandomBytes(7000, 5));
        add("empty.dat", {});
        add("docs/two.txt", Bytes(t2));
        std::string list;
        for (const auto& n : names) list += " '" + n + "'";
        auto r = RunCommand(
            {"sh", "-c", "cd '" + (dir / "in") + "' && zip -q -" + list + " | cat > '" + (dir / "p.zip") + "'"});
        if (r.status != 0) throw std::runtime_error("zip to a pipe failed: " + r.output);
        bytes = ReadBytes(dir / "p.zip");
    }
};

// The rebuilt archive: peers test it clean, every file extracts byte for
// byte, and its central records carry the sizes and CRC of the originals.
void ExpectRebuiltLike(const std::string& rebuilt, const std::vector<std::string>& names,
                       const std::map<std::string, std::vector<uint8_t>>& files,
                       const std::vector<CentralRecord>& originals) {
    std::string out;
    EXPECT_TRUE(UnzipTestPasses(rebuilt, &out)) << out;
    EXPECT_TRUE(SevenZipTestPasses(rebuilt, &out)) << out;
    TempDir x;
    ASSERT_TRUE(UnzipExtract(rebuilt, x.Path()));
    for (const auto& n : names) EXPECT_EQ(ReadBytes(x / n), files.at(n)) << n;
    auto parsed = ParseEndAndCentral(ReadBytes(rebuilt));
    ASSERT_TRUE(parsed.ok);
    ASSERT_EQ(parsed.records.size(), originals.size());
    for (size_t i = 0; i < originals.size(); ++i) {
        SCOPED_TRACE(originals[i].name);
        EXPECT_EQ(parsed.records[i].name, originals[i].name);
        EXPECT_EQ(parsed.records[i].compressedSize, originals[i].compressedSize);
        EXPECT_EQ(parsed.records[i].uncompressedSize, originals[i].uncompressedSize);
        EXPECT_EQ(parsed.records[i].crc, originals[i].crc);
    }
}

}  // namespace

// A streamed archive from Info-ZIP with its central directory intact, cut
// inside its second record, or removed: the sizes and CRC missing from the
// local headers come from the surviving central records or from the data
// descriptors, and the rebuilt archive is whole.
TEST(CentralCollect, InfoZipStreamedArchiveGetsItsSizesBack) {
    PipeZip fx;
    auto original = ParseEndAndCentral(fx.bytes);
    ASSERT_TRUE(original.ok);
    ASSERT_EQ(original.records.size(), fx.names.size());
    // The writer really streamed: bit 3, and a zero CRC and compressed size
    // in every local header (the file's own size it knew beforehand).
    for (const auto& r : original.records) {
        SCOPED_TRACE(r.name);
        const uint8_t* f = &fx.bytes[r.localOffset + 4];
        EXPECT_TRUE(GetU16(f + local::kFlags) & kFlagDataDescriptor);
        EXPECT_EQ(GetU32(f + local::kCrc32), 0u);
        EXPECT_EQ(GetU32(f + local::kCompressedSize), 0u);
    }
    const size_t cd = original.centralOffset;
    const size_t second = Find(fx.bytes, {0x50, 0x4B, 1, 2}, cd + 1);
    ASSERT_NE(second, std::string::npos);
    struct Case {
        std::string label;
        size_t keep;
    };
    for (const Case& c : std::vector<Case>{{"central directory intact", fx.bytes.size()},
                                           {"central directory cut inside its second record", second + 20},
                                           {"central directory removed", cd}}) {
        SCOPED_TRACE(c.label);
        TempDir work;
        std::vector<uint8_t> damaged(fx.bytes.begin(), fx.bytes.begin() + static_cast<long>(c.keep));
        WriteBytes(work / "s.zip", damaged);
        RecordingHost host;
        ASSERT_TRUE(Repair(work / "s.zip", work / "o.zip", host, qm::zip::RepairOptions{}));
        EXPECT_TRUE(host.errors.empty());
        EXPECT_EQ(std::count(host.log.begin(), host.log.end(), "Collect central header informations ..."), 1);
        ExpectRebuiltLike(work / "o.zip", fx.names, fx.files, original.records);
    }
}

// Hand-made streamed archives, with descriptors with and without their
// signature, and the central directory intact, cut, or removed. Without the
// central directory and without descriptor signatures the last entry has
// nothing after it to take its sizes from but its own stream, which ends
// inside the data: it gets the sizes and CRC-32 of what that decodes to,
// and every entry comes back whole.
TEST(CentralCollect, HandMadeStreamedArchivesGetTheirSizesBack) {
    std::map<std::string, std::vector<uint8_t>> files = {{"one.txt", Bytes(TextLines(900, 7))},
                                                         {"two.bin", RandomBytes(3000, 8)},
                                                         {"three.txt", Bytes(TextLines(300, 9))}};
    const std::vector<std::string> names = {"one.txt", "two.bin", "three.txt"};
    for (bool withSignature : {true, false}) {
        std::vector<uint8_t> zip;
        std::vector<CentralFields> fieldsList;
        for (const auto& n : names) {
            const auto& data = files[n];
            const bool stored = n == "two.bin";
            RawEntry e{n, stored ? data : DeflateRaw(data)};
            e.method = stored ? 0 : 8;
            e.flags = kFlagDataDescriptor;
            e.crc = 1;  // replaced by 0 below
            e.compressedSize = 0;
            e.uncompressedSize = 0;
            auto rec = LocalRecord(e);
            PutU32(&rec[4 + local::kCrc32], 0);
            fieldsList.push_back({n,
                                  {},
                                  {},
                                  Crc32Of(data),
                                  static_cast<uint32_t>(e.data.size()),
                                  static_cast<uint32_t>(data.size()),
                                  static_cast<uint32_t>(zip.size()),
                                  kFlagDataDescriptor,
                                  e.method});
            AppendBytes(zip, rec);
            if (withSignature) Append32(zip, kDataDescriptorSig);
            Append32(zip, fieldsList.back().crc);
            Append32(zip, fieldsList.back().compressed);
            Append32(zip, fieldsList.back().uncompressed);
        }
        const size_t cd = zip.size();
        for (const auto& s : fieldsList) AppendBytes(zip, CentralBytes(s));
        AppendBytes(zip, ZipEndRecord(3, static_cast<uint32_t>(zip.size() - cd), static_cast<uint32_t>(cd)));
        std::vector<CentralRecord> originals;
        for (const auto& s : fieldsList) {
            CentralRecord r{};
            r.name = s.name;
            r.crc = s.crc;
            r.compressedSize = s.compressed;
            r.uncompressedSize = s.uncompressed;
            originals.push_back(r);
        }

        for (const auto& [label, keep] : std::vector<std::pair<std::string, size_t>>{
                 {"intact", zip.size()}, {"cut", cd + 46 + 7 + 10}, {"removed", cd}}) {
            SCOPED_TRACE(
                std::string(withSignature ? "descriptors with signature, " : "descriptors without signature, ") +
                "central directory " + label);
            TempDir work;
            WriteBytes(work / "s.zip", std::vector<uint8_t>(zip.begin(), zip.begin() + static_cast<long>(keep)));
            RecordingHost host;
            ASSERT_TRUE(Repair(work / "s.zip", work / "o.zip", host, qm::zip::RepairOptions{}));
            ExpectRebuiltLike(work / "o.zip", names, files, originals);
        }
    }
}

// Without the cross-check the same streamed archive is rebuilt from the
// source alone: no collection phase runs, and even the plain rebuild finds
// each entry's sizes and CRC-32 in front of the next header.
TEST(CentralCollect, WithoutCrossRefStreamedSizesComeFromTheSource) {
    PipeZip fx;
    TempDir work;
    RecordingHost host;
    ASSERT_TRUE(Repair(fx.dir / "p.zip", work / "o.zip", host, PlainSetting()));
    auto originals = ParseEndAndCentral(fx.bytes).records;
    ASSERT_EQ(originals.size(), fx.names.size());
    ExpectRebuiltLike(work / "o.zip", fx.names, fx.files, originals);
    EXPECT_EQ(std::count(host.log.begin(), host.log.end(), "Collect central header informations ..."), 0);
}

namespace {
// A host on which a look at the stop flag takes a little over 200 ms until
// the current phase has made a progress step, so that each phase makes at
// least one. Outcomes do not depend on timing: the wait only guarantees that
// the interval has passed.
class SlowHost : public RecordingHost {
public:
    bool AbortRequested() override {
        if (slow && !progress.empty() && progress.back().second != 2)
            std::this_thread::sleep_for(std::chrono::milliseconds(210));
        return false;
    }
    bool slow = true;
};
}  // namespace

// Two phases with the cross-check: (2, 1), the collection's steps ending in
// its (100, 3), then the scan's steps and the closing (100, 3), each phase's
// steps rising within 0..100; without it one phase, (1, 1).
TEST(CentralCollect, ProgressHasACollectionPhaseAndAScanPhase) {
    std::vector<uint8_t> src = RandomBytes(130 * 1024, 11);
    for (auto& b : src)
        if (b == 0x50) b = 0x51;
    auto zip = BuildArchive({{"a.txt", Bytes("alpha")}, {"b.txt", Bytes("beta")}});
    AppendBytes(src, zip);
    TempDir work;
    WriteBytes(work / "s.zip", src);
    for (bool crossRef : {true, false}) {
        SCOPED_TRACE(crossRef);
        SlowHost host;
        host.slow = crossRef;  // the one-phase run needs no steps to be told apart
        qm::zip::RepairOptions s;
        s.CrossRef = crossRef;
        ASSERT_TRUE(Repair(work / "s.zip", work / "o.zip", host, s));
        const auto& p = host.progress;
        ASSERT_GE(p.size(), 4u);
        EXPECT_EQ(p.front(), std::make_pair(0, 0));
        EXPECT_EQ(p[1], std::make_pair(crossRef ? 2 : 1, 1));
        EXPECT_EQ(p[p.size() - 2], std::make_pair(100, 3));
        EXPECT_EQ(p.back(), std::make_pair(0, 0));
        // Split the middle into phases at each (100, 3).
        std::vector<std::vector<int>> phases(1);
        for (size_t i = 2; i + 1 < p.size(); ++i) {
            if (p[i] == std::make_pair(100, 3)) {
                phases.emplace_back();
                continue;
            }
            EXPECT_EQ(p[i].second, 2) << i;
            phases.back().push_back(p[i].first);
        }
        phases.pop_back();  // nothing after the last (100, 3) but the restart
        ASSERT_EQ(phases.size(), crossRef ? 2u : 1u);
        for (const auto& steps : phases) {
            if (host.slow) {
                EXPECT_FALSE(steps.empty());
            }
            for (size_t i = 0; i < steps.size(); ++i) {
                EXPECT_LE(steps[i], 100);
                if (i > 0) {
                    EXPECT_GE(steps[i], steps[i - 1]);
                }
            }
        }
        if (crossRef) {
            // The collection pumps messages too, and announces itself.
            EXPECT_GT(host.pumps, 0);
            const std::vector<std::string> opening(host.log.begin() + 2, host.log.begin() + 5);
            EXPECT_EQ(opening, (std::vector<std::string>{"-", "Collect central header informations ...", "-"}));
        }
    }
}
