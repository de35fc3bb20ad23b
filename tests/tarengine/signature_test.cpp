// Signature texts, matching, and the forward search. The search examines
// most positions straight from the cache; it is checked against the literal
// "ask, MatchAt, step, report" loop over files full of near-misses, with
// signatures straddling the cache's block boundary and the end of the file.
#include "tarengine/signature.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "qm/progress_sink.h"
#include "tarengine/file64_ex.h"
#include "tarengine/percent_tracker.h"
#include "tarengine/tar_layout.h"
#include "tests/support/test_file_systems.h"
#include "tests/tarengine/test_support.h"

namespace qm::tar::test {
namespace {

using Bytes = std::vector<uint8_t>;

std::vector<Bytes> Parse(const std::string& text) {
    CSignatureList list;
    list.FromText(text);
    std::vector<Bytes> out;
    for (size_t i = 0; i < list.GetSize(); ++i)
        out.emplace_back(list[i].GetData(), list[i].GetData() + list[i].GetSize());
    return out;
}

TEST(SignatureTextTest, ParsesTokensIntoSignatures) {
    struct Case {
        std::string text;
        std::vector<Bytes> expected;
    };
    const Case cases[] = {
        {layout::kSignatureText,
         {{0x75, 0x73, 0x74, 0x61, 0x72, 0x20, 0x20, 0x00}, {0x47, 0x4E, 0x55, 0x74, 0x61, 0x72, 0x20, 0x00}}},
        {"   \\x41\\x42    \\x43  ", {{0x41, 0x42}, {0x43}}},     // runs of blanks, leading, trailing
        {"\\xab\\xCD\\xeF", {{0xAB, 0xCD, 0xEF}}},                // either case
        {"\\x141", {{0x41}}},                                     // low 8 bits of the number
        {"\\xFFFFFFFF \\x00000000041", {{0xFF}, {0x41}}},         // 32 bits; leading zeros
        {"ab\\x41yz\\x42! words \\x43", {{0x41, 0x42}, {0x43}}},  // stray characters skipped, empty token dropped
        {"\\x41cd", {{0xCD}}},                                    // hex digits run on into the number
        {"\\x41\t\\x42", {{0x41}, {0x42}}},                       // a tab separates too
    };
    for (const Case& c : cases) EXPECT_EQ(Parse(c.text), c.expected) << c.text;
}

TEST(SignatureTextTest, MalformedOrEmptyTextsThrowTheirCodes) {
    struct Case {
        std::string text;
        int32_t code;
    };
    const Case cases[] = {
        {"plain words only", CSDFRMException::kNoSignature},
        {"", CSDFRMException::kNoSignature},
        {"   ", CSDFRMException::kNoSignature},
        {"\\x41 \\xZZ", CSDFRMException::kMalformedNumber},
        {"\\x", CSDFRMException::kMalformedNumber},
        {"\\x100000000", CSDFRMException::kMalformedNumber},
        {"\\x41\\x123456789ABCDEF0123", CSDFRMException::kMalformedNumber},
    };
    for (const Case& c : cases) {
        CSignatureList list;
        try {
            list.FromText(c.text);
            ADD_FAILURE() << "no exception for " << c.text;
        } catch (const CSDFRMException& e) {
            EXPECT_EQ(e.code, c.code) << c.text;
            std::string message = "unchanged";
            EXPECT_FALSE(e.GetErrorMessage(message));
            EXPECT_EQ(message, "");
        }
    }
}

TEST(SignatureTest, EqualsNeedsTheSameNonEmptyBytes) {
    CSignature empty, a, a2, ab;
    a.FromEscapedText("\\x41");
    a2.FromEscapedText("x\\x41y");
    ab.FromEscapedText("\\x41\\x42");
    EXPECT_FALSE(empty.Equals(empty));
    EXPECT_TRUE(a.Equals(a2));
    EXPECT_FALSE(a.Equals(ab));
    EXPECT_FALSE(ab.Equals(a));
}

TEST(SignatureTest, DuplicateSignatureAnswersTheFirstIndex) {
    CSignatureList list;
    ASSERT_EQ(list.FromText("\\x41\\x42 \\x43\\x44 \\x43\\x44"), 3u);
    const uint8_t cd[] = {0x43, 0x44};
    EXPECT_EQ(list.IndexOf(cd, 2), 1);
    EXPECT_EQ(list.IndexOf(cd, 1), -1);
}

class SearchTest : public ::testing::Test {
protected:
    void SetUp() override { files.SetSectorSize(512); }
    void Write(const std::string& bytes) { WriteFileBytes(path, bytes); }
    // The files of a test are read through it, with 512-byte sectors.
    qm::test::FaultyFileSystem files;
    TempDir dir;
    std::string path = dir / "data.bin";
};

// The literal search, step by step.
int LiteralFindNext(const CSignatureList& list, CFile64Ex& file, uint64_t& start, CProgressSink* sink, uint64_t total) {
    file.Seek(static_cast<int64_t>(start), CFile64::begin);
    if (file.IsEOF()) return -1;
    for (;;) {
        if (sink != nullptr && sink->QueryAbort()) return -1;
        int k = list.MatchAt(file);
        if (k != -1) {
            start = file.GetPosition();
            return k;
        }
        if (file.IsEOF()) return -1;
        file.Seek(1, CFile64::current);
        if (sink != nullptr && total != 0) sink->SendProgress(PercentOf(file.GetPosition(), total));
        if (file.IsEOF()) return -1;
    }
}

struct Outcome {
    int index;
    uint64_t start;
    uint64_t position;
    bool eof;
    std::vector<Message> messages;
    std::vector<Message> rounds;  // index and start of each search in turn
    bool operator==(const Outcome&) const = default;
};

void PrintTo(const Outcome& o, std::ostream* os) {
    *os << "index " << o.index << " start " << o.start << " position " << o.position << " eof " << o.eof << " messages "
        << o.messages.size();
}

TEST_F(SearchTest, FindsSignatureAtTheFirstByteAndNotOnePastTheEnd) {
    CSignatureList list;
    list.FromText(layout::kSignatureText);
    const std::string magic("ustar  \0", 8);
    Write(magic + "abc" + std::string("GNUtar \0", 7));  // the second magic lacks its last byte
    CFile64Ex file(CFile64Ex::kDefaultCacheSize, files);
    ASSERT_TRUE(file.Open(path, CFile64::modeRead));
    uint64_t start = 0;
    EXPECT_EQ(list.FindNext(file, start, nullptr, 0), 0);
    EXPECT_EQ(start, 0u);
    EXPECT_EQ(file.GetPosition(), 0u);
    start = 1;
    EXPECT_EQ(list.FindNext(file, start, nullptr, 0), -1);
    EXPECT_EQ(start, 1u);
    EXPECT_TRUE(file.IsEOF());
}

// Without a sink nothing is asked and nothing reported: a callback that
// would stop at once is never consulted.
TEST_F(SearchTest, SearchWithoutSinkCannotBeStopped) {
    CSignatureList list;
    list.FromText(layout::kSignatureText);
    Write(PatternBytes(9000, 3) + std::string("GNUtar \0", 8));
    CFile64Ex file(CFile64Ex::kDefaultCacheSize, files);
    ASSERT_TRUE(file.Open(path, CFile64::modeRead));
    uint64_t start = 0;
    EXPECT_EQ(list.FindNext(file, start, nullptr, 9008), 1);
    EXPECT_EQ(start, 9000u);
}

// The search agrees with the literal loop in result, position, eof and
// every callback, whatever the start, the file's length, the place of the
// signatures and the moment the front end stops it.
TEST_F(SearchTest, AgreesWithTheLiteralSearch) {
    const std::string tarMagic("ustar  \0", 8);
    const std::string oldMagic("GNUtar \0", 8);
    struct ListCase {
        std::string text;
        std::string planted;
    };
    const ListCase lists[] = {
        {layout::kSignatureText, tarMagic},
        {"\\x47\\x4E\\x55\\x74\\x61\\x72\\x20\\x00", oldMagic},            // one first byte
        {"\\x61\\x62\\x63 \\x63", "abc"},                                  // a shorter second signature
        {"\\x61\\x62 \\x62\\x63 \\x63\\x64 \\x64\\x61", "da"},             // four first bytes
        {"\\x61\\x62 \\x62\\x63 \\x63\\x64 \\x64\\x65 \\x65\\x61", "ea"},  // more than four
    };
    const size_t lengths[] = {0, 1, 7, 8, 9, 4095, 4096, 4097, 8200, 13000};
    for (const ListCase& lc : lists) {
        CSignatureList list;
        list.FromText(lc.text);
        for (size_t length : lengths) {
            // Near-misses everywhere: bytes drawn from the signatures' own.
            std::string data(length, '\0');
            const std::string alphabet = lc.planted + "uGsracbde";
            uint32_t state = static_cast<uint32_t>(length) + 11;
            for (char& c : data) {
                state = state * 1664525u + 1013904223u;
                c = alphabet[(state >> 24) % alphabet.size()];
            }
            const size_t size = lc.planted.size();
            // Inside a block, straddling the first block boundary, in a later block.
            std::vector<size_t> spots = {4080, 4091, 8190};
            if (length % 2 == 0) spots.push_back(0);
            for (size_t at : spots) {
                if (at + size <= length) data.replace(at, size, lc.planted);
            }
            // Ending exactly at the end of the file, or cut short by it.
            if (length % 2 == 1 && length >= size) {
                data.replace(length - size, size, lc.planted);
            } else if (length > 0) {
                size_t cut = std::min(size - 1, length);
                data.replace(length - cut, cut, lc.planted.substr(0, cut));
            }
            Write(data);
            for (uint64_t start : {uint64_t{0}, uint64_t{1}, uint64_t{4090}, uint64_t{length}, uint64_t{length + 5}}) {
                for (int stopAt : {0, 1, 3, 5000}) {
                    // The scan's total, none, and totals whose percentage
                    // changes at other places or reaches 100 half way.
                    const uint64_t totals[] = {0, length, 3 * length + 7, length / 2 + 1};
                    for (uint64_t total : totals) {
                        auto run = [&](bool literal, Polling polling = Polling::kEveryPosition) {
                            Recorder recorder;
                            recorder.answerQuery = [stopAt](const Recorder& r) {
                                return stopAt != 0 && r.Count(MSG_QUERY_ABORT) >= static_cast<size_t>(stopAt) ? 1 : 0;
                            };
                            CProgressSink sink(&Recorder::Callback, &recorder);
                            CProgressSink* used = stopAt == 0 && total == 0 ? nullptr : &sink;
                            CFile64Ex file(CFile64Ex::kDefaultCacheSize, files);
                            EXPECT_TRUE(file.Open(path, CFile64::modeRead));
                            Outcome o{};
                            o.start = start;
                            // Search repeatedly from just past each hit, as the scan does.
                            std::vector<Message> all;
                            for (int round = 0; round < 4; ++round) {
                                o.index = literal ? LiteralFindNext(list, file, o.start, used, total)
                                                  : list.FindNext(file, o.start, used, total, polling);
                                all.push_back({o.index, std::to_string(o.start)});
                                if (o.index < 0) break;
                                o.start += 1;
                            }
                            o.position = file.GetPosition();
                            o.eof = file.IsEOF();
                            o.messages = recorder.messages;
                            o.rounds = all;
                            return o;
                        };
                        const Outcome literal = run(true);
                        EXPECT_EQ(run(false), literal) << lc.text << " length " << length << " start " << start
                                                       << " stop " << stopAt << " total " << total;
                        if (stopAt == 0) {
                            // Polled once per block, the search finds the same.
                            Outcome perBlock = run(false, Polling::kEveryBlock);
                            perBlock.messages = literal.messages;
                            EXPECT_EQ(perBlock, literal) << lc.text << " length " << length << " start " << start
                                                         << " total " << total << " polled per block";
                        }
                    }
                }
            }
        }
    }
}

// The per-byte progress keeps its answer for ranges of positions; it must
// agree with the plain computation everywhere, including around each change
// and for totals where double rounding matters, and the end of each range
// it reports must be exactly where the answer changes.
TEST(PercentTrackerTest, AgreesWithThePlainPercentage) {
    const uint64_t totals[] = {1, 3, 7, 99, 100, 101, 4097, 10240, 1000003, (uint64_t{1} << 53) + 7, UINT64_MAX / 3};
    for (uint64_t total : totals) {
        PercentTracker tracker(total);
        // Forward in steps of one around every change, then jumps back.
        for (int p = 0; p <= 100; ++p) {
            uint64_t near = static_cast<uint64_t>(static_cast<long double>(total) * p / 100);
            for (uint64_t at = near > 3 ? near - 3 : 0; at <= near + 3; ++at) {
                const uint8_t percent = tracker.At(at);
                ASSERT_EQ(percent, PercentOf(at, total)) << total << " at " << at;
                // Until() ends the run of positions that share the answer:
                // the last one inside still has it, the first one past not.
                const uint64_t until = tracker.Until();
                ASSERT_GT(until, at) << total;
                ASSERT_EQ(PercentOf(until - 1, total), percent) << total << " at " << at;
                if (until != UINT64_MAX) {
                    ASSERT_NE(PercentOf(until, total), percent) << total << " at " << at;
                }
            }
        }
        for (uint64_t at : {total / 2, uint64_t{0}, total, total - 1, total / 3}) {
            ASSERT_EQ(tracker.At(at), PercentOf(at, total)) << total << " at " << at;
        }
    }
}

// A list without a valid first signature finds nothing (and does not loop).
TEST_F(SearchTest, EmptyListFindsNothing) {
    Write("abc");
    CSignatureList list;
    CFile64Ex file(CFile64Ex::kDefaultCacheSize, files);
    ASSERT_TRUE(file.Open(path, CFile64::modeRead));
    uint64_t start = 0;
    EXPECT_EQ(list.FindNext(file, start, nullptr, 0), -1);
    EXPECT_EQ(list.MatchAt(file), -1);
}

}  // namespace
}  // namespace qm::tar::test
