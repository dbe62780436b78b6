#pragma once
// The three presence menus as Qt menus: items from the tables of
// OwnPresence.h (object name, tag as data, checkable, one checked at a time).

#include "roster/OwnPresence.h"

#include <QPoint>

#include <optional>
#include <span>

class QAction;
class QMenu;

namespace ombrix {

// Adds the items to menu; captions are their language texts.
void FillPresenceMenu(QMenu& menu, std::span<const TPresenceMenuItem> items);
// Checks the item whose tag is this; the others are unchecked.
void CheckPresenceItem(QMenu& menu, PresenceCode code);
// The presence code of a presence item; none for another action.
std::optional<PresenceCode> PresenceTag(const QAction* action);

// A press on the presence icon: Ctrl, Shift or the right button open the menu in detail mode.
bool IconMenuDetailMode(Qt::MouseButton button, Qt::KeyboardModifiers modifiers);
// The presence icon's menu: captions for the mode, the current presence checked; not shown
// while offline. A chosen item goes to TOwnPresence::ChooseFromIconMenu.
void PopupIconMenu(QMenu& menu, TOwnPresence& presence, bool detailMode, const QPoint& at);

} // namespace ombrix
