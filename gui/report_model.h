// The report list's model: the rows a run kept, shown as a table with
// virtual rows. Nothing is copied or created per row; each cell is looked
// up in the report when the view asks for it.
#pragma once

#include <QAbstractTableModel>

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

    const ReportTable& Report() const { return report_; }

private:
    const ReportTable& report_;
    size_t columnCount_;  // the headings, or the longest row when it is longer
};

}  // namespace qm::gui
