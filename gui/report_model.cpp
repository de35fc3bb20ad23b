#include "gui/report_model.h"

#include <climits>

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
    return parent.isValid() ? 0 : Clamped(report_.rows.size());
}

int ReportModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : Clamped(columnCount_); }

QVariant ReportModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || (role != Qt::DisplayRole && role != Qt::ToolTipRole)) return {};
    const auto row = static_cast<size_t>(index.row());
    const auto column = static_cast<size_t>(index.column());
    if (row >= report_.rows.size()) return {};
    const std::vector<std::string>& cells = report_.rows[row].cells;
    // A short row's missing cells show as empty text.
    return column < cells.size() ? ToQ(cells[column]) : QString();
}

QVariant ReportModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0) return {};
    const auto column = static_cast<size_t>(section);
    return column < report_.headings.size() ? ToQ(report_.headings[column]) : QString();
}

Qt::ItemFlags ReportModel::flags(const QModelIndex& index) const {
    return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren : Qt::NoItemFlags;
}

}  // namespace qm::gui
