/*
 * Serves a report table to a Qt view and sorts it by reordering row numbers, leaving the report's
 * own rows in place. sort() stores in order_ the report row for each shown row, and data() goes
 * through ReportRow() to find the cells behind a shown row. CellNumber() decides both alignment
 * and sorting, so a cell set to the right is also one that sorts by value.
 */
#include "gui/report_model.h"

#include <QCollator>
#include <algorithm>
#include <climits>
#include <numeric>

#include "frontend/report_table.h"
#include "gui/qt_text.h"

namespace qm::gui {

namespace {
// Qt's views count rows in int; a list beyond that shows its first rows.
int Clamped(size_t count) { return count > INT_MAX ? INT_MAX : static_cast<int>(count); }
}  // namespace

ReportModel::ReportModel(const ReportTable& report, QObject* parent)
    : QAbstractTableModel(parent), report_(report), columnCount_(ReportColumnCount(report)) {}

int ReportModel::rowCount(const QModelIndex& parent) const {
    // A valid parent is a cell, and cells of a table have no child rows, so the count is given for
    // the root only.
    return parent.isValid() ? 0 : Clamped(report_.rows.size());
}

int ReportModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : Clamped(columnCount_); }

QVariant ReportModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid()) return {};
    if (role == Qt::TextAlignmentRole) {
        // Calls itself once with the display role, so the alignment is judged by the very text the
        // cell shows.
        const QVariant text = data(index, Qt::DisplayRole);
        if (CellNumber(text.toString())) return QVariant::fromValue(Qt::Alignment(Qt::AlignRight | Qt::AlignVCenter));
        return {};
    }
    if (role != Qt::DisplayRole && role != Qt::ToolTipRole) return {};
    if (static_cast<size_t>(index.row()) >= report_.rows.size()) return {};
    const size_t row = ReportRow(index.row());
    const auto column = static_cast<size_t>(index.column());
    const std::vector<std::string>& cells = report_.rows[row].cells;
    // A short row's missing cells show as empty text.
    return column < cells.size() ? ToQ(cells[column]) : QString();
}

QVariant ReportModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || section < 0) return {};
    // A column of numbers (as its first row shows) has its heading above
    // their right ends.
    if (role == Qt::TextAlignmentRole) {
        // The row count is checked first, as an empty report has no cell to judge by. The row read
        // is the one shown on top, so in a column mixing numbers and text the heading's alignment
        // can change with a sort.
        if (rowCount() > 0 && section < columnCount() && CellNumber(index(0, section).data().toString()))
            return QVariant::fromValue(Qt::Alignment(Qt::AlignRight | Qt::AlignVCenter));
        return {};
    }
    if (role != Qt::DisplayRole) return {};
    const auto column = static_cast<size_t>(section);
    return column < report_.headings.size() ? ToQ(report_.headings[column]) : QString();
}

// "1,234,567" gives 1234567 and "1.234" gives 1234, while "12,34" and "1.5" are text because their
// last group is not three digits long.
std::optional<long long> CellNumber(const QString& cell) {
    // Digits, or groups of three after a first of one to three, apart by
    // one and the same separator.
    const QString text = cell.trimmed();
    qsizetype i = text.startsWith('-') ? 1 : 0;
    if (i >= text.size()) return std::nullopt;
    QChar separator;
    long long value = 0;
    int group = 0;  // digits in the current group
    bool grouped = false;
    for (; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c >= '0' && c <= '9') {
            // Keeps value * 10 + 9 within range before the next digit is added, whatever that
            // digit is; the few values right below LLONG_MAX are therefore treated as text too.
            if (value > (LLONG_MAX - 9) / 10) return std::nullopt;
            value = value * 10 + (c.unicode() - '0');
            ++group;
            if (grouped && group > 3) return std::nullopt;
            continue;
        }
        const bool isSeparator =
            c == ',' || c == '.' || c == ' ' || c == '\'' || c == QChar(0x00A0) || c == QChar(0x202F);
        // A separator needs digits before it: one to three in the first group, exactly three in
        // later ones.
        if (!isSeparator || group == 0 || (grouped ? group != 3 : group > 3)) return std::nullopt;
        if (grouped && c != separator) return std::nullopt;
        separator = c;
        grouped = true;
        group = 0;
    }
    if (group == 0 || (grouped && group != 3)) return std::nullopt;
    return text.startsWith('-') ? -value : value;
}

void ReportModel::sort(int column, Qt::SortOrder order) {
    // A column out of range, such as the -1 Qt passes for no sorting, leaves the present order as
    // it is.
    if (column < 0 || static_cast<size_t>(column) >= columnCount_) return;
    const auto col = static_cast<size_t>(column);
    const size_t count = static_cast<size_t>(rowCount());
    // Each cell is read once; the comparisons use what was read.
    struct Key {
        std::optional<long long> number;
        QString text;
    };
    std::vector<Key> keys(count);
    for (size_t r = 0; r < count; ++r) {
        const std::vector<std::string>& cells = report_.rows[r].cells;
        keys[r].text = col < cells.size() ? ToQ(cells[col]) : QString();
        keys[r].number = CellNumber(keys[r].text);
    }
    QCollator collator;
    auto less = [&](size_t a, size_t b) {
        const Key& x = keys[a];
        const Key& y = keys[b];
        if (x.number && y.number) return *x.number < *y.number;
        // Numbers come before text in ascending order. Keeping the two kinds apart gives the
        // consistent ordering std::stable_sort needs.
        if (x.number || y.number) return x.number.has_value();
        return collator.compare(x.text, y.text) < 0;
    };

    // Emitted before the persistent indexes are read, since views may create more of them in
    // answer to this signal.
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    const QModelIndexList before = persistentIndexList();
    std::vector<size_t> held;  // the report rows of the indexes the view holds
    held.reserve(static_cast<size_t>(before.size()));
    // Must be done before order_ changes, while shown rows still translate by the old order.
    for (const QModelIndex& index : before) held.push_back(ReportRow(index.row()));

    std::vector<size_t> sorted(count);
    // Starts from the report's order, not the one shown, so rows with equal keys fall back to
    // report order whatever was sorted before.
    std::iota(sorted.begin(), sorted.end(), size_t{0});
    // Descending swaps the arguments instead of reversing the result, which keeps equal rows in
    // report order there too.
    if (order == Qt::AscendingOrder)
        std::stable_sort(sorted.begin(), sorted.end(), less);
    else
        std::stable_sort(sorted.begin(), sorted.end(), [&](size_t a, size_t b) { return less(b, a); });
    order_ = std::move(sorted);

    // The inverse of order_: with order_ {2, 0, 1}, shownAt is {1, 2, 0}, so a selected cell of
    // report row 2 moves to shown row 0.
    std::vector<int> shownAt(count);
    for (size_t i = 0; i < count; ++i) shownAt[order_[i]] = static_cast<int>(i);
    QModelIndexList after;
    after.reserve(before.size());
    for (qsizetype i = 0; i < before.size(); ++i)
        after << index(shownAt[held[static_cast<size_t>(i)]], before[i].column());
    // Done before layoutChanged, so that selection and current cell already point at their new
    // rows when the view reacts.
    changePersistentIndexList(before, after);
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

Qt::ItemFlags ReportModel::flags(const QModelIndex& index) const {
    return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren : Qt::NoItemFlags;
}

}  // namespace qm::gui
