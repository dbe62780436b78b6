#pragma once
// Desktop facilities the windows rely on: the work area and the foreground.

#include <QRect>

class QWidget;

namespace ombrix::platform {

// The available area of the screen the widget is on (without panels and docks).
QRect WorkArea(const QWidget* widget);

// Brings a window to the front and gives it the focus, as far as the desktop
// allows (Wayland may only mark it as wanting attention). True when it is
// the active window afterwards.
bool ForceForeground(QWidget* window);

} // namespace ombrix::platform
