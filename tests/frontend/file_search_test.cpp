// The file search over a scratch tree: masks, sizes, times set with
// utimensat, hidden and read-only entries, a folder matching the mask,
// recursion off, a stop request, the criteria from the window's inputs and
// the window's stop/close/OK/cancel decisions.
#include "frontend/file_search.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <functional>

#include "programs/FVN/fvn_profile.h"
#include "programs/MWN/mwn_profile.h"
#include "tests/support/test_support.h"

using namespace qm::search;
using qm::test::TempDir;

namespace {

// Seconds since the epoch of a local wall-clock time.
time_t LocalSeconds(int y, int mo, int d, int h, int mi, int s) {
    // The empty braces zero all fields, so mktime never reads an unset one.
    struct tm tm {};
    // struct tm counts years from 1900 and months from 0, so September 1998 is stored as 98 and 8.
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    tm.tm_sec = s;
    // With -1, mktime works out from the zone's rules whether summer time applies. A fixed 0 would
    // move the June times by an hour in zones that have it.
    tm.tm_isdst = -1;
    return mktime(&tm);
}

// Sets both times in one call, in the order utimensat expects: access first, then modification. A
// failed ASSERT leaves only this helper, so the calling test goes on with the failure recorded.
void SetTimes(const std::string& path, time_t accessed, time_t modified) {
    timespec ts[2] = {{accessed, 0}, {modified, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), ts, 0), 0) << path;
}

// The tree:
//   small.zip (10 bytes, modified 1998-09-11 10:21:03, accessed 2001-01-01)
//   big.ZIP (5000 bytes, read-only)      .hidden.zip (20 bytes)
//   notes.txt                            archive.zip/ (a folder)
//   sub/deep.zip (30 bytes)              sub/inner/x.zip (40 bytes)
struct TreeFixture : ::testing::Test {
    // The order matters: folders come before the files inside them, and times come last because
    // writing a file would set its modification time to now. chmod can come before SetTimes
    // because it touches neither of the two times.
    void SetUp() override {
        // The closing slash makes root equal to the folder text in a FoundRecord, which lets
        // Recorder cut it off as a prefix.
        root = dir.Path() + "/";
        auto file = [&](const std::string& rel, size_t size) {
            qm::test::WriteBytes(root + rel, std::vector<uint8_t>(size, 'x'));
        };
        ASSERT_EQ(mkdir((root + "sub").c_str(), 0755), 0);
        ASSERT_EQ(mkdir((root + "sub/inner").c_str(), 0755), 0);
        ASSERT_EQ(mkdir((root + "archive.zip").c_str(), 0755), 0);
        file("small.zip", 10);
        file("big.ZIP", 5000);
        file(".hidden.zip", 20);
        file("notes.txt", 7);
        file("sub/deep.zip", 30);
        file("sub/inner/x.zip", 40);
        // Done after the write, because a file without write permission could not normally be
        // opened for filling.
        ASSERT_EQ(chmod((root + "big.ZIP").c_str(), 0444), 0);
        // One shared date, far from both of small.zip's dates, so a time filter can tell that file
        // from all the others.
        const time_t later = LocalSeconds(2010, 6, 1, 12, 0, 0);
        for (const char* n : {"big.ZIP", ".hidden.zip", "notes.txt", "sub/deep.zip", "sub/inner/x.zip", "archive.zip"})
            SetTimes(root + n, later, later);
        // The only entry whose two times differ, so a walker that mixed up access and modification
        // would fail the range cases.
        SetTimes(root + "small.zip", LocalSeconds(2001, 1, 1, 0, 0, 0), LocalSeconds(1998, 9, 11, 10, 21, 3));
    }
    // The starting point for the cases: one mask and one typed folder, with every filter left at
    // its default. Recursion is not set here, so the tests that expect sub/ entries rely on it
    // being on by default.
    SearchInputs Inputs() const {
        SearchInputs in;
        in.fileMask = "*.zip";
        in.localDrivesSelected = false;
        in.directoryText = dir.Path();
        return in;
    }
    TempDir dir;
    std::string root;
};

// Collects what the walker reports; can ask for a stop after N entries.
struct Recorder : SearchEvents {
    // Cuts the scratch folder's path off, so that results compare as short relative names. The
    // base must be set before the walk and must be a prefix of each folder; substr throws if the
    // folder text is shorter than the base.
    void Found(const FoundRecord& r) override { found.push_back(r.folder.substr(base.size()) + r.name); }
    void DirChange(const std::string& f) override { folders.push_back(f.substr(base.size())); }
    void ProcessMessages() override { ++pumps; }
    // Counts the call first and then compares, so exactly stopAfter calls answer no. With
    // stopAfter = 1 the first call gives 1 > 1, false, and the second gives 2 > 1, true.
    bool StopRequested() override { return ++checks > stopAfter; }
    // Directory entries come in whatever order the file system gives, so expected lists are
    // written in byte order, where '.' sorts before letters. Sorting a copy keeps the order of
    // arrival in found.
    std::vector<std::string> Sorted() const {
        auto v = found;
        std::sort(v.begin(), v.end());
        return v;
    }
    std::string base;
    std::vector<std::string> found, folders;
    // The default stopAfter is far beyond the number of checks this tree can cause, so a Recorder
    // lets the walk finish unless a test lowers it.
    int pumps = 0, checks = 0, stopAfter = 1 << 30;
};

// Runs a search from window inputs to sorted names. It uses EXPECT because ASSERT cannot be used
// in a function that returns a value. The drive list is empty, so the inputs must name a typed
// folder, as Inputs() does.
std::vector<std::string> Search(const TreeFixture& f, const SearchInputs& in, Recorder* out = nullptr) {
    CriteriaResult c = BuildCriteria(in, "");
    EXPECT_TRUE(c.ok) << c.error;
    Recorder r;
    r.base = f.root;
    EXPECT_EQ(RunSearch(c.criteria, r), SearchEnd::Finished);
    // Hands back the whole recorder, including the folders in visiting order and the counters,
    // which the sorted names no longer show.
    if (out) *out = r;
    return r.Sorted();
}

using Names = std::vector<std::string>;

}  // namespace

TEST_F(TreeFixture, MaskFindsFilesAndFoldersInEveryCaseDepthFirst) {
    Recorder r;
    EXPECT_EQ(Search(*this, Inputs(), &r),
              (Names{".hidden.zip", "archive.zip", "big.ZIP", "small.zip", "sub/deep.zip", "sub/inner/x.zip"}));
    // The starting folder is reported too, as the first one; with the base cut off its name is
    // empty.
    EXPECT_EQ(r.folders.front(), "");
    EXPECT_EQ(std::count(r.folders.begin(), r.folders.end(), "sub/inner/"), 1);
    EXPECT_EQ(r.pumps, static_cast<int>(r.folders.size())) << "messages pumped at each folder";
    // Depth first: the inner folder comes right after its parent.
    auto sub = std::find(r.folders.begin(), r.folders.end(), "sub/");
    // Must be an ASSERT, since the next line reads the element after this one and would run past
    // the end if sub/ were missing.
    ASSERT_NE(sub, r.folders.end());
    EXPECT_EQ(*(sub + 1), "sub/inner/");
}

TEST_F(TreeFixture, CriteriaCases) {
    struct Case {
        const char* name;
        // A plain function pointer is enough because none of the lambdas captures anything.
        void (*edit)(SearchInputs&);
        Names expected;
    };
    // Expected names are sorted and relative to the root. The untouched ranges rest on the
    // defaults of SearchInputs: for modification they take in small.zip's 1998 date but not the
    // 2010 ones, and for access they leave out its 2001 date. Overlapping folders are not merged,
    // so the two files below sub/ are listed twice, while the blank part between the semicolons
    // adds no folder.
    const Case cases[] = {
        {"recursion off",
         [](SearchInputs& in) { in.recurse = false; },
         {".hidden.zip", "archive.zip", "big.ZIP", "small.zip"}},
        {"at least 20",
         [](SearchInputs& in) {
             // The lower limit is inclusive: .hidden.zip with exactly 20 bytes stays. small.zip
             // with 10 drops out, and so does the folder archive.zip, which counts as 0 bytes.
             in.minSizeChecked = true;
             in.minSizeText = "20";
         },
         {".hidden.zip", "big.ZIP", "sub/deep.zip", "sub/inner/x.zip"}},
        {"at most 30",
         [](SearchInputs& in) {
             // The upper limit is inclusive too: sub/deep.zip with exactly 30 bytes stays and
             // x.zip with 40 goes. The folder stays, since its size counts as 0.
             in.maxSizeChecked = true;
             in.maxSizeText = "30";
         },
         {".hidden.zip", "archive.zip", "small.zip", "sub/deep.zip"}},
        {"at most 0 is no limit",
         [](SearchInputs& in) {
             // Taken literally, a limit of 0 would leave only the folder archive.zip; instead all
             // six entries come back.
             in.maxSizeChecked = true;
             in.maxSizeText = "0";
         },
         {".hidden.zip", "archive.zip", "big.ZIP", "small.zip", "sub/deep.zip", "sub/inner/x.zip"}},
        {"size not checked is ignored",
         [](SearchInputs& in) { in.minSizeText = "junk"; },
         {".hidden.zip", "archive.zip", "big.ZIP", "small.zip", "sub/deep.zip", "sub/inner/x.zip"}},
        {"hidden",
         [](SearchInputs& in) {
             // The leading dot of the name is what makes an entry hidden; the mask *.zip still
             // matches it.
             in.attributesChecked = true;
             in.attributes = kHidden;
         },
         {".hidden.zip"}},
        {"read-only",
         [](SearchInputs& in) {
             // Follows from mode 0444, which SetUp gives to big.ZIP alone.
             in.attributesChecked = true;
             in.attributes = kReadOnly;
         },
         {"big.ZIP"}},
        {"hidden and read-only",
         [](SearchInputs& in) {
             // An entry must carry all the checked attributes. Here each of the two candidates has
             // just one of them, so nothing is found; a match on either bit would have returned
             // both.
             in.attributesChecked = true;
             in.attributes = kHidden | kReadOnly;
         },
         {}},
        {"system matches nothing",
         [](SearchInputs& in) {
             in.attributesChecked = true;
             in.attributes = kSystem;
         },
         {}},
        {"archive: regular files",
         [](SearchInputs& in) {
             // The folder archive.zip drops out here despite its name, because folders carry no
             // attribute bits.
             in.attributesChecked = true;
             in.attributes = kArchive;
         },
         {".hidden.zip", "big.ZIP", "small.zip", "sub/deep.zip", "sub/inner/x.zip"}},
        {"no attribute checked",
         [](SearchInputs& in) {
             // The box is ticked but no bit is chosen, which leaves the attributes unfiltered, so
             // even the folder with no bits is found.
             in.attributesChecked = true;
             in.attributes = 0;
         },
         {".hidden.zip", "archive.zip", "big.ZIP", "small.zip", "sub/deep.zip", "sub/inner/x.zip"}},
        {"untouched modified range", [](SearchInputs& in) { in.modified.checked = true; }, {"small.zip"}},
        {"untouched accessed range", [](SearchInputs& in) { in.accessed.checked = true; }, {}},
        {"accessed in 2001",
         [](SearchInputs& in) {
             // The day comes from the date field and the clock from the time field, so the year
             // 1900 in the time fields has no effect. From and to are the same instant, the one
             // small.zip was last accessed, so the match also shows that both ends belong to the
             // range.
             in.accessed.checked = true;
             in.accessed.fromDate = {2001, 1, 1};
             in.accessed.fromTime = {1900, 1, 1, 0, 0, 0};
             in.accessed.toDate = {2001, 1, 1};
             in.accessed.toTime = {1900, 1, 1, 0, 0, 0};
         },
         {"small.zip"}},
        {"modified from 2005 on",
         [](SearchInputs& in) {
             // Drops small.zip, modified in 1998, and keeps everything dated 2010.
             in.modified.checked = true;
             in.modified.fromDate = {2005, 1, 1};
             in.modified.fromTime = {2005, 1, 1, 0, 0, 0};
             // Used as a real upper limit, this date would rule out every entry in the tree.
             in.modified.toDate = {1899, 12, 30};  // a bound of 0 is no bound
             in.modified.toTime = {1899, 12, 30, 0, 0, 0};
         },
         {".hidden.zip", "archive.zip", "big.ZIP", "sub/deep.zip", "sub/inner/x.zip"}},
        {"created before 1999", [](SearchInputs& in) { in.created.checked = true; }, {}},
        {"two masks, one duplicate",
         [](SearchInputs& in) {
             // Parts are split at semicolons and trimmed. The ? stands for the m of small.zip, and
             // the repeated *.txt does not list notes.txt a second time.
             in.fileMask = " *.txt ; s?all.*;*.txt";
             in.recurse = false;
         },
         {"notes.txt", "small.zip"}},
        {"two folders, overlapping",
         [](SearchInputs& in) { in.directoryText += "; ;" + in.directoryText + "/sub"; },
         {".hidden.zip", "archive.zip", "big.ZIP", "small.zip", "sub/deep.zip", "sub/deep.zip", "sub/inner/x.zip",
          "sub/inner/x.zip"}},
        {"missing folder gives nothing", [](SearchInputs& in) { in.directoryText += "/nope"; }, {}},
    };
    for (const auto& c : cases) {
        // Fresh inputs for each case, so one edit cannot leak into the next.
        SearchInputs in = Inputs();
        c.edit(in);
        EXPECT_EQ(Search(*this, in), c.expected) << c.name;
    }
}

TEST_F(TreeFixture, RecordsCarrySizesTimesAndAttributes) {
    CriteriaResult c = BuildCriteria(Inputs(), "");
    // Recorder keeps only names, so this listener stores whole records for the field checks below.
    struct Keep : SearchEvents {
        void Found(const FoundRecord& r) override { records.push_back(r); }
        void DirChange(const std::string&) override {}
        void ProcessMessages() override {}
        bool StopRequested() override { return false; }
        std::vector<FoundRecord> records;
    } keep;
    RunSearch(c.criteria, keep);
    // Returns a copy of the first record with that name. The name must be one the walk has
    // reported, since the iterator is dereferenced without a test against end().
    auto find = [&](const std::string& n) {
        return *std::find_if(keep.records.begin(), keep.records.end(),
                             [&](const FoundRecord& r) { return r.name == n; });
    };
    FoundRecord small = find("small.zip");
    EXPECT_EQ(small.folder, root);
    EXPECT_EQ(small.size, 10);
    // The braces turn the enumerator into an unsigned, so both sides of the comparison have the
    // same type.
    EXPECT_EQ(small.attributes, unsigned{kArchive});
    // The fields come back exactly as they went into LocalSeconds, so records hold local
    // wall-clock time, not UTC.
    EXPECT_EQ(small.modified, (LocalDateTime{1998, 9, 11, 10, 21, 3, 0}));
    EXPECT_EQ(small.accessed, (LocalDateTime{2001, 1, 1, 0, 0, 0, 0}));
    FoundRecord folder = find("archive.zip");
    EXPECT_TRUE(folder.isFolder);
    // A folder is reported with size 0, whatever size the file system gives for the directory
    // itself. The size cases in CriteriaCases depend on this.
    EXPECT_EQ(folder.size, 0);
    EXPECT_EQ(folder.attributes, 0u);
    EXPECT_EQ(find("big.ZIP").attributes, unsigned{kReadOnly | kArchive});
    EXPECT_EQ(find("x.zip").folder, root + "sub/inner/");
    // The folder text already ends in a slash, so the joined path must not gain a second one.
    EXPECT_EQ(RowPath(find("x.zip").folder, "x.zip"), root + "sub/inner/x.zip");
}

// A stop request is looked at before each entry and ends the walk at once.
TEST_F(TreeFixture, StopRequestEndsTheWalk) {
    CriteriaResult c = BuildCriteria(Inputs(), "");
    // The root folder alone holds six entries, so even the largest value here is reached before
    // the walk can finish.
    for (int after : {0, 1, 3}) {
        Recorder r;
        r.base = root;
        r.stopAfter = after;
        EXPECT_EQ(RunSearch(c.criteria, r), SearchEnd::Cancelled) << after;
        // An upper bound rather than an exact count: an entry that passed the check may be
        // notes.txt or sub, which do not fit the mask, and the order is up to the file system.
        EXPECT_LE(static_cast<int>(r.found.size()), after) << after;
        // That is the checks answered with no, plus the single one answered with yes; after = 3
        // gives 4.
        EXPECT_EQ(r.checks, after + 1) << "no entry looked at after the stop";
    }
}

TEST(SearchCriteria, SizeFieldsMustHold32BitNumbers) {
    // The upper edge is 2147483647, the largest signed 32-bit number; one more is refused, as is a
    // number too long even for 64 bits. A minus sign is accepted, but empty text, trailing letters
    // and a leading space are not.
    const std::pair<const char*, bool> cases[] = {{"0", true},
                                                  {"2147483647", true},
                                                  {"-5", true},
                                                  {"", false},
                                                  {"2147483648", false},
                                                  {"12a", false},
                                                  {"99999999999999999999", false},
                                                  {" 1", false}};
    for (const auto& [text, ok] : cases) {
        SearchInputs in;
        in.fileMask = "*.zip";
        in.minSizeChecked = true;
        in.minSizeText = text;
        CriteriaResult r = BuildCriteria(in, "/;");
        EXPECT_EQ(r.ok, ok) << '"' << text << '"';
        if (!ok) {
            // The message quotes the text just as typed, so an empty field shows as two quotes
            // with nothing between them.
            EXPECT_EQ(r.error, std::string("'") + text + "' is not a valid integer value.");
        }
    }
}

TEST(SearchCriteria, LocalDrivesAndTypedFolders) {
    SearchInputs in;
    in.fileMask = "*.zip";
    // No folder source is set, so the default, local drives, applies and the second argument
    // supplies the folders. Its closing semicolon must not produce an empty entry.
    CriteriaResult drives = BuildCriteria(in, "/;/home/;");
    EXPECT_EQ(drives.criteria.dirs, (std::vector<std::string>{"/", "/home/"}));
    // Set for drive lists only; a typed folder leaves it off, as checked below.
    EXPECT_TRUE(drives.criteria.stayOnFileSystem);
    EXPECT_TRUE(drives.criteria.anyAttributes);
    // A range whose box is not ticked leaves its bound empty instead of holding some default date.
    EXPECT_FALSE(drives.criteria.modified.after.has_value());
    in.localDrivesSelected = false;
    // Blanks around a part are trimmed and the empty part between the two semicolons is dropped.
    // The drive list passed below is ignored once typed folders are chosen.
    in.directoryText = " /a ;;/b";
    CriteriaResult typed = BuildCriteria(in, "/;");
    EXPECT_EQ(typed.criteria.dirs, (std::vector<std::string>{"/a", "/b"}));
    EXPECT_FALSE(typed.criteria.stayOnFileSystem);
    // Adds the missing slash to /home, leaves / alone and closes each entry with a semicolon,
    // which is the form BuildCriteria takes as its second argument.
    EXPECT_EQ(LocalDriveList({"/", "/home"}), "/;/home/;");
    EXPECT_EQ(LocalHarddrivesItem("/;"), "Local Harddrives (/;)");
}

TEST(SearchMasks, WildcardsIgnoreCase) {
    struct Case {
        const char* mask;
        const char* name;
        bool match;
    };
    // The star may stand for nothing, so *.zip matches the bare name .zip, while ? takes exactly
    // one character and fails on ab.zip. As in DOS, *.* also matches a name without a dot. Square
    // brackets are ordinary characters, not a set.
    const Case cases[] = {{"*.zip", "a.zip", true},     {"*.zip", "A.ZIP", true},
                          {"*.zip", "a.zipx", false},   {"*.zip", ".zip", true},
                          {"?.zip", "ab.zip", false},   {"a*b*c", "aXbYbc", true},
                          {"*.*", "noext", true},       {"*", "", true},
                          {"[ab].zip", "a.zip", false}, {"[ab].zip", "[ab].zip", true}};
    for (const auto& c : cases) EXPECT_EQ(MaskMatches(c.mask, c.name), c.match) << c.mask << " " << c.name;
}

TEST(SearchTexts, FiltersParseIntoPairs) {
    auto f = ParseFilter(qm::fvn::Profile().texts.searchFilter);
    // Checked with ASSERT because the lines below index both entries.
    ASSERT_EQ(f.size(), 2u);
    EXPECT_EQ(f[0].description, "Zip files (*.zip)");
    EXPECT_EQ(f[0].mask, "*.zip");
    EXPECT_EQ(f[1].mask, "*.exe");
    EXPECT_EQ(ParseFilter(qm::mwn::Profile().texts.searchFilter)[0].mask, "*.tar");
}

// ---- The window's decisions ----

namespace {

// Stands in for the window: it records each call and answers questions from confirm. SearchSession
// calls it while SearchNow is still running, which lets onRow act as a click in the middle of a
// search.
struct FakeSearchUi : SearchUi {
    void SetSearching(bool on) override { searching.push_back(on); }
    void ClearRows() override { rows.clear(); }
    void AddRow(const FoundRecord& r) override {
        rows.push_back(r.name);
        // Called after the row has been added, so a hook that tests for rows.size() == 1 acts on
        // the first row.
        if (onRow) onRow();
    }
    // Only panels 0 and 1 exist in the array behind this.
    void SetStatus(int panel, const std::string& t) override { status[panel] = t; }
    void ShowMessage(const std::string& t, const std::string& caption) override {
        messages.push_back(caption + ": " + t);
    }
    bool Confirm(const std::string& q) override {
        questions.push_back(q);
        // Read at the moment of the question, so a test can change the answer between two
        // questions.
        return confirm;
    }
    void ProcessMessages() override {}
    // Only counts the call; the session object lives on and can still be queried afterwards.
    void CloseWindow() override { ++closes; }

    std::vector<bool> searching;
    std::vector<std::string> rows, messages, questions;
    std::string status[2];
    bool confirm = true;
    int closes = 0;
    std::function<void()> onRow;
};

}  // namespace

TEST_F(TreeFixture, SearchNowReportsCompletionAndCounts) {
    FakeSearchUi ui;
    SearchSession s(ui, "/;");
    // Nothing has been searched yet, so this text comes from the session's constructor.
    EXPECT_EQ(ui.status[0], "0 file(s) found");
    ASSERT_TRUE(s.SearchNow(Inputs()));
    // Four entries in the root and two below sub/. The folder archive.zip is counted too, although
    // the text speaks of files.
    EXPECT_EQ(ui.rows.size(), 6u);
    EXPECT_EQ(ui.status[0], "6 file(s) found");
    // The second panel must end up empty once the walk is over.
    EXPECT_EQ(ui.status[1], "");
    EXPECT_EQ(ui.messages, std::vector<std::string>{"Information: Search is completed. 6 file(s) found."});
    EXPECT_EQ(ui.searching, (std::vector<bool>{true, false}));
    EXPECT_FALSE(s.Searching());
}

TEST_F(TreeFixture, BadSizeStopsSearchNowBeforeAnythingChanges) {
    FakeSearchUi ui;
    SearchSession s(ui, "/;");
    // Set after the session is built, so the row can only vanish if SearchNow clears the list
    // before it has checked the inputs.
    ui.rows = {"previous"};
    SearchInputs in = Inputs();
    in.maxSizeChecked = true;
    in.maxSizeText = "";
    EXPECT_FALSE(s.SearchNow(in));
    EXPECT_EQ(ui.messages, std::vector<std::string>{"Error: '' is not a valid integer value."});
    EXPECT_EQ(ui.rows, std::vector<std::string>{"previous"});
    // The window must not even switch to its searching state when the inputs are refused.
    EXPECT_TRUE(ui.searching.empty());
}

TEST_F(TreeFixture, StopSearchSaysSoAndCloseDuringASearch) {
    struct Case {
        const char* name;
        bool viaClose;
        bool confirm;
        std::string message;  // last message, "" for none
        int closes;
    };
    // Stopping leaves the window open and says so. Confirming a close ends the search silently and
    // closes once. Declining lets the walk run on to all six entries and its usual completion
    // message.
    const Case cases[] = {
        {"Stop Search", false, true, "Information: Search is cancelled by the user!", 0},
        {"close, Yes", true, true, "", 1},
        {"close, No", true, false, "Information: Search is completed. 6 file(s) found.", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeSearchUi ui;
        ui.confirm = c.confirm;
        SearchSession s(ui, "/;");
        ui.onRow = [&] {
            // Acts on the first row only. Without this, the declined close would ask again at each
            // of the six rows and break the count of one question.
            if (ui.rows.size() != 1) return;
            if (c.viaClose)
                s.Close();
            else
                s.StopSearch();
        };
        // The hook runs inside this call, which returns only when the walk has ended, so the
        // checks below see the final state.
        s.SearchNow(Inputs());
        EXPECT_EQ(ui.messages.empty() ? "" : ui.messages.back(), c.message);
        EXPECT_EQ(ui.closes, c.closes);
        EXPECT_EQ(ui.questions.size(), c.viaClose ? 1u : 0u);
        if (c.viaClose) {
            EXPECT_EQ(ui.questions[0], "Cancel the current search and close the search window?");
        }
        // The flag must be cleared on all three ways out, or the session would still look busy.
        EXPECT_FALSE(s.Searching());
    }
}

TEST(SearchSession, OkNeedsASelectionAndADeclinedCloseReportsNoChoice) {
    FakeSearchUi ui;
    SearchSession s(ui, "/;");
    // The argument is the number of selected rows. With none, the window stays open and the tag
    // stays 0.
    s.Ok(0);
    EXPECT_EQ(ui.messages.back(), "Error: Please select the file(s) to be repaired from the search results!");
    EXPECT_EQ(s.Tag(), 0);
    EXPECT_EQ(ui.closes, 0);
    s.Ok(2);
    // A tag of 1 means that the user accepted a selection; 0 means no choice.
    EXPECT_EQ(s.Tag(), 1);
    EXPECT_EQ(ui.closes, 1);
    // Clears the 1 left by Ok(2), so the check after Cancel shows that cancelling does not set it
    // again.
    s.SetTag(0);
    s.Cancel();
    EXPECT_EQ(s.Tag(), 0);
    EXPECT_EQ(ui.closes, 2);
    EXPECT_TRUE(ui.questions.empty()) << "no question when no search runs";
}

TEST_F(TreeFixture, OkDuringASearchThenNoThenCancelReturnsNoChoice) {
    FakeSearchUi ui;
    ui.confirm = false;
    SearchSession s(ui, "/;");
    s.SetTag(0);
    ui.onRow = [&] {
        if (ui.rows.size() != 1) return;
        // Ok asks first because a search is running. The answer is No, so the window stays open
        // and the tag must be 0 at once, not just after the later Cancel.
        s.Ok(1);
        EXPECT_EQ(s.Tag(), 0);
        // From here the fake answers Yes, so the Cancel that follows asks a second time and closes
        // the window.
        ui.confirm = true;
        s.Cancel();
    };
    s.SearchNow(Inputs());
    EXPECT_EQ(s.Tag(), 0);
    EXPECT_EQ(ui.closes, 1);
    // One question from Ok and one from Cancel.
    EXPECT_EQ(ui.questions.size(), 2u);
    EXPECT_EQ(ui.messages, std::vector<std::string>{}) << "a confirmed close shows no cancel message";
}
