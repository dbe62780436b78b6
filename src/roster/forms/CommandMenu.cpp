/*
 * Ties menu actions to handlers looked up when the action fires, so a handler bound or replaced
 * after wiring still takes effect. Presence submenu choices go to OnPresence.
 */
#include "roster/forms/CommandMenu.h"

#include "roster/forms/PresenceMenus.h"

#include <QAction>
#include <QMenu>

namespace ombrix {

void TCommandMenu::Bind(QAction* action, std::function<void()> handler)
{
    handlers_[action] = std::move(handler);
}

bool TCommandMenu::Bound(QAction* action) const
{
    const auto it = handlers_.find(action);
    // An empty function counts as unbound.
    return it != handlers_.end() && static_cast<bool>(it->second);
}

void TCommandMenu::RunBoundHandlers(std::initializer_list<QAction*> actions)
{
    // Only actions in this list are connected; other bound actions never run.
    for (QAction* a : actions)
        connect(a, &QAction::triggered, this, [this, a] {
            if (Bound(a))
                handlers_[a]();
        });
}

void TCommandMenu::RouteChoices(QMenu* presenceMenu)
{
    connect(presenceMenu, &QMenu::triggered, this, [this](QAction* a) {
        const std::optional<PresenceCode> code = PresenceTag(a);
        if (code && OnPresence)
            OnPresence(*code);
    });
}

QAction* TCommandMenu::Named(QAction* action, const char* name)
{
    action->setObjectName(QString::fromLatin1(name));
    return action;
}

QAction* TCommandMenu::FindAction(std::initializer_list<QMenu*> menus, const QString& name)
{
    // Menus are searched in the order given, and the first action with the name wins.
    for (QMenu* m : menus)
        for (QAction* a : m->actions())
            if (a->objectName() == name)
                return a;
    return nullptr;
}

} // namespace ombrix
