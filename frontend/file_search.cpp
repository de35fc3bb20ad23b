/*
 * Turns the search window's inputs into criteria, walks the chosen folders and reports matching
 * entries. SearchSession::SearchNow calls BuildCriteria, then RunSearch, whose Walker lists a
 * folder, tests each entry and calls back through SearchEvents, which the session implements by
 * forwarding to SearchUi. The whole search runs inside that one SearchNow call. StopSearch and
 * Close therefore only set flags, and the walker polls them between entries.
 */
#include "frontend/file_search.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <ctime>

#include "frontend/strings.h"
#include "platform/temp_file.h"
#include "platform/text_format.h"

namespace qm::search {
namespace {

// Days from 1970-01-01 to a civil date (proleptic Gregorian).
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
    // Counting years from March puts the leap day last. For 1970-01-01, y becomes 1969, era 4, yoe
    // 369, doy 306 and doe 135080, so the result is 584388 + 135080 - 719468 = 0.
    y -= m <= 2;
    // Subtracting 399 makes the division round down for negative years, which keeps yoe within 0
    // to 399.
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

std::string Trim(const std::string& s) {
    size_t b = s.find_first_not_of(" \t");
    if (b == std::string::npos) return {};
    size_t e = s.find_last_not_of(" \t");
    return s.substr(b, e - b + 1);
}

std::vector<std::string> SplitList(const std::string& list, bool dropDuplicates) {
    std::vector<std::string> out;
    size_t start = 0;
    // Using <= gives the text after the last ';' its turn, even when it is empty; blank items are
    // dropped below. " *.zip ; *.zip;" gives just "*.zip" when duplicates are dropped.
    while (start <= list.size()) {
        size_t semi = list.find(';', start);
        if (semi == std::string::npos) semi = list.size();
        std::string item = Trim(list.substr(start, semi - start));
        bool dup = false;
        if (dropDuplicates)
            for (const auto& o : out) dup = dup || o == item;
        if (!item.empty() && !dup) out.push_back(item);
        start = semi + 1;
    }
    return out;
}

// A size field: a 32-bit signed decimal number, widened.
bool ParseSize(const std::string& text, int64_t& out) {
    size_t i = 0;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) ++i;
    if (i == text.size() || text.find_first_not_of("0123456789", i) != std::string::npos) return false;
    // Eleven digits always fit in 64 bits, so strtoll cannot overflow and the range test below
    // sees the true value. "2147483648" gets this far and is refused there.
    if (text.size() - i > 11) return false;
    long long v = std::strtoll(text.c_str(), nullptr, 10);
    if (v < INT32_MIN || v > INT32_MAX) return false;
    out = v;
    return true;
}

TimeBounds BoundsOf(const DateGroup& g) {
    TimeBounds b;
    // An unchecked group leaves both bounds empty, which WithinBounds takes as no limit.
    if (!g.checked) return b;
    b.after = Combine(g.fromDate, g.fromTime);
    b.before = Combine(g.toDate, g.toTime);
    return b;
}

bool WithinBounds(const TimeBounds& b, const LocalDateTime& t) {
    // Both ends are inclusive. A bound whose Key is 0 or less, such as 30 December 1899 00:00, is
    // ignored as if it were not set.
    if (b.after && b.after->Key() > 0 && t < *b.after) return false;
    if (b.before && b.before->Key() > 0 && t > *b.before) return false;
    return true;
}

// tolower is undefined for negative values other than EOF, so the byte is made unsigned first.
char Lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

// Fills a record from the entry's status; false when it cannot be read.
bool Describe(const std::string& folder, const std::string& name, FoundRecord& r) {
    // No separator is added here: folder must already end in '/'.
    std::string path = folder + name;
    struct statx sx {};
    // A link is described by what it points to; a dangling one by itself.
    if (::statx(AT_FDCWD, path.c_str(), 0, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0 &&
        ::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0)
        return false;
    r.folder = folder;
    r.name = name;
    r.isFolder = S_ISDIR(sx.stx_mode);
    // Folders count as size 0, so a minimum size above 0 also keeps them out of the results.
    r.size = r.isFolder ? 0 : static_cast<int64_t>(sx.stx_size);
    r.attributes = 0;
    if (!(sx.stx_mode & S_IWUSR)) r.attributes |= kReadOnly;
    if (!name.empty() && name[0] == '.') r.attributes |= kHidden;
    if (S_ISREG(sx.stx_mode)) r.attributes |= kArchive;
    // Asking statx for the birth time does not guarantee it; stx_mask tells whether the file
    // system supplied one.
    const statx_timestamp& born = (sx.stx_mask & STATX_BTIME) ? sx.stx_btime : sx.stx_ctime;
    r.created = ToLocal(born.tv_sec, born.tv_nsec);
    r.accessed = ToLocal(sx.stx_atime.tv_sec, sx.stx_atime.tv_nsec);
    r.modified = ToLocal(sx.stx_mtime.tv_sec, sx.stx_mtime.tv_nsec);
    return true;
}

// A copy of what is needed from a dirent, because a later readdir may overwrite the original.
struct Entry {
    std::string name;
    unsigned char type;  // d_type
};

// Holds references only, so the criteria and the events object must outlive it.
class Walker {
public:
    Walker(const SearchCriteria& c, SearchEvents& e) : c_(c), e_(e) {}

    // False when stopped.
    bool Walk(const std::string& folder, dev_t rootDevice) {
        e_.ProcessMessages();
        e_.DirChange(folder);
        // The folder is read in full and closed before any entry is reported or any subfolder
        // entered, so deep trees do not pile up open handles. A folder that cannot be opened
        // leaves the list empty, and the walk goes on without an error.
        std::vector<Entry> entries;
        if (DIR* d = ::opendir(folder.c_str())) {
            while (dirent* de = ::readdir(d)) {
                std::string n = de->d_name;
                if (n != "." && n != "..") entries.push_back(Entry{std::move(n), de->d_type});
            }
            ::closedir(d);
        }
        // One pass per mask, so rows come grouped by mask; a repeated mask would report its
        // entries again, which is why BuildCriteria drops duplicates.
        for (const auto& mask : c_.masks) {
            for (const auto& entry : entries) {
                if (e_.StopRequested()) return false;
                if (!MaskMatches(mask, entry.name)) continue;
                FoundRecord r;
                if (Describe(folder, entry.name, r) && EntryMatches(c_, r)) e_.Found(r);
            }
        }
        if (!c_.recurse) return true;
        // Subfolders are entered whether or not their names fit a mask; the masks decide only what
        // is reported.
        for (const auto& entry : entries) {
            if (e_.StopRequested()) return false;
            // The listed type only saves needless lstat calls. Some file systems give DT_UNKNOWN
            // for everything, so those entries must go on to the lstat test.
            if (entry.type != DT_DIR && entry.type != DT_UNKNOWN) continue;
            std::string sub = folder + entry.name;
            struct stat st {};
            // lstat describes a link itself, so a link to a folder fails S_ISDIR and is not
            // entered.
            if (::lstat(sub.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
            // rootDevice stays that of the starting folder at every depth.
            if (c_.stayOnFileSystem && st.st_dev != rootDevice) continue;
            if (!Walk(sub + "/", rootDevice)) return false;
        }
        return true;
    }

private:
    const SearchCriteria& c_;
    SearchEvents& e_;
};

}  // namespace

int64_t LocalDateTime::Key() const {
    // Day 0 is 30 December 1899, so a default LocalDateTime has Key 0, and 31 December 1899
    // 00:00:01 gives 86400000 + 1000 = 86401000.
    int64_t days =
        DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) - DaysFromCivil(1899, 12, 30);
    return days * 86400000 + ((hour * 60 + minute) * 60 + second) * int64_t{1000} + millisecond;
}

LocalDateTime Combine(const LocalDateTime& date, const LocalDateTime& time) {
    return LocalDateTime{date.year, date.month, date.day, time.hour, time.minute, time.second, time.millisecond};
}

LocalDateTime ToLocal(int64_t seconds, long nanoseconds) {
    time_t t = static_cast<time_t>(seconds);
    struct tm tm {};
    // A time that cannot be converted becomes the default value with Key 0. It then fails an
    // active lower bound but passes an upper one.
    if (!::localtime_r(&t, &tm)) return LocalDateTime{};
    return LocalDateTime{tm.tm_year + 1900,
                         tm.tm_mon + 1,
                         tm.tm_mday,
                         tm.tm_hour,
                         tm.tm_min,
                         tm.tm_sec,
                         static_cast<int>(nanoseconds / 1000000)};
}

std::string FormatLocalDateTime(const LocalDateTime& t) {
    struct tm tm {};
    tm.tm_year = t.year - 1900;
    tm.tm_mon = t.month - 1;
    tm.tm_mday = t.day;
    tm.tm_hour = t.hour;
    tm.tm_min = t.minute;
    tm.tm_sec = t.second;
    char buf[128];
    // Milliseconds are not shown. strftime returns 0 when the text does not fit, which gives an
    // empty string.
    size_t n = std::strftime(buf, sizeof buf, "%x %X", &tm);
    return std::string(buf, n);
}

CriteriaResult BuildCriteria(const SearchInputs& in, const std::string& localDrives) {
    CriteriaResult r;
    SearchCriteria& c = r.criteria;
    // An unchecked field is not parsed, so bad text in it does no harm and the limit stays 0. A
    // failed parse sets the error and leaves r.ok false.
    auto size = [&](bool checked, const std::string& text, int64_t& out) {
        if (!checked) return true;
        if (ParseSize(text, out)) return true;
        r.error = Format("'%s' is not a valid integer value.", {text});
        return false;
    };
    if (!size(in.minSizeChecked, in.minSizeText, c.minSize) || !size(in.maxSizeChecked, in.maxSizeText, c.maxSize))
        return r;
    c.masks = SplitList(in.fileMask, true);
    // Repeated folders are kept, unlike masks, so a folder typed twice is walked twice.
    c.dirs = SplitList(in.localDrivesSelected ? localDrives : in.directoryText, false);
    c.stayOnFileSystem = in.localDrivesSelected;
    c.recurse = in.recurse;
    c.created = BoundsOf(in.created);
    c.accessed = BoundsOf(in.accessed);
    c.modified = BoundsOf(in.modified);
    c.anyAttributes = !in.attributesChecked;
    c.attributes = in.attributesChecked ? in.attributes : 0;
    r.ok = true;
    return r;
}

std::string RowPath(const std::string& folder, const std::string& name) {
    return platform::WithTrailingSeparator(folder) + name;
}

bool MaskMatches(const std::string& mask, const std::string& name) {
    // Plain wildcard rules would demand a dot for "*.*"; this test lets it match "README" too.
    if (mask == "*.*" || mask == "*") return true;
    // Iterative wildcard match with one backtrack point: linear enough for
    // file names and free of recursion.
    size_t m = 0, n = 0, star = std::string::npos, resume = 0;
    while (n < name.size()) {
        if (m < mask.size() && (mask[m] == '?' || Lower(mask[m]) == Lower(name[n]))) {
            ++m;
            ++n;
        } else if (m < mask.size() && mask[m] == '*') {
            star = m++;
            resume = n;
        } else if (star != std::string::npos) {
            // On a mismatch the last '*' takes one more character and matching restarts after it.
            // With "*.zip" and "a.b.zip", the first dot matches, 'b' fails against 'z', and the
            // retries reach the second dot, where ".zip" fits.
            m = star + 1;
            n = ++resume;
        } else {
            return false;
        }
    }
    while (m < mask.size() && mask[m] == '*') ++m;
    // Only trailing '*' may be left over: "a*" matches "a", but "a?" does not.
    return m == mask.size();
}

bool EntryMatches(const SearchCriteria& c, const FoundRecord& e) {
    if (e.size < c.minSize) return false;
    if (c.maxSize != 0 && e.size > c.maxSize) return false;
    // Every required bit must be present, and extra ones do no harm: with 0x03 required, 0x23
    // passes and 0x22 fails.
    if (!c.anyAttributes && (e.attributes & c.attributes) != c.attributes) return false;
    return WithinBounds(c.created, e.created) && WithinBounds(c.accessed, e.accessed) &&
           WithinBounds(c.modified, e.modified);
}

SearchEnd RunSearch(const SearchCriteria& criteria, SearchEvents& events) {
    Walker walker(criteria, events);
    for (const auto& dir : criteria.dirs) {
        std::string folder = platform::WithTrailingSeparator(dir);
        struct stat st {};
        // stat follows links, so a starting folder that is itself a link is still searched. The
        // device matters only when stayOnFileSystem is set.
        dev_t device = ::stat(folder.c_str(), &st) == 0 ? st.st_dev : 0;
        if (!walker.Walk(folder, device)) return SearchEnd::Cancelled;
    }
    // A stop that came after the last entry still counts: the window that
    // asked for it must not then report a completed search.
    return events.StopRequested() ? SearchEnd::Cancelled : SearchEnd::Finished;
}

std::string LocalDriveList(const std::vector<std::string>& roots) {
    std::string list;
    // The ';' after the last root is harmless, since SplitList drops the empty item it leaves.
    for (const auto& r : roots) list += platform::WithTrailingSeparator(r) + ";";
    return list;
}

std::vector<FilterEntry> ParseFilter(const std::string& filter) {
    std::vector<FilterEntry> out;
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= filter.size()) {
        size_t bar = filter.find('|', start);
        if (bar == std::string::npos) bar = filter.size();
        parts.push_back(filter.substr(start, bar - start));
        start = bar + 1;
    }
    // A last part without a partner is dropped: "Zip|*.zip|x" gives one entry, and an empty filter
    // gives none.
    for (size_t i = 0; i + 1 < parts.size(); i += 2) out.push_back(FilterEntry{parts[i], parts[i + 1]});
    return out;
}

std::string LocalHarddrivesItem(const std::string& localDrives) {
    return Format("Local Harddrives (%s)", {localDrives});
}

// ---- The window's logic ----

SearchSession::SearchSession(SearchUi& ui, std::string localDrives) : ui_(ui), localDrives_(std::move(localDrives)) {
    // This already calls into the window, so ui must be ready for use when the session is
    // constructed.
    ClearResults();
}

void SearchSession::ClearResults() {
    // rows_ is reset together with the window's rows and raised in Found, which keeps the two in
    // step.
    rows_ = 0;
    ui_.ClearRows();
    ui_.SetStatus(0, Format("%d file(s) found", {0}));
    ui_.SetStatus(1, "");
}

bool SearchSession::SearchNow(const SearchInputs& inputs) {
    if (searching_) return false;  // the button is disabled while searching
    // Built before anything is changed, so a bad size leaves the earlier results on show.
    CriteriaResult c = BuildCriteria(inputs, localDrives_);
    if (!c.ok) {
        ui_.ShowMessage(c.error, text::kCaptionError);
        return false;
    }
    ui_.SetSearching(true);
    ClearResults();
    // The flags must be reset before RunSearch, or a stop left from the previous search would end
    // this one at once.
    notifyCancel_ = true;
    stopRequested_ = false;
    searching_ = true;
    SearchEnd end = RunSearch(c.criteria, *this);
    ui_.SetSearching(false);
    ui_.SetStatus(1, "");
    // Cleared before the message boxes, so a Close arriving while one is open does not ask about a
    // search that has ended.
    searching_ = false;
    if (end == SearchEnd::Finished)
        ui_.ShowMessage(Format("Search is completed. %d file(s) found.", {rows_}), text::kCaptionInformation);
    else if (notifyCancel_)
        ui_.ShowMessage("Search is cancelled by the user!", text::kCaptionInformation);
    return true;
}

void SearchSession::Found(const FoundRecord& record) {
    ++rows_;
    ui_.AddRow(record);
    ui_.SetStatus(0, Format("%d file(s) found", {rows_}));
}

void SearchSession::DirChange(const std::string& folder) { ui_.SetStatus(1, folder); }

void SearchSession::StopSearch() {
    notifyCancel_ = true;
    stopRequested_ = true;
}

bool SearchSession::Close() {
    if (searching_) {
        if (!ui_.Confirm("Cancel the current search and close the search window?")) return false;
        // SearchNow is still on the call stack here and returns only after the walker sees the
        // stop, so the session and its window must stay alive until then.
        notifyCancel_ = false;  // the user knows: no cancel message
        stopRequested_ = true;
    }
    ui_.CloseWindow();
    return true;
}

void SearchSession::Ok(size_t selectedRows) {
    if (selectedRows == 0) {
        ui_.ShowMessage("Please select the file(s) to be repaired from the search results!", text::kCaptionError);
        return;
    }
    // Set before Close so that the result is already in place when CloseWindow runs.
    tag_ = 1;
    // Declining the close question leaves the window reporting no choice.
    if (!Close()) tag_ = 0;
}

}  // namespace qm::search
