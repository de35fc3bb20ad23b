// A one-line edit that takes a file dropped from the file manager.
#pragma once

#include <QLineEdit>

class QMimeData;

namespace qm::gui {

class TDragEdit : public QLineEdit {
    Q_OBJECT
public:
    explicit TDragEdit(QWidget* parent = nullptr);

    // Whether drops of files are taken (off until switched on).
    void SetAcceptFiles(bool on);

signals:
    // The first local file of a drop, its path at most 4096 bytes long.
    void DropFile(const QString& path);

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    bool acceptFiles_ = false;
};

// The first local file path among a drop's URLs; empty when there is none.
QString FirstDroppedFile(const QMimeData* data);

}  // namespace qm::gui
