#pragma once
// The contact menu and the main menu of the contact list window: what is
// shown and enabled is worked out without a window (ContactMenuState,
// MainMenuState) and then applied to the menus. A command whose handler is
// not bound yet stays in the menu, disabled.

#include <QColor>
#include <QObject>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

class QAction;
class QMenu;
class QWidget;

namespace ombrix {

class TContactList;
class TGroupRec;
class TNCUserRec;
class TRosterRows;
class TXMLParser;

// Whether the plug-in feature filter allows a feature ("$SUBS", "$PRES") for an address.
using TFeatureFilter = std::function<bool(const std::string& jid, const std::string& feature)>;

// One read-message entry: a queued stanza of the contact.
struct TReadEntry {
    std::string Caption;
    int Image = 11;        // list image index
    std::string PluginId;  // a plug-in's stanza: its image replaces Image
    bool Subscription = false; // a presence: opens the subscription request
    const TXMLParser* Stanza = nullptr;
};

struct TContactMenuState {
    bool Show = false;
    std::uint64_t ContactUid = 0; // CurrentContact
    std::uint64_t GroupUid = 0;   // CurrentGroup
    bool EditUser = false, SendMessage = false, ReadMessage = false, History = false;
    bool Separators = false, Subscription = false, PresenceForContact = false;
    bool Subscribe = false, Unsubscribe = false, RemoveFromRoster = false;
    bool GroupColor = false, RemoveUnwanted = false;
    bool ReadEnabled = false;
    bool PluginItems = false;
    int CheckedTag = -1;
    std::vector<TReadEntry> Reads; // one: ReadMessageAction itself; more: entries under it
};

// The menu for a row (an index outside the rows counts as none).
TContactMenuState ContactMenuState(const TRosterRows& rows, int row, const TFeatureFilter& allows = {});
// The entries for a contact's queue, prefixed with text 20 when there is one.
std::vector<TReadEntry> ReadEntries(const TNCUserRec& contact);

struct TMainMenuState {
    bool Connect = false, Disconnect = false, Presence = false, AddContact = false;
    int CheckedTag = -1;
};
TMainMenuState MainMenuState(int currentShow);

class TContactMenu : public QObject {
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

    // A command's handler; unbound commands are disabled.
    void Bind(QAction* action, std::function<void()> handler);
    // A presence item chosen: tag (1 offline ... 5 chat).
    std::function<void(int tag)> OnPresence;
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

    std::map<QAction*, std::function<void()>> handlers_;
    std::vector<QAction*> readEntries_;
};

class TMainMenu : public QObject {
    Q_OBJECT
public:
    explicit TMainMenu(QWidget* parent);

    QMenu* Menu;
    QAction *ConnectAction, *DisconnectAction, *PresenceAction, *AddContactAction, *WebPortalAction, *DownloadPluginsAction;
    QAction *SetupAction, *StatusWindowAction, *DebugWindowAction, *AboutAction, *HelpAction;
    QAction* QuitAction;
    QMenu* PresenceMenu; // online ... dnd, for everybody

    void Bind(QAction* action, std::function<void()> handler);
    std::function<void(int tag)> OnPresence;
    // The current presence code, read when the menu opens.
    std::function<int()> CurrentShow;

    // Before the menu shows: checks the presence, enables what works now.
    void Prepare();
    void ApplyLanguage();
    QAction* ActionByName(const QString& name) const;

private:
    std::map<QAction*, std::function<void()>> handlers_;
};

// Asks for a group colour: ask starts at the group's colour (a colour dialog when
// unset) and gives the choice, nothing on Cancel. True when the colour was
// set; the caller repaints the list and saves the groups.
bool ChooseGroupColor(TGroupRec* group, QWidget* parent,
                      const std::function<std::optional<QColor>(const QColor&)>& ask = {});

// Where the main menu opens for a button at this screen corner.
QPoint MainMenuPosition(const QPoint& buttonTopLeft, int buttonHeight, int screenBottom);

} // namespace ombrix
