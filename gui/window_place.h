// Where the windows open and how big: a stored place is used only when it
// lies on a screen that is there now, and no window opens larger than the
// screen it opens on.
#pragma once

#include <optional>
#include <string>

#include "frontend/settings.h"

class QWidget;

namespace qm::gui {

// Sizes the top-level `window` (at least its layout's minimum size) and
// places it: at `stored` when its title area lies on a present screen, else
// centred over its parent or the screen. Either way it stays within the
// available area of its screen, where the minimum size allows.
void PlaceWindow(QWidget* window, const std::optional<WindowPlace>& stored);
// Only the size of `stored`; the position is centred as above.
void PlaceWindowSize(QWidget* window, const std::optional<WindowPlace>& stored);

// The place of a window as PlaceWindow takes it back: the position of its
// frame and the size inside it (the normal ones when maximised).
WindowPlace PlaceOf(const QWidget* window);

// The options key of the program a window belongs to: set on the main
// window, found from any window opened over it.
void SetOptionsKey(QWidget* window, const std::string& key);
std::string OptionsKeyOf(const QWidget* window);

}  // namespace qm::gui
