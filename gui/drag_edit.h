// A one-line edit that takes a file dropped from the file manager, with a
// history of recent files: Down, or the field's history button, lists
// them; typing lists those that contain the text.
#pragma once

#include <QLineEdit>
#include <string>
#include <vector>

class QCompleter;
class QMimeData;
class QStringListModel;

namespace qm::gui {

class TDragEdit : public QLineEdit {
    Q_OBJECT
public:
    explicit TDragEdit(QWidget* parent = nullptr);

    // Whether drops of files are taken (off until switched on).
    void SetAcceptFiles(bool on);

    // The recent files, newest first.
    void SetHistory(const std::vector<std::string>& files);
    std::vector<std::string> History() const;
    // Puts an existing file first in the history; anything else is ignored.
    void Remember(const std::string& path);
    // Lists the whole history under the field.
    void ShowHistory();

    // The width the field asks for in a new window; it may be made narrower.
    void SetPreferredWidth(int pixels) { preferredWidth_ = pixels; }
    QSize sizeHint() const override;

signals:
    // The first local file of a drop, its path at most 4096 bytes long.
    void DropFile(const QString& path);

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    bool acceptFiles_ = false;
    QStringListModel* history_;
    QCompleter* completer_;
    QAction* historyButton_;
    int preferredWidth_ = 0;
};

// The first local file path among a drop's URLs; empty when there is none.
QString FirstDroppedFile(const QMimeData* data);

}  // namespace qm::gui
