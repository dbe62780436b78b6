#pragma once
// The contact menu: the menu on a row of the contact list. What it shows is
// worked out by ContactMenuState; a command whose handler is not bound yet
// stays in the menu, disabled.

#include "roster/ContactMenuState.h"
#include "roster/forms/CommandMenu.h"

#include <QColor>
#include <QObject>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <vector>

class QAction;
class QMenu;
class QWidget;

namespace ombrix {

class TContactList;
class TGroupRec;
class TNCUserRec;
class TRosterModel;
class TRosterRows;
class TXMLParser;

// The menu on a row of the contact list.
class TContactMenu : public TCommandMenu {
    Q_OBJECT
public:
    explicit TContactMenu(QWidget* parent);

    QMenu* Menu;
    QAction *EditUserAction, *SendMessageAction, *ReadMessageAction, *HistoryAction, *ContactSeparatorAction, *CommandSeparatorAction;
    QAction *SubscriptionAction, *SubscribeAction, *UnsubscribeAction, *RemoveFromRosterAction;
    QAction *PresenceForContactAction, *GroupColorAction, *RemoveUnwantedAction;
    QMenu* SubscriptionMenu;
    QMenu* PresenceMenu; // online ... offline, for the contact or group
    QMenu* ReadMenu;     // entries for two or more queued stanzas

    // A read entry chosen; the stanza is still in the contact's queue.
    std::function<void(TNCUserRec& contact, const TXMLParser& stanza)> OnReadStanza;
    // A presence entry chosen (a subscription request).
    std::function<void(TNCUserRec& contact, const TXMLParser& stanza)> OnSubscriptionRequest;
    TFeatureFilter Allows;

    // Applies the state for this row; false when no menu shows.
    bool Prepare(const TRosterRows& rows, int row, TContactMenuState* stateOut = nullptr);
    QAction* ActionByName(const QString& name) const;
    // Prepares and pops up the menu for the list's selected row: the
    // list's current contact and group are cleared, then set from the row.
    // False when no menu is shown.
    bool Popup(TContactList& list, const QPoint& at);

private:
    void Apply(const TContactMenuState& state);
    QAction* EntryFor(const TReadEntry& entry, std::uint64_t contactUid, QAction* reuse);

    std::vector<QAction*> readEntries_;
    const TRosterModel* model_ = nullptr; // of the rows the menu was last prepared for
};

// Asks for a group colour: ask starts at the group's colour (a colour dialog when
// unset) and gives the choice, nothing on Cancel. True when the colour was
// set; the caller repaints the list and saves the groups.
bool ChooseGroupColor(TGroupRec* group, QWidget* parent,
                      const std::function<std::optional<QColor>(const QColor&)>& ask = {});

} // namespace ombrix
