// The report list's model: the flat report cells shown as a table with
// virtual rows. Nothing is copied or created per row; each cell is looked
// up in the list when the view asks for it.
#pragma once

#include <QAbstractTableModel>
#include <string>
#include <vector>

#include "frontend/report_table.h"

namespace qm::gui {

class ReportModel : public QAbstractTableModel {
    Q_OBJECT
public:
    // The cells must outlive the model.
    ReportModel(const ProgramProfile& program, const std::vector<std::string>& cells, int columns,
                QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    const ReportView& View() const { return view_; }

private:
    ReportView view_;
};

}  // namespace qm::gui
