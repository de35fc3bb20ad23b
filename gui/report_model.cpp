/*
 * Answers a Qt view's questions about the report by passing them on to a ReportView over the flat
 * cells, with sizes clamped to int and no children below a cell.
 */
#include "gui/report_model.h"

#include <climits>

#include "gui/qt_text.h"

namespace qm::gui {

namespace {
// Qt's views count rows in int; a list beyond that shows its first rows.
int Clamped(size_t count) { return count > INT_MAX ? INT_MAX : static_cast<int>(count); }
}  // namespace

ReportModel::ReportModel(const ProgramProfile& program, const std::vector<std::string>& cells, int columns,
                         QObject* parent)
    : QAbstractTableModel(parent), view_(program, cells, columns) {}

int ReportModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : Clamped(view_.RowCount()); }

int ReportModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : Clamped(view_.ColumnCount());
}

QVariant ReportModel::data(const QModelIndex& index, int role) const {
    // The tooltip repeats the cell's text, so a text cut short by a narrow column can still be
    // read.
    if (!index.isValid() || (role != Qt::DisplayRole && role != Qt::ToolTipRole)) return {};
    return ToQ(view_.Cell(static_cast<size_t>(index.row()), static_cast<size_t>(index.column())));
}

QVariant ReportModel::headerData(int section, Qt::Orientation orientation, int role) const {
    // A negative section must be refused before the cast, which would turn -1 into a huge index.
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0) return {};
    return ToQ(view_.Heading(static_cast<size_t>(section)));
}

Qt::ItemFlags ReportModel::flags(const QModelIndex& index) const {
    return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren : Qt::NoItemFlags;
}

}  // namespace qm::gui
