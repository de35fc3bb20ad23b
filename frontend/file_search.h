// The file search of the repair programs without its window: the criteria
// built from the window's inputs, the directory walker and its matching
// rules, the result records, and the Search Now / Stop / close / OK / Cancel
// decisions as a small state machine behind SearchUi.
//
// Attributes on this platform: ReadOnly when the owner may not write the
// entry, Hidden when its name begins with ".", Archive on every regular
// file, System on none (so asking for System matches nothing). "Created" is
// the birth time where the file system records one, else the time of the
// last status change. Masks use "*" and "?" and ignore letter case, as a
// search for "*.zip" is expected to find "BACKUP.ZIP"; "*.*" matches every
// name. Symbolic links to folders are not followed, so a link loop cannot
// trap the walk. When the local drive list is searched, each drive is
// walked without entering other mounts below it (those that are fixed disks
// are drives of their own), so no file is found twice and kernel and
// network mounts are not walked.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qm::search {

// A wall-clock instant in local time, as the date and time pickers hold it.
struct LocalDateTime {
    int year = 1899;
    int month = 12;
    int day = 30;
    int hour = 0;
    int minute = 0;
    int second = 0;
    int millisecond = 0;

    // Milliseconds since 30 December 1899 00:00; a bound counts only when
    // this is greater than 0.
    int64_t Key() const;
    auto operator<=>(const LocalDateTime& o) const { return Key() <=> o.Key(); }
    bool operator==(const LocalDateTime& o) const { return Key() == o.Key(); }
};

// The day of `date` with the time of day of `time`.
LocalDateTime Combine(const LocalDateTime& date, const LocalDateTime& time);
// A file time (seconds and nanoseconds since the epoch) in local time.
LocalDateTime ToLocal(int64_t seconds, long nanoseconds);
// Short date and long time of the current locale ("%x %X").
std::string FormatLocalDateTime(const LocalDateTime& t);

// Where all twelve pickers start: the date pickers at 10:20:43, the time
// pickers at 10:21:03, so an untouched range is exactly 11 Sep 1998 10:21:03.
inline constexpr LocalDateTime kPickerDateStart{1998, 9, 11, 10, 20, 43, 0};
inline constexpr LocalDateTime kPickerTimeStart{1998, 9, 11, 10, 21, 3, 0};

enum Attribute : unsigned { kReadOnly = 0x01, kHidden = 0x02, kSystem = 0x04, kArchive = 0x20 };

// One date group of the window: its check box and its four pickers.
struct DateGroup {
    bool checked = false;
    LocalDateTime fromDate = kPickerDateStart, fromTime = kPickerTimeStart;
    LocalDateTime toDate = kPickerDateStart, toTime = kPickerTimeStart;
};

// What the window's controls hold when Search Now is clicked.
struct SearchInputs {
    std::string fileMask;             // mask of the chosen file-type entry
    bool localDrivesSelected = true;  // first "Look in" item selected
    std::string directoryText;        // otherwise the typed folders
    bool recurse = true;              // "Search &Subfolders"
    bool minSizeChecked = false;
    std::string minSizeText = "0";
    bool maxSizeChecked = false;
    std::string maxSizeText = "0";
    DateGroup created, accessed, modified;
    bool attributesChecked = false;
    unsigned attributes = 0;  // checked items of the attribute list
};

struct TimeBounds {
    std::optional<LocalDateTime> after;   // not earlier than this
    std::optional<LocalDateTime> before;  // not later than this
};

struct SearchCriteria {
    std::vector<std::string> masks;  // trimmed, duplicates dropped
    std::vector<std::string> dirs;   // trimmed, empty ones skipped
    bool recurse = true;
    int64_t minSize = 0;
    int64_t maxSize = 0;  // 0: no upper limit
    TimeBounds created, accessed, modified;
    bool anyAttributes = true;      // no attribute test at all
    unsigned attributes = 0;        // every one of these is required
    bool stayOnFileSystem = false;  // do not walk into other mounts
};

struct CriteriaResult {
    bool ok = false;
    SearchCriteria criteria;
    std::string error;  // "'%s' is not a valid integer value." when not ok
};

// Builds the criteria; an enabled size field that does not hold a 32-bit
// signed decimal number gives the conversion error instead.
CriteriaResult BuildCriteria(const SearchInputs& inputs, const std::string& localDrives);

// One reported entry.
struct FoundRecord {
    std::string folder;  // with a trailing '/'
    std::string name;
    int64_t size = 0;  // 0 for folders
    unsigned attributes = 0;
    bool isFolder = false;
    LocalDateTime created, accessed, modified;
};

// The path of a result row: its folder, with a trailing '/' ensured, and name.
std::string RowPath(const std::string& folder, const std::string& name);

bool MaskMatches(const std::string& mask, const std::string& name);
// Size, attribute and date rules (the mask is tested by the walker).
bool EntryMatches(const SearchCriteria& criteria, const FoundRecord& entry);

// What the walker reports and asks while it runs.
class SearchEvents {
public:
    virtual ~SearchEvents() = default;
    virtual void Found(const FoundRecord& record) = 0;
    virtual void DirChange(const std::string& folder) = 0;
    virtual void ProcessMessages() = 0;  // at each folder
    virtual bool StopRequested() = 0;    // before each entry
};

enum class SearchEnd { Finished, Cancelled };

// Walks the folders of the criteria in order, depth first. A stop request
// seen at any point, also after the last entry, ends it as Cancelled.
SearchEnd RunSearch(const SearchCriteria& criteria, SearchEvents& events);

// "/;/home/;" from the fixed disks' mount points.
std::string LocalDriveList(const std::vector<std::string>& roots);

struct FilterEntry {
    std::string description;
    std::string mask;
};
// "desc|mask|desc|mask" as pairs.
std::vector<FilterEntry> ParseFilter(const std::string& filter);

// The first "Look in" item.
std::string LocalHarddrivesItem(const std::string& localDrives);

// What the search window's logic needs of the window.
class SearchUi {
public:
    virtual ~SearchUi() = default;
    // Search Now disabled / Stop Search enabled / animation on while true.
    virtual void SetSearching(bool searching) = 0;
    virtual void ClearRows() = 0;
    virtual void AddRow(const FoundRecord& record) = 0;
    // Panel 0: "%d file(s) found"; panel 1: the folder being searched.
    virtual void SetStatus(int panel, const std::string& text) = 0;
    // A message box with OK; caption "Information" or "Error".
    virtual void ShowMessage(const std::string& text, const std::string& caption) = 0;
    // "Confirm" question with Yes and No; true for Yes.
    virtual bool Confirm(const std::string& question) = 0;
    virtual void ProcessMessages() = 0;
    // Hides the window; a modal show returns once Search Now has returned.
    virtual void CloseWindow() = 0;
};

// The search window's state and decisions.
class SearchSession : private SearchEvents {
public:
    SearchSession(SearchUi& ui, std::string localDrives);

    // Search Now; false when the criteria could not be built (the error
    // was shown, nothing else changed).
    bool SearchNow(const SearchInputs& inputs);
    void StopSearch();
    // The close message (close box, and through Cancel and OK); true when
    // the window closes.
    bool Close();
    // OK with this many selected rows.
    void Ok(size_t selectedRows);
    void Cancel() {
        tag_ = 0;
        Close();
    }

    // The window's result: callers set 0 before showing; 1 = OK with a selection.
    int Tag() const { return tag_; }
    void SetTag(int tag) { tag_ = tag; }
    bool Searching() const { return searching_; }
    int RowCount() const { return rows_; }
    const std::string& LocalDrives() const { return localDrives_; }

private:
    void Found(const FoundRecord& record) override;
    void DirChange(const std::string& folder) override;
    void ProcessMessages() override { ui_.ProcessMessages(); }
    bool StopRequested() override { return stopRequested_; }
    void ClearResults();

    SearchUi& ui_;
    std::string localDrives_;     // the local drive list, "/;/home/;"
    bool searching_ = false;      // a search is running
    bool notifyCancel_ = true;    // a stopped search says so
    bool stopRequested_ = false;  // read by the walker before each entry
    int tag_ = 0;
    int rows_ = 0;
};

}  // namespace qm::search
