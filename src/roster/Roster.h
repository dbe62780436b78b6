#pragma once
// TRoster: keeps the roster model in step with the server (roster results
// and pushes, presence, subscription requests) and turns it into the rows of
// the contact list. Runs on the main thread. Section changes and rebuilds
// asked for by the presence handler are posted (TUpdateUserMsg,
// TRebuildListMsg) and run after the handler has finished.

#include "roster/OwnPresence.h"
#include "roster/RosterModel.h"
#include "roster/RosterRows.h"
#include "session/ParserPtr.h"

#include <cstdint>
#include <string>

namespace ombrix {

class IRosterUi;
class TInbox;
class TStanzaRouter;

namespace platform {
class MessageTarget;
}

class TRoster final : public IRosterModelListener {
public:
    // target receives the posted WM_UPDATEUSER and WM_REBUILDLIST and runs them here.
    TRoster(TRosterModel& model, platform::MessageTarget& target, StanzaSend send, IRosterUi& ui,
            TOwnPresence& presence, TInbox& inbox);
    ~TRoster() override;
    TRoster(const TRoster&) = delete;
    TRoster& operator=(const TRoster&) = delete;

    // Takes "presence" stanzas and "jabber:iq:roster" iqs from the router.
    void Attach(TStanzaRouter& router);

    void HandleRoster(ParserPtr stanza);
    void HandlePresence(ParserPtr stanza);

    // The address the user search just asked to add; consumed by the roster handler.
    std::string PendingSubscription;

    TRosterRows& Rows() { return rows_; }
    const TRosterRows& Rows() const { return rows_; }
    void RebuildList();
    void UpdateUsersList(TNCUserRec* contact);
    // Adds a row unless its section is folded.
    void AddRow(const std::string& text, TRowObject object);
    // The text of a contact's row; empty when it gets none.
    std::string ContactRowText(const TNCUserRec& contact) const;
    void RepaintContact(const TNCUserRec& contact);

    // The contact menu's "Remove unwanted users": the model's, then the rows.
    void RemoveUnwantedUsers();

    // The stream ended: queued stanzas are dropped; without a reconnect the
    // contacts and groups go too and the rows are rebuilt empty.
    void SessionEnded(bool reconnectPending);

    // IRosterModelListener: the rows repaint, a discarded message is confirmed.
    void UnreadChanged(int unreadCount) override;
    void DiscardedUnread(const TXMLParser& stanza) override;

private:
    TRosterModel& model_;
    platform::MessageTarget& target_;
    StanzaSend send_;
    IRosterUi& ui_;
    TOwnPresence& presence_;
    TInbox& inbox_;
    TRosterRows rows_;
};

} // namespace ombrix
