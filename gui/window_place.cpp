#include "gui/window_place.h"

#include <QGuiApplication>
#include <QMargins>
#include <QScreen>
#include <QStyle>
#include <QVariant>
#include <QWidget>
#include <algorithm>

#include "gui/qt_text.h"

namespace qm::gui {

namespace {

constexpr const char* kOptionsKeyProperty = "qmOptionsKey";

// The screen whose available area holds the point a user grabs to move a
// window (near the left end of its title), or none.
QScreen* ScreenHolding(const QRect& frame) {
    const QPoint grip(frame.left() + std::min(frame.width() / 2, 40), frame.top() + 8);
    for (QScreen* screen : QGuiApplication::screens())
        if (screen->availableGeometry().contains(grip)) return screen;
    return nullptr;
}

// What the window manager's frame adds around the window: measured once the
// window has a frame, estimated before (a title bar and a thin border).
QMargins FrameAllowance(const QWidget* window) {
    const QRect frame = window->frameGeometry();
    const QRect inner = window->geometry();
    if (frame != inner)
        return {inner.left() - frame.left(), inner.top() - frame.top(), frame.right() - inner.right(),
                frame.bottom() - inner.bottom()};
    const int border = std::max(2, window->style()->pixelMetric(QStyle::PM_DefaultFrameWidth));
    return {border, border + window->style()->pixelMetric(QStyle::PM_TitleBarHeight), border, border};
}

void Place(QWidget* window, const std::optional<WindowPlace>& stored, bool keepPosition) {
    QScreen* screen = nullptr;
    QRect frame;  // the stored outer position and the inner size
    if (stored) {
        frame = QRect(stored->left, stored->top, stored->width, stored->height);
        screen = ScreenHolding(frame);
    }
    const bool onScreen = screen != nullptr && keepPosition;
    if (screen == nullptr) {
        const QWidget* parent = window->parentWidget();
        screen = parent != nullptr ? parent->screen() : window->screen();
    }
    if (screen == nullptr) screen = QGuiApplication::primaryScreen();
    if (screen == nullptr) return;
    const QMargins margins = FrameAllowance(window);
    const QRect area = screen->availableGeometry();
    const QSize room = area.size().shrunkBy(margins);
    // Smaller than its layout allows it cannot be; a screen smaller still
    // gets the window at its minimum size.
    const QSize size = (stored ? frame.size() : window->sizeHint()).boundedTo(room).expandedTo(window->minimumSize());
    window->resize(size);
    const QSize outer = size.grownBy(margins);
    QPoint at;
    if (onScreen) {
        at = frame.topLeft();
    } else {
        const QWidget* parent = window->parentWidget();
        const QPoint centre = parent != nullptr ? parent->window()->frameGeometry().center() : area.center();
        at = centre - QPoint(outer.width() / 2, outer.height() / 2);
    }
    // Kept inside the screen's available area, top-left first, so that a
    // title bar is never out of reach.
    at.setX(std::max(area.left(), std::min(at.x(), area.right() + 1 - outer.width())));
    at.setY(std::max(area.top(), std::min(at.y(), area.bottom() + 1 - outer.height())));
    window->move(at);
}

}  // namespace

void PlaceWindow(QWidget* window, const std::optional<WindowPlace>& stored) { Place(window, stored, true); }

void PlaceWindowSize(QWidget* window, const std::optional<WindowPlace>& stored) { Place(window, stored, false); }

WindowPlace PlaceOf(const QWidget* window) {
    // The outer position (as move() takes it) and the inner size (as
    // resize() does), so that a window comes back where it was.
    QPoint at = window->pos();
    QSize size = window->size();
    if (window->isMaximized() || window->isFullScreen()) {
        const QRect normal = window->normalGeometry();
        at = normal.topLeft() - (window->geometry().topLeft() - window->pos());
        size = normal.size();
    }
    return {at.x(), at.y(), size.width(), size.height()};
}

void SetOptionsKey(QWidget* window, const std::string& key) { window->setProperty(kOptionsKeyProperty, ToQ(key)); }

std::string OptionsKeyOf(const QWidget* window) {
    for (const QWidget* w = window; w != nullptr; w = w->parentWidget()) {
        const QVariant key = w->property(kOptionsKeyProperty);
        if (key.isValid()) return FromQ(key.toString());
    }
    return {};
}

}  // namespace qm::gui
