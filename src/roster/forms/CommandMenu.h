#pragma once
// What the contact menu and the main menu share: commands bound to their
// handlers (an unbound command stays in the menu, disabled) and a presence
// submenu whose choice goes to OnPresence.

#include "session/PresenceCode.h"

#include <QObject>
#include <QString>

#include <functional>
#include <initializer_list>
#include <map>

class QAction;
class QMenu;

namespace ombrix {

class TCommandMenu : public QObject {
public:
    explicit TCommandMenu(QObject* parent) : QObject(parent) {}

    // A command's handler; unbound commands are disabled.
    void Bind(QAction* action, std::function<void()> handler);
    // A presence item chosen.
    std::function<void(PresenceCode code)> OnPresence;

protected:
    // Triggering one of these runs its bound handler.
    void RunBoundHandlers(std::initializer_list<QAction*> actions);
    // The presence submenu's choice goes to OnPresence.
    void RouteChoices(QMenu* presenceMenu);
    bool Bound(QAction* action) const;
    static QAction* Named(QAction* action, const char* name);
    static QAction* FindAction(std::initializer_list<QMenu*> menus, const QString& name);

private:
    std::map<QAction*, std::function<void()>> handlers_;
};

} // namespace ombrix
