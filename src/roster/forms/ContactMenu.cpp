/*
 * Builds the menu for a contact-list row and refreshes it for each row. Prepare records the row's
 * model, works out a TContactMenuState with ContactMenuState and passes it to Apply. Apply sets
 * each action's visibility and enables a command only when its handler is bound. Popup clears the
 * list's current contact and group, prepares the menu, then sets them from the state before
 * showing it. Queued stanzas become read entries: one uses ReadMessageAction itself, two or more
 * fill ReadMenu. Each entry looks its contact up again by id when triggered. ChooseGroupColor
 * edits a group's colour through an injectable ask function or a colour dialog.
 */
#include "roster/forms/ContactMenu.h"

#include "core/LangText.h"
#include "platform/QtText.h"
#include "platform/gui/RosterImages.h"
#include "roster/RosterModel.h"
#include "roster/RosterRows.h"
#include "roster/forms/ContactList.h"
#include "roster/forms/PresenceMenus.h"
#include "xml/XMLParser.h"

#include <QAction>
#include <QColorDialog>
#include <QIcon>
#include <QMenu>
#include <QWidget>

#include <algorithm>

namespace ombrix {

namespace {

// Makes a menu icon from the roster image at this index, asked for at size 16.
QIcon ListIcon(int index)
{
    return QIcon(platform::RosterImage(index, 16));
}

// Compares by address: true only when this exact stanza object is still among the contact's queued
// messages, so an entry whose stanza was consumed or dropped does nothing.
bool StillQueued(const TNCUserRec& contact, const TXMLParser* stanza)
{
    return std::any_of(contact.Messages.begin(), contact.Messages.end(),
                       [stanza](const ParserPtr& p) { return p.get() == stanza; });
}

} // namespace

// A null group returns false without asking; otherwise SetGroupColor runs only when a valid colour
// was chosen.
bool ChooseGroupColor(TGroupRec* group, QWidget* parent,
                      const std::function<std::optional<QColor>(const QColor&)>& ask)
{
    if (!group)
        return false;
    const QColor start = FromColorRef(group->Color);
    std::optional<QColor> chosen;
    // A supplied ask replaces the dialog, so a choice can be made without a modal window; an empty
    // optional from it means Cancel.
    if (ask) {
        chosen = ask(start);
    } else {
        // On Cancel the dialog returns an invalid colour, which leaves chosen empty and makes the
        // function return false.
        const QColor c = QColorDialog::getColor(start, parent, QString(), QColorDialog::DontUseNativeDialog);
        if (c.isValid())
            chosen = c;
    }
    if (!chosen || !chosen->isValid())
        return false;
    SetGroupColor(*group, ToColorRef(*chosen));
    return true;
}

TContactMenu::TContactMenu(QWidget* parent) : TCommandMenu(parent)
{
    Menu = new QMenu(parent);
    Menu->setObjectName(QStringLiteral("ContactMenu"));
    QMenu* m = Menu;
    // Each action gets an object name so ActionByName can find it later.
    EditUserAction = Named(m->addAction(LangQs(222)), "EditUserAction");
    m->setDefaultAction(EditUserAction);
    SendMessageAction = Named(m->addAction(LangQs(63)), "SendMessageAction");
    // ReadMenu is created here but is attached to ReadMessageAction only by Apply, and only when
    // two or more stanzas are queued.
    ReadMenu = new QMenu(m);
    ReadMessageAction = Named(m->addAction(LangQs(20)), "ReadMessageAction");
    HistoryAction = Named(m->addAction(LangQs(65)), "HistoryAction");
    ContactSeparatorAction = Named(m->addSeparator(), "ContactSeparatorAction");
    SubscriptionMenu = new QMenu(LangQs(66), m);
    SubscriptionAction = Named(m->addMenu(SubscriptionMenu), "SubscriptionAction");
    SubscribeAction = Named(SubscriptionMenu->addAction(LangQs(67)), "SubscribeAction");
    UnsubscribeAction = Named(SubscriptionMenu->addAction(LangQs(68)), "UnsubscribeAction");
    RemoveFromRosterAction = Named(SubscriptionMenu->addAction(LangQs(69)), "RemoveFromRosterAction");
    PresenceMenu = new QMenu(LangQs(70), m);
    FillPresenceMenu(*PresenceMenu, ContactPresenceItems);
    PresenceForContactAction = Named(m->addMenu(PresenceMenu), "PresenceForContactAction");
    GroupColorAction = Named(m->addAction(LangQs(174)), "GroupColorAction");
    CommandSeparatorAction = Named(m->addSeparator(), "CommandSeparatorAction");
    RemoveUnwantedAction = Named(m->addAction(LangQs(185)), "RemoveUnwantedAction");

    RunBoundHandlers({EditUserAction, SendMessageAction, HistoryAction, SubscribeAction, UnsubscribeAction, RemoveFromRosterAction,
                       GroupColorAction, RemoveUnwantedAction});
    RouteChoices(PresenceMenu);
}

QAction* TContactMenu::ActionByName(const QString& name) const
{
    // Searches the submenus as well, so actions inside the subscription, presence and read menus
    // are found by name.
    return FindAction({Menu, SubscriptionMenu, PresenceMenu, ReadMenu}, name);
}

QAction* TContactMenu::EntryFor(const TReadEntry& entry, std::uint64_t contactUid, QAction* reuse)
{
    // With reuse, the given action (ReadMessageAction for a single stanza) is relabelled in place;
    // otherwise a new entry owned by ReadMenu is made.
    QAction* a = reuse ? reuse : new QAction(ReadMenu);
    a->setText(Qs(entry.Caption));
    a->setIcon(ListIcon(entry.Subscription ? platform::ImgOnline : platform::ImgMessage));
    const TXMLParser* stanza = entry.Stanza;
    const bool subscription = entry.Subscription;
    // Drops this menu's earlier connections on a reused action, so a handler for a previous stanza
    // cannot fire alongside the new one.
    a->disconnect(this);
    // Captures the contact's id and the stanza pointer, not the record; the record is found again
    // when triggered, and the stanza is used only after StillQueued confirms it is still queued.
    connect(a, &QAction::triggered, this, [this, model = model_, contactUid, stanza, subscription] {
        // The menu runs its own event loop: the queue may have changed meanwhile.
        TNCUserRec* c = model ? model->FindUserById(contactUid) : nullptr;
        if (!c || !StillQueued(*c, stanza))
            return;
        // Subscription entries go to OnSubscriptionRequest, the others to OnReadStanza; when that
        // handler is unset the choice does nothing.
        if (subscription) {
            if (OnSubscriptionRequest)
                OnSubscriptionRequest(*c, *stanza);
        } else if (OnReadStanza) {
            OnReadStanza(*c, *stanza);
        }
    });
    return a;
}

bool TContactMenu::Prepare(const TRosterRows& rows, int row, TContactMenuState* stateOut)
{
    // Remembered so that read entries can resolve their contact by id in this model when chosen.
    model_ = &rows.Model();
    TContactMenuState st = ContactMenuState(rows, row, Allows);
    Apply(st);
    if (stateOut)
        *stateOut = std::move(st);
    // The show flag comes back through the menu's ombrixShow property, which Apply sets.
    return Menu->property("ombrixShow").toBool();
}

bool TContactMenu::Popup(TContactList& list, const QPoint& at)
{
    // Cleared first, so a row with no menu leaves nothing current.
    list.SetCurrentContact(nullptr);
    list.SetCurrentGroup(nullptr);
    TContactMenuState st;
    if (!Prepare(list.Rows(), list.SelectedRow(), &st))
        return false;
    const TRosterModel& model = list.Rows().Model();
    // A zero id means the row has no contact (and below, no group), so nullptr is set.
    list.SetCurrentContact(st.ContactUid ? model.FindUserById(st.ContactUid) : nullptr);
    list.SetCurrentGroup(st.GroupUid ? model.FindGroupById(st.GroupUid) : nullptr);
    Menu->popup(at);
    return true;
}

void TContactMenu::Apply(const TContactMenuState& st)
{
    Menu->setProperty("ombrixShow", st.Show);
    EditUserAction->setVisible(st.EditUser);
    SendMessageAction->setVisible(st.SendMessage);
    ReadMessageAction->setVisible(st.ReadMessage);
    HistoryAction->setVisible(st.History);
    ContactSeparatorAction->setVisible(st.Separators);
    // The command separator stays visible when RemoveUnwanted shows, even if the other separators
    // are hidden.
    CommandSeparatorAction->setVisible(st.Separators || st.RemoveUnwanted);
    SubscriptionAction->setVisible(st.Subscription);
    PresenceForContactAction->setVisible(st.PresenceForContact);
    GroupColorAction->setVisible(st.GroupColor);
    RemoveUnwantedAction->setVisible(st.RemoveUnwanted);
    SubscribeAction->setVisible(st.Subscribe);
    UnsubscribeAction->setVisible(st.Unsubscribe);
    RemoveFromRosterAction->setVisible(st.RemoveFromRoster);
    // Without a Checked value, the presence items keep their earlier check marks.
    if (st.Checked)
        CheckPresenceItem(*PresenceMenu, *st.Checked);
    // These commands are shown as the state says, but they are enabled only when a handler is
    // bound.
    for (QAction* a : {EditUserAction, SendMessageAction, HistoryAction, SubscribeAction, UnsubscribeAction, RemoveFromRosterAction,
                       GroupColorAction, RemoveUnwantedAction})
        a->setEnabled(Bound(a));
    PresenceForContactAction->setEnabled(static_cast<bool>(OnPresence));

    // The previous popup's entries go first.
    for (QAction* a : readEntries_)
        delete a;
    // Entries built for an earlier popup are deleted before new ones are made. The list is emptied
    // so they are not deleted twice.
    readEntries_.clear();
    // ReadMessageAction is reset to a plain, unconnected item. With no queued stanza it stays that
    // way, enabled as ReadEnabled says.
    ReadMessageAction->setMenu(static_cast<QMenu*>(nullptr));
    ReadMessageAction->disconnect(this);
    ReadMessageAction->setText(LangQs(20));
    ReadMessageAction->setIcon(QIcon());
    ReadMessageAction->setEnabled(st.ReadEnabled);
    // Example: one queued stanza makes ReadMessageAction itself the entry, with that stanza's
    // caption. Three make three entries in ReadMenu, and ReadMessageAction opens that submenu with
    // the unread icon.
    if (st.Reads.size() == 1) {
        EntryFor(st.Reads.front(), st.ContactUid, ReadMessageAction);
    } else if (st.Reads.size() > 1) {
        for (const TReadEntry& e : st.Reads) {
            QAction* a = EntryFor(e, st.ContactUid, nullptr);
            ReadMenu->addAction(a);
            readEntries_.push_back(a);
        }
        ReadMessageAction->setMenu(ReadMenu);
        ReadMessageAction->setIcon(ListIcon(platform::ImgUnread));
    }
}

} // namespace ombrix
