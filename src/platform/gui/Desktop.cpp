/*
 * Small helpers over Qt's screen, window and desktop-services APIs. Each stands alone except
 * OpenHelp, which gets its URL from HelpUrl using the data folder.
 */
#include "platform/gui/Desktop.h"

#include "platform/DataFolders.h"
#include "platform/Logging.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

namespace ombrix::platform {

QRect WorkArea(const QWidget* widget)
{
    QScreen* screen = widget ? widget->screen() : nullptr;
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    // With no screen at all, a fixed 1024 by 768 area stands in.
    return screen ? screen->availableGeometry() : QRect(0, 0, 1024, 768);
}

bool ForceForeground(QWidget* window)
{
    if (!window)
        return false;
    if (window->isActiveWindow())
        return true;
    // A minimized window is restored before raising; a hidden one is shown.
    if (window->isMinimized())
        window->showNormal();
    else if (!window->isVisible())
        window->show();
    window->raise();
    window->activateWindow();
    // When the desktop refuses the activation, alert marks the window as wanting attention
    // instead.
    if (!window->isActiveWindow())
        QApplication::alert(window);
    return window->isActiveWindow();
}

QUrl HelpUrl(const QUrl& webManual, const QString& dataFolder)
{
    const QString local = QDir(dataFolder).filePath(QStringLiteral("help/index.html"));
    // Only a regular file counts; a directory of that name falls back to webManual.
    if (QFileInfo(local).isFile())
        return QUrl::fromLocalFile(local);
    return webManual;
}

bool OpenHelp(const QUrl& webManual)
{
    const QUrl url = HelpUrl(webManual, DataFolder());
    const bool opened = QDesktopServices::openUrl(url);
    if (!opened)
        qCDebug(lcOmbrix).noquote() << "help: the desktop could not open" << url.toString();
    return opened;
}

} // namespace ombrix::platform
