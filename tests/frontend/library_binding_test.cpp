// The delivery of library engine messages to the host: log lines, progress,
// the stop query, error texts as each profile wants them, and report cells
// turned into headings and rows by each program's layout.
#include "frontend/library_binding.h"

#include <gtest/gtest.h>

#include "programs/DMW/dmw_profile.h"
#include "programs/MWN/mwn_profile.h"

using namespace qm;

namespace {

// Records what reaches the host; separators as "-".
class RecordingHost : public TRepairHost {
public:
    void AddLogLine(const std::string& text) override { log.push_back(text); }
    void AddSeparator() override { log.push_back("-"); }
    void ReportProgress(uint8_t, uint8_t) override { ++phased; }
    void SetProgress(int percent) override { gauge.push_back(percent); }
    void SetReportHeadings(std::vector<std::string> h) override { headings.push_back(std::move(h)); }
    void AddReportRow(std::vector<std::string> cells, Verdict verdict) override {
        rows.push_back(std::move(cells));
        verdicts.push_back(verdict);
    }
    bool AbortRequested() override { return stop; }
    void ProcessMessages() override { ++pumps; }
    void ShowErrorBox(const std::string& text) override { errors.push_back(text); }
    void NoteLeftOut(const std::string& name) override { leftOut.push_back(name); }

    std::vector<std::string> log, errors, leftOut;
    std::vector<int> gauge;
    std::vector<std::vector<std::string>> headings, rows;
    std::vector<Verdict> verdicts;
    int pumps = 0, phased = 0;
    bool stop = false;
};

using Cells = std::vector<std::string>;
using Rows = std::vector<Cells>;

// Sends cells as MSG_REPORT messages, then ends the run.
void SendReport(const ProgramProfile& program, RecordingHost& host, const Cells& cells) {
    LibraryMessageDelivery delivery(program, host);
    for (const auto& cell : cells) EXPECT_EQ(delivery.Deliver(MSG_REPORT, cell.c_str()), 0);
    delivery.Finish();
}

}  // namespace

// Each layout's headings and rows, for lists cut anywhere and with breaks
// in odd places: the TAR layout's rows are as long as its headings (an
// incomplete last row is not shown, a later break is a cell like any
// other); the CAB layout opens a row at every break, rows may be longer or
// shorter than the headings; without a break every cell is a heading.
TEST(LibraryBinding, ReportCellsBecomeHeadingsAndRowsByTheProgramsLayout) {
    const std::string b = "\r\n";
    struct Case {
        const ProgramProfile& program;
        Cells cells;
        Rows headings;  // what SetReportHeadings got, call by call
        Rows rows;
    };
    const Case cases[] = {
        {mwn::Profile(),
         {"No.", "File Name", "File Size", b, "1", "a", "10", "2", "b", "20"},
         {{"No.", "File Name", "File Size"}},
         {{"1", "a", "10"}, {"2", "b", "20"}}},
        {mwn::Profile(),
         {"No.", "File Name", "File Size", b, "1", "a", "10", "2"},
         {{"No.", "File Name", "File Size"}},
         {{"1", "a", "10"}}},
        {mwn::Profile(), {"A", "B", b, "1", b, "2", "3"}, {{"A", "B"}}, {{"1", b}, {"2", "3"}}},
        {mwn::Profile(), {"No.", "File Name"}, {{"No.", "File Name"}}, {}},
        {mwn::Profile(), {b, "1", "2"}, {{}}, {}},
        {mwn::Profile(), {}, {}, {}},
        {dmw::Profile(),
         {"A", "B", "C", b, "1", "2", "3", "4", b, "x"},
         {{"A", "B", "C"}},
         {{"1", "2", "3", "4"}, {"x"}}},
        {dmw::Profile(), {"A", "B", "C", b, b, b, "x", "y"}, {{"A", "B", "C"}}, {{}, {}, {"x", "y"}}},
        {dmw::Profile(), {"A", "B"}, {{"A", "B"}}, {}},
        {dmw::Profile(), {b, "1", "2", "3"}, {{}}, {{"1", "2", "3"}}},
        {dmw::Profile(), {"A", b}, {{"A"}}, {{}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.program.name) + " with " + std::to_string(c.cells.size()) + " cells");
        RecordingHost host;
        SendReport(c.program, host, c.cells);
        EXPECT_EQ(host.headings, c.headings);
        EXPECT_EQ(host.rows, c.rows);
        EXPECT_EQ(host.verdicts.size(), host.rows.size());
        EXPECT_TRUE(host.log.empty());
    }
}

// The verdict of a row comes from the program: the CAB engine's status cell
// names it; a TAR row has no status and nothing verified its data.
TEST(LibraryBinding, RowsCarryTheProgramsVerdict) {
    const std::string b = "\r\n";
    RecordingHost cab;
    SendReport(dmw::Profile(), cab,
               {"No.",
                "File Name",
                "File Size",
                "Status",
                b,
                "1",
                "a",
                "5",
                "Recoverable",
                b,
                "2",
                "b",
                "5",
                "Recoverable, not verified",
                b,
                "3",
                "c",
                "2",
                "Partly recoverable",
                b,
                "4",
                "d",
                "1",
                "Partly recoverable, not verified",
                b,
                "5",
                "e",
                "9",
                "Not recoverable",
                b,
                "6",
                "f"});
    EXPECT_EQ(cab.verdicts, (std::vector<Verdict>{Verdict::Intact, Verdict::NotVerified, Verdict::Partial,
                                                  Verdict::Partial, Verdict::Lost, Verdict::NotVerified}));
    RecordingHost tar;
    SendReport(mwn::Profile(), tar, {"No.", "File Name", "File Size", b, "1", "a", "10"});
    EXPECT_EQ(tar.verdicts, std::vector<Verdict>{Verdict::NotVerified});
}

// A message of the run, for SendMessages: a report cell, a verdict byte
// or a left-out name.
struct Message {
    int32_t code;
    std::string text;   // MSG_REPORT, MSG_LEFT_OUT
    uint8_t value = 0;  // MSG_VERDICT
};

void SendMessages(const ProgramProfile& program, RecordingHost& host, const std::vector<Message>& messages) {
    LibraryMessageDelivery delivery(program, host);
    for (const auto& m : messages)
        EXPECT_EQ(delivery.Deliver(m.code, m.code == MSG_VERDICT ? static_cast<const void*>(&m.value)
                                                                 : static_cast<const void*>(m.text.c_str())),
                  0);
    delivery.Finish();
}

Message Cell(const std::string& text) { return {MSG_REPORT, text}; }
Message Said(uint8_t value) { return {MSG_VERDICT, {}, value}; }

// MSG_VERDICT gives the verdict of the row whose cells come next, in either
// layout and whether it comes before or after the break that opens a CAB
// row; a row without one, or after a value that names no verdict, takes
// the verdict of its cells. MSG_LEFT_OUT names reach the host as they are.
TEST(LibraryBinding, VerdictMessagesSetTheNextRowsVerdict) {
    const std::string b = "\r\n";
    RecordingHost tar;
    SendMessages(mwn::Profile(), tar,
                 {Cell("No."),
                  Cell("File Name"),
                  Cell("File Size"),
                  Cell(b),
                  Said(VERDICT_PARTIAL),
                  Cell("1"),
                  Cell("a"),
                  Cell("10"),
                  Cell("2"),
                  Cell("b"),
                  Said(VERDICT_LOST),
                  Cell("20"),
                  Said(VERDICT_REPAIRED),
                  Cell("3"),
                  Cell("c"),
                  Cell("30"),
                  Said(6),
                  Cell("4"),
                  Cell("d"),
                  Cell("40"),
                  Said(255),
                  Said(VERDICT_DAMAGED),
                  Said(99),
                  Cell("5"),
                  Cell("e"),
                  Cell("50"),
                  {MSG_LEFT_OUT, "gone/x"},
                  {MSG_LEFT_OUT, "y"}});
    EXPECT_EQ(tar.rows,
              (Rows{{"1", "a", "10"}, {"2", "b", "20"}, {"3", "c", "30"}, {"4", "d", "40"}, {"5", "e", "50"}}));
    // Row 2 began before the verdict that came in its middle: that one was
    // for row 3, and the one sent just before row 3's cells took its place.
    EXPECT_EQ(tar.verdicts, (std::vector<Verdict>{Verdict::Partial, Verdict::NotVerified, Verdict::Repaired,
                                                  Verdict::NotVerified, Verdict::Damaged}));
    EXPECT_EQ(tar.leftOut, (std::vector<std::string>{"gone/x", "y"}));

    RecordingHost cab;
    SendMessages(dmw::Profile(), cab,
                 {Cell("No."),
                  Cell("File Name"),
                  Cell("File Size"),
                  Cell("Status"),
                  Said(VERDICT_DAMAGED),
                  Cell(b),
                  Cell("1"),
                  Cell("a"),
                  Cell("5"),
                  Cell("Recoverable"),
                  Cell(b),
                  Said(VERDICT_PARTIAL),
                  Cell("2"),
                  Cell("b"),
                  Cell("5"),
                  Cell("Recoverable"),
                  Said(VERDICT_INTACT),
                  Cell(b),
                  Cell("3"),
                  Cell("c"),
                  Cell("2"),
                  Cell("Partly recoverable"),
                  Said(7),
                  Cell(b),
                  Cell("4"),
                  Cell("d"),
                  Cell("1"),
                  Cell("Not recoverable")});
    EXPECT_EQ(cab.verdicts, (std::vector<Verdict>{Verdict::Damaged, Verdict::Partial, Verdict::Intact, Verdict::Lost}));
    EXPECT_TRUE(cab.leftOut.empty());
}

// Log lines, the separator request, progress with its pump, the stop query
// and the codes that are ignored reach the host the same way in both
// programs; the engine's error text only where the profile shows it.
TEST(LibraryBinding, MessagesReachTheHostAsTheProfileSays) {
    for (const ProgramProfile* program : {&mwn::Profile(), &dmw::Profile()}) {
        SCOPED_TRACE(program->name);
        RecordingHost host;
        LibraryMessageDelivery delivery(*program, host);
        const uint8_t percent = 42;
        EXPECT_EQ(delivery.Deliver(MSG_PROGRESS, &percent), 0);
        EXPECT_EQ(delivery.Deliver(MSG_SOURCE, "/src.x"), 0);
        EXPECT_EQ(delivery.Deliver(MSG_LOG, "-"), 0);
        EXPECT_EQ(delivery.Deliver(MSG_LOG, "--"), 0);
        EXPECT_EQ(delivery.Deliver(MSG_LOG, nullptr), 0);
        EXPECT_EQ(delivery.Deliver(MSG_ERROR, "Error 3: Unknown error."), 0);
        EXPECT_EQ(delivery.Deliver(77, "other"), 0);
        EXPECT_EQ(delivery.Deliver(MSG_QUERY_ABORT, nullptr), 0);
        host.stop = true;
        EXPECT_EQ(delivery.Deliver(MSG_QUERY_ABORT, nullptr), -1);
        delivery.Finish();
        EXPECT_EQ(host.gauge, std::vector<int>{42});
        EXPECT_EQ(host.pumps, 1);
        EXPECT_EQ(host.phased, 0);
        if (program->library.showsEngineErrors) {
            EXPECT_EQ(host.log, (std::vector<std::string>{"-", "--", "", "-", "Error 3: Unknown error.", "-"}));
            EXPECT_EQ(host.errors, std::vector<std::string>{"Error 3: Unknown error."});
        } else {
            EXPECT_EQ(host.log, (std::vector<std::string>{"-", "--", ""}));
            EXPECT_TRUE(host.errors.empty());
        }
    }
    EXPECT_TRUE(mwn::Profile().library.showsEngineErrors);
    EXPECT_FALSE(dmw::Profile().library.showsEngineErrors);
}
