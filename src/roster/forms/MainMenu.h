#pragma once
// The main menu of the contact list window, with its side bar. What it
// enables is worked out by MainMenuState; a command whose handler is not
// bound yet stays in the menu, disabled.

#include "roster/MainMenuState.h"
#include "roster/forms/CommandMenu.h"

#include <QObject>
#include <QPoint>

#include <functional>
#include <map>

class QAction;
class QMenu;
class QWidget;

namespace ombrix {

// The main menu (the menu button and the tray icon).
class TMainMenu : public TCommandMenu {
    Q_OBJECT
public:
    explicit TMainMenu(QWidget* parent);

    QMenu* Menu;
    QAction *ConnectAction, *DisconnectAction, *PresenceAction, *AddContactAction, *WebPortalAction, *DownloadPluginsAction;
    QAction *SetupAction, *StatusWindowAction, *DebugWindowAction, *AboutAction, *HelpAction;
    QAction* QuitAction;
    QMenu* PresenceMenu; // online ... dnd, for everybody

    // The current presence code, read when the menu opens.
    std::function<PresenceCode()> CurrentShow;

    // Before the menu shows: checks the presence, enables what works now.
    void Prepare();
    void ApplyLanguage();
    QAction* ActionByName(const QString& name) const;
};

// Where the main menu opens for a button at this screen corner.
QPoint MainMenuPosition(const QPoint& buttonTopLeft, int buttonHeight, int screenBottom);

} // namespace ombrix
