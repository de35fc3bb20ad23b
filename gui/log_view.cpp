/*
 * Shows a growing list of text lines and lets whole rows be selected and copied. Lines are stored
 * first and come into the scroll range only at Reveal, so the painting, hit testing and selecting
 * code works on the first shown_ lines, not on all that are stored. The vertical scroll bar counts
 * lines, the horizontal one pixels. Painting lays out just the rows in the exposed area and feeds
 * their measured width back into the horizontal range. A selection is a pair of row indexes, in
 * either order.
 */
#include "gui/log_view.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <algorithm>

#include "gui/qt_text.h"

namespace qm::gui {

namespace {

// Room left of the text, as a text box leaves it.
constexpr int kMargin = 4;

}  // namespace

TLogView::TLogView(QWidget* parent) : QAbstractScrollArea(parent) {
    setFocusPolicy(Qt::StrongFocus);
    viewport()->setBackgroundRole(QPalette::Base);
    viewport()->setAutoFillBackground(true);
    viewport()->setCursor(Qt::IBeamCursor);
    verticalScrollBar()->setSingleStep(1);
    UpdateRanges();
}

QSize TLogView::sizeHint() const {
    QSize size = QAbstractScrollArea::sizeHint();
    size.setHeight(std::max(size.height(), preferredLines_ * fontMetrics().lineSpacing() + 2 * frameWidth()));
    return size;
}

void TLogView::Append(const std::string& line) { lines_.push_back(line); }

void TLogView::Reveal() {
    if (shown_ == lines_.size()) return;
    QScrollBar* bar = verticalScrollBar();
    // Read before the ranges change: once the maximum has grown, a view that stood at the end
    // would no longer look so. When all lines fit, value and maximum are both 0, which counts as
    // the end.
    const bool atEnd = bar->value() >= bar->maximum();
    // The longest line in bytes stands for the widest: measuring every line
    // would lay them all out. Lines that come into sight widen the range
    // when they turn out wider.
    size_t bytes = shown_ > 0 ? lines_[longest_].size() : 0;
    // With nothing shown before, longest_ has not been measured yet, so the first Reveal measures
    // even if no line has any bytes.
    bool longer = shown_ == 0;
    for (size_t i = shown_; i < lines_.size(); ++i) {
        if (lines_[i].size() <= bytes) continue;
        bytes = lines_[i].size();
        longest_ = i;
        longer = true;
    }
    shown_ = lines_.size();
    if (longer) Widen(fontMetrics().horizontalAdvance(ToQ(lines_[longest_])));
    // Needed even after Widen, which returns early when the width did not grow; the vertical range
    // depends on shown_.
    UpdateRanges();
    if (atEnd) bar->setValue(bar->maximum());
    viewport()->update();
}

void TLogView::Clear() {
    lines_.clear();
    shown_ = 0;
    longest_ = 0;
    contentWidth_ = 0;
    anchor_ = cursor_ = -1;
    UpdateRanges();
    viewport()->update();
}

// Needs first <= end, as the unsigned difference would wrap. No line feed follows the last line.
QString TLogView::Joined(size_t first, size_t end) const {
    QStringList chosen;
    chosen.reserve(static_cast<qsizetype>(end - first));
    for (size_t row = first; row < end; ++row) chosen << ToQ(lines_[row]);
    return chosen.join('\n');
}

QString TLogView::PlainText() const { return Joined(0, lines_.size()); }

QString TLogView::SelectedText() const {
    if (!HasSelection()) return {};
    // Joined leaves its end out, hence the + 1: anchor 5 and cursor 2 give [2, 6), rows 2 to 5.
    return Joined(static_cast<size_t>(std::min(anchor_, cursor_)), static_cast<size_t>(std::max(anchor_, cursor_)) + 1);
}

// Takes in the lines shown now; those revealed later stay outside the selection.
void TLogView::SelectAll() {
    if (shown_ == 0) return;
    anchor_ = 0;
    cursor_ = static_cast<int>(shown_) - 1;
    viewport()->update();
}

void TLogView::Copy() const {
    if (HasSelection()) QApplication::clipboard()->setText(SelectedText());
}

// At least 1, because other methods divide by it.
int TLogView::LineHeight() const { return std::max(1, fontMetrics().lineSpacing()); }

int TLogView::VisibleLines() const { return std::max(1, viewport()->height() / LineHeight()); }

int TLogView::RowAt(int y) const {
    if (shown_ == 0) return -1;
    // A negative y is taken apart because integer division would round -1 / 20 to 0, the top row;
    // this way it means the row above.
    const int row = verticalScrollBar()->value() + (y < 0 ? -1 : y / LineHeight());
    return std::clamp(row, 0, static_cast<int>(shown_) - 1);
}

void TLogView::UpdateRanges() {
    QScrollBar* v = verticalScrollBar();
    const int page = VisibleLines();
    v->setPageStep(page);
    // The top line at the far end leaves one full page: 100 lines with 20 to a page give a maximum
    // of 80, showing rows 80 to 99.
    v->setRange(0, std::max(0, static_cast<int>(shown_) - page));
    QScrollBar* h = horizontalScrollBar();
    const int width = viewport()->width();
    h->setPageStep(width);
    h->setSingleStep(std::max(1, fontMetrics().averageCharWidth() * 2));
    h->setRange(0, std::max(0, contentWidth_ + 2 * kMargin - width));
}

// Grows only, so repainting rows already measured changes nothing.
void TLogView::Widen(int width) {
    if (width <= contentWidth_) return;
    contentWidth_ = width;
    UpdateRanges();
}

void TLogView::SelectTo(int row, bool extend) {
    if (row < 0) return;
    // A plain click starts anew; extending keeps the anchor, so a click on row 3 and a Shift+click
    // on row 7 select 3 to 7.
    if (!extend || anchor_ < 0) anchor_ = row;
    cursor_ = row;
    viewport()->update();
}

void TLogView::paintEvent(QPaintEvent* event) {
    QPainter painter(viewport());
    const QFontMetrics metrics = fontMetrics();
    const int height = LineHeight();
    const int first = verticalScrollBar()->value();
    const int x = kMargin - horizontalScrollBar()->value();
    const QRect area = event->rect();
    const int top = first + area.top() / height;
    // With no lines shown this is -1 and the loop does not run.
    const int bottom = std::min(static_cast<int>(shown_) - 1, first + area.bottom() / height);
    const int low = std::min(anchor_, cursor_);
    const int high = std::max(anchor_, cursor_);
    const QPalette::ColorGroup group = hasFocus() ? QPalette::Active : QPalette::Inactive;
    int widest = 0;
    for (int row = top; row <= bottom; ++row) {
        const QRect band(0, (row - first) * height, viewport()->width(), height);
        const QString text = ToQ(lines_[static_cast<size_t>(row)]);
        const bool selected = HasSelection() && row >= low && row <= high;
        if (selected) painter.fillRect(band, palette().brush(group, QPalette::Highlight));
        painter.setPen(palette().color(group, selected ? QPalette::HighlightedText : QPalette::Text));
        painter.drawText(x, band.top() + metrics.leading() / 2 + metrics.ascent(), text);
        widest = std::max(widest, metrics.horizontalAdvance(text));
    }
    // Ended before Widen, whose new range can bring up a scroll bar and so resize the viewport.
    painter.end();
    Widen(widest);
}

void TLogView::resizeEvent(QResizeEvent* event) {
    QScrollBar* bar = verticalScrollBar();
    // Taken before the page size changes: with 100 lines, shrinking from 20 to 10 a page moves the
    // maximum from 80 to 90, and the view must follow to keep the last line in sight.
    const bool atEnd = bar->value() >= bar->maximum();
    QAbstractScrollArea::resizeEvent(event);
    UpdateRanges();
    if (atEnd) bar->setValue(bar->maximum());
}

void TLogView::keyPressEvent(QKeyEvent* event) {
    QScrollBar* bar = verticalScrollBar();
    if (event->matches(QKeySequence::Copy)) {
        Copy();
    } else if (event->matches(QKeySequence::SelectAll)) {
        SelectAll();
    } else if (event->matches(QKeySequence::MoveToStartOfDocument) || event->key() == Qt::Key_Home) {
        bar->setValue(bar->minimum());
    } else if (event->matches(QKeySequence::MoveToEndOfDocument) || event->key() == Qt::Key_End) {
        bar->setValue(bar->maximum());
    } else {
        QAbstractScrollArea::keyPressEvent(event);
        return;
    }
    event->accept();
}

void TLogView::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        QAbstractScrollArea::mousePressEvent(event);
        return;
    }
    SelectTo(RowAt(event->position().toPoint().y()), event->modifiers().testFlag(Qt::ShiftModifier));
    event->accept();
}

void TLogView::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton)
        event->accept();
    else
        QAbstractScrollArea::mouseReleaseEvent(event);
}

void TLogView::mouseMoveEvent(QMouseEvent* event) {
    if (!event->buttons().testFlag(Qt::LeftButton) || !HasSelection()) {
        QAbstractScrollArea::mouseMoveEvent(event);
        return;
    }
    event->accept();
    // Dragging past an edge scrolls a line at a time.
    const int y = event->position().toPoint().y();
    QScrollBar* bar = verticalScrollBar();
    if (y < 0) bar->setValue(bar->value() - 1);
    if (y >= viewport()->height()) bar->setValue(bar->value() + 1);
    // The clamp lets a pointer far above reach just one row past the top, and one far below the
    // bottom row.
    SelectTo(RowAt(std::clamp(y, -1, viewport()->height() - 1)), true);
}

void TLogView::contextMenuEvent(QContextMenuEvent* event) {
    QMenu menu(this);
    QAction* copy = menu.addAction("&Copy", this, &TLogView::Copy);
    copy->setShortcut(QKeySequence::Copy);
    copy->setEnabled(HasSelection());
    QAction* all = menu.addAction("Select &All", this, &TLogView::SelectAll);
    all->setShortcut(QKeySequence::SelectAll);
    all->setEnabled(shown_ > 0);
    menu.exec(event->globalPos());
}

void TLogView::changeEvent(QEvent* event) {
    QAbstractScrollArea::changeEvent(event);
    if (event->type() != QEvent::FontChange) return;
    // Reset first, since Widen would otherwise keep the old width under a smaller font. The other
    // lines are measured again as they are painted.
    contentWidth_ = 0;
    if (shown_ > 0) Widen(fontMetrics().horizontalAdvance(ToQ(lines_[longest_])));
    UpdateRanges();
}

}  // namespace qm::gui
