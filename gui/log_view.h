// The log box of a run: a read-only list of lines that grows at the end.
// It keeps the lines as the engines wrote them and lays out only the lines
// in sight, so that a run of a hundred thousand lines costs the window no
// more than storing them. Whole lines are selected with the mouse or
// Select All, and copied with the desktop's copy key or the context menu.
#pragma once

#include <QAbstractScrollArea>
#include <string>
#include <vector>

namespace qm::gui {

class TLogView : public QAbstractScrollArea {
    Q_OBJECT
public:
    explicit TLogView(QWidget* parent = nullptr);

    // Stores a line; it comes into sight at the next Reveal.
    void Append(const std::string& line);
    // Takes the lines stored since the last call into the scroll range and
    // keeps the view at the end when it was there.
    void Reveal();
    void Clear();

    const std::vector<std::string>& Lines() const { return lines_; }
    // Every line, joined by line feeds.
    QString PlainText() const;
    // The selected lines joined by line feeds; empty without a selection.
    QString SelectedText() const;
    void SelectAll();
    void Copy() const;

    // The lines the view asks room for in a new window; it may be made lower.
    void SetPreferredLines(int lines) { preferredLines_ = lines; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    int preferredLines_ = 0;
    QString Joined(size_t first, size_t end) const;  // lines [first, end) joined by line feeds
    int LineHeight() const;
    int VisibleLines() const;
    int RowAt(int y) const;  // the line under viewport position y, clamped to the lines shown
    void UpdateRanges();
    void Widen(int width);  // the horizontal range covers a line this wide
    bool HasSelection() const { return anchor_ >= 0; }
    void SelectTo(int row, bool extend);

    std::vector<std::string> lines_;
    size_t shown_ = 0;      // lines within the scroll range
    size_t longest_ = 0;    // index of the longest line in bytes among those shown
    int contentWidth_ = 0;  // widest line measured, in pixels
    int anchor_ = -1;       // where the selection started; -1 when nothing is selected
    int cursor_ = -1;       // where it ends
};

}  // namespace qm::gui
