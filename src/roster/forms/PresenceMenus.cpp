/*
 * Fills Qt menus with checkable presence items whose data holds the presence code. PresenceTag
 * reads a chosen item back, and CheckPresenceItem marks one. PopupIconMenu fills the icon menu on
 * first use, relabels it for the mode and runs it modally. It passes the chosen code to
 * TOwnPresence.
 */
#include "roster/forms/PresenceMenus.h"

#include "core/LangText.h"
#include "platform/QtText.h"

#include <QAction>
#include <QActionGroup>
#include <QMenu>

namespace ombrix {

void FillPresenceMenu(QMenu& menu, std::span<const TPresenceMenuItem> items)
{
    // An exclusive QActionGroup owned by the menu keeps at most one item checked.
    auto* group = new QActionGroup(&menu);
    for (const TPresenceMenuItem& item : items) {
        QAction* action = menu.addAction(Qs(LangText(item.TextNo)));
        action->setObjectName(item.Name);
        action->setData(static_cast<int>(item.Tag));
        action->setStatusTip(item.Hint);
        action->setCheckable(true);
        group->addAction(action);
    }
}

std::optional<PresenceCode> PresenceTag(const QAction* action)
{
    bool ok = false;
    const int tag = action ? action->data().toInt(&ok) : -1;
    // Rejects a null action, data that is not an int, and any value outside PresUnknown..PresChat.
    // A separator or a plain command therefore gives none.
    if (!ok || tag < PresUnknown || tag > PresChat)
        return std::nullopt;
    return static_cast<PresenceCode>(tag);
}

void CheckPresenceItem(QMenu& menu, PresenceCode code)
{
    for (QAction* action : menu.actions())
        if (action->isCheckable())
            action->setChecked(PresenceTag(action) == code);
}

bool IconMenuDetailMode(Qt::MouseButton button, Qt::KeyboardModifiers modifiers)
{
    // Ctrl or Shift, alone or together, is enough even with the left button.
    return button == Qt::RightButton || (modifiers & (Qt::ControlModifier | Qt::ShiftModifier));
}

void PopupIconMenu(QMenu& menu, TOwnPresence& presence, bool detailMode, const QPoint& at)
{
    if (menu.actions().isEmpty())
        FillPresenceMenu(menu, PresenceItems);
    const auto items = std::span<const TPresenceMenuItem>(PresenceItems);
    const QList<QAction*> actions = menu.actions();
    // Captions are renewed on every popup because they depend on detailMode.
    for (qsizetype i = 0; i < actions.size() && i < qsizetype(items.size()); ++i)
        actions[i]->setText(Qs(IconMenuCaption(items[std::size_t(i)], detailMode)));
    // The captions are updated even when the menu then does not open.
    if (!presence.IconMenuAllowed())
        return;
    CheckPresenceItem(menu, presence.CurrentShow());
    // exec blocks until the menu closes; dismissing it returns nullptr, and nothing is chosen.
    if (QAction* chosen = menu.exec(at))
        if (const std::optional<PresenceCode> code = PresenceTag(chosen))
            presence.ChooseFromIconMenu(*code, detailMode);
}

} // namespace ombrix
