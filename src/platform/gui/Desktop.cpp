#include "platform/gui/Desktop.h"

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

namespace ombrix::platform {

QRect WorkArea(const QWidget* widget)
{
    QScreen* screen = widget ? widget->screen() : nullptr;
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect(0, 0, 1024, 768);
}

bool ForceForeground(QWidget* window)
{
    if (!window)
        return false;
    if (window->isActiveWindow())
        return true;
    if (window->isMinimized())
        window->showNormal();
    else if (!window->isVisible())
        window->show();
    window->raise();
    window->activateWindow();
    if (!window->isActiveWindow())
        QApplication::alert(window);
    return window->isActiveWindow();
}

} // namespace ombrix::platform
