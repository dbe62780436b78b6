#include "roster/forms/PresenceMenus.h"

#include "core/LangText.h"

#include <QAction>
#include <QActionGroup>
#include <QMenu>

namespace ombrix {

void FillPresenceMenu(QMenu& menu, std::span<const TPresenceMenuItem> items)
{
    auto* group = new QActionGroup(&menu);
    for (const TPresenceMenuItem& item : items) {
        QAction* action = menu.addAction(QString::fromStdString(LangText(item.TextNo)));
        action->setObjectName(item.Name);
        action->setData(item.Tag);
        action->setStatusTip(item.Hint);
        action->setCheckable(true);
        group->addAction(action);
    }
}

int PresenceTag(const QAction* action)
{
    bool ok = false;
    const int tag = action ? action->data().toInt(&ok) : -1;
    return ok ? tag : -1;
}

void CheckPresenceItem(QMenu& menu, int tag)
{
    for (QAction* action : menu.actions())
        if (action->isCheckable())
            action->setChecked(PresenceTag(action) == tag);
}

bool IconMenuDetailMode(Qt::MouseButton button, Qt::KeyboardModifiers modifiers)
{
    return button == Qt::RightButton || (modifiers & (Qt::ControlModifier | Qt::ShiftModifier));
}

void PopupIconMenu(QMenu& menu, TOwnPresence& presence, bool detailMode, const QPoint& at)
{
    if (menu.actions().isEmpty())
        FillPresenceMenu(menu, PopupMenu3Items);
    const auto items = std::span<const TPresenceMenuItem>(PopupMenu3Items);
    const QList<QAction*> actions = menu.actions();
    for (qsizetype i = 0; i < actions.size() && i < qsizetype(items.size()); ++i)
        actions[i]->setText(QString::fromStdString(IconMenuCaption(items[std::size_t(i)], detailMode)));
    if (!presence.IconMenuAllowed())
        return;
    CheckPresenceItem(menu, presence.CurrentShow());
    if (QAction* chosen = menu.exec(at); chosen && PresenceTag(chosen) >= 0)
        presence.Online3Click(PresenceTag(chosen), detailMode);
}

} // namespace ombrix
