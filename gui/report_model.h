// The report list's model: the rows a run kept, shown as a table with
// virtual rows. Nothing is copied or created per row; each cell is looked
// up in the report when the view asks for it.
#pragma once

#include <QAbstractTableModel>
#include <optional>
#include <vector>

#include "frontend/repair_contract.h"

namespace qm::gui {

class ReportModel : public QAbstractTableModel {
    Q_OBJECT
public:
    // The report must outlive the model.
    explicit ReportModel(const ReportTable& report, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    // A click on a column's heading: numbers by value and before texts,
    // texts in the user's collation; equal cells keep the report's order.
    // Only a vector of row numbers is kept for the order.
    void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;

    const ReportTable& Report() const { return report_; }

private:
    size_t ReportRow(int row) const {
        return order_.empty() ? static_cast<size_t>(row) : order_[static_cast<size_t>(row)];
    }

    const ReportTable& report_;
    std::vector<size_t> order_;  // the report row of each shown row; empty: the report's order
    size_t columnCount_;         // the headings, or the longest row when it is longer
};

// The value of a cell that shows a whole number ("1234", "-7", "1,234,567"
// with any usual thousands separator); none for any other text.
std::optional<long long> CellNumber(const QString& cell);

}  // namespace qm::gui
