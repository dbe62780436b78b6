#pragma once
// Desktop facilities the windows rely on: the work area and the foreground.

#include <QRect>
#include <QUrl>

class QWidget;

namespace ombrix::platform {

// The available area of the screen the widget is on (without panels and docks).
QRect WorkArea(const QWidget* widget);

// Brings a window to the front and gives it the focus, as far as the desktop
// allows (Wayland may only mark it as wanting attention). True when it is
// the active window afterwards.
bool ForceForeground(QWidget* window);

// The user manual: help/index.html of the data folder when it is there,
// otherwise webManual. OpenHelp is false when the desktop could not open it.
QUrl HelpUrl(const QUrl& webManual, const QString& dataFolder);
bool OpenHelp(const QUrl& webManual);

} // namespace ombrix::platform
