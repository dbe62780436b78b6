#pragma once
// The roster model: one TNCUserRec per contact and one TGroupRec per group,
// in two process-wide lists under RosterLock. Passive: it never sends.
// Texts are held decoded; whoever puts them into a stanza escapes them.
//
// Contacts and groups also carry a stable Uid that is never reused, so that
// windows, rows and posted messages can name a record that may be freed
// meanwhile (look it up with FindUserById / FindGroupById on use).

#include "session/ParserPtr.h"
#include "session/PresenceCode.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace ombrix {

using TColor = std::uint32_t; // 0x00BBGGRR

inline constexpr TColor DefaultGroupColor = 0x008000;
inline constexpr std::size_t MaxRecordText = 255;

class TGroupRec {
public:
    std::string Name;
    std::string SortCode;
    bool Expanded = true;
    int OnlineCount = 0;
    bool HasOnline = false;
    TColor Color = DefaultGroupColor;
    TColor BackColor = 0x00E5F2E5;
    PresenceCode MyPresence = PresOnline;
    int Unread = 0;
    std::uint64_t Uid = 0;
};

class TNCUserRec {
public:
    TNCUserRec() = default;
    ~TNCUserRec();
    TNCUserRec(const TNCUserRec&) = delete;
    TNCUserRec& operator=(const TNCUserRec&) = delete;

    std::string Name;
    std::string JID; // the key: change it only through the model
    TGroupRec* Group = nullptr;
    PresenceCode Presence = PresOffline;
    PresenceCode MyPresence = PresOnline;
    std::string Status;
    std::string Subscription;
    std::deque<ParserPtr> Messages; // oldest first; freeing the record frees them
    std::string Resource;
    bool FromRequest = false;
    std::uint64_t Uid = 0;
};

// "both" or "to", ignoring case.
bool IsSubscribed(std::string_view subscription);
bool IsSubscribed(const TNCUserRec& contact);

// An ordered list that owns its records (UserList, GroupList). Read through it;
// change it through the model's functions.
template <class T>
class TRecordList {
public:
    int Count() const { return static_cast<int>(items_.size()); }
    bool Empty() const { return items_.empty(); }
    T* operator[](int i) const { return items_[static_cast<std::size_t>(i)].get(); }
    auto begin() const { return items_.begin(); }
    auto end() const { return items_.end(); }

private:
    friend struct TRosterAccess;
    std::vector<std::unique_ptr<T>> items_;
};

extern TRecordList<TNCUserRec> UserList;
extern TRecordList<TGroupRec> GroupList;
// Guards both lists; recursive because walks call other walks.
extern std::recursive_mutex RosterLock;
extern int GroupCounter;
extern int OnlineUnread;
extern int OfflineUnread;
extern int UnauthUnread;

// Empty lists, GroupCounter 1 (at start-up).
void InitRoster();
void DoneRoster();

TNCUserRec* FindUser(std::string_view jid);
TNCUserRec* FindUserById(std::uint64_t uid);
TGroupRec* FindGroupById(std::uint64_t uid);
TGroupRec* FindOrAddGroup(std::string_view name);
TGroupRec* FindGroupByCode(std::string_view code);
TGroupRec* FindGroupByName(std::string_view displayName);
std::string GroupDisplayName(const TGroupRec& group);
void SetGroupColor(TGroupRec& group, TColor color);
TColor TintColor(TColor color, int percent);
std::string FullJID(const TNCUserRec& contact);

// Sends one confirmation (through the session) for a queued message that
// carries an id; set by the lead (messaging). Unset: nothing is sent.
using ConfirmSender = std::function<void(const TXMLParser& stanza)>;
void SetConfirmSender(ConfirmSender send);
// Confirms and frees every queued stanza of the contact, newest first.
void ConfirmAndDiscard(TNCUserRec& contact);
// Called after a removal freed queued stanzas (tray icon update).
void SetUnreadChanged(std::function<void()> changed);

// Creates or overwrites a contact from roster data. "remove" frees a known
// contact and returns nullptr; a removal for an unknown address is ignored.
TNCUserRec* AddOrUpdateUser(std::string_view name, std::string_view jid, std::string_view subscription,
                            std::string_view groupName, PresenceCode presence);
// Takes a contact out of the list, confirms and discards its queue, frees it.
void RemoveUser(TNCUserRec* contact);
// Appends a stanza to a contact's queue; the queue owns it.
void QueueStanza(TNCUserRec& contact, ParserPtr stanza);
// Takes one stanza out of a contact's queue; nullptr when it is not there.
// UnreadCount is the caller's to lower.
ParserPtr TakeStanza(TNCUserRec& contact, const TXMLParser* stanza);

// "Remove unwanted users": every contact with presence 0 and subscription
// exactly "none", last to first, as in a roster removal. Nothing is sent to
// the roster. Returns how many went.
int RemoveUnwantedUsers();

void CountMessages();
int CountGroupMembers();
void SetAllMyPresence(PresenceCode code);
void ClearUsersMessages();
void ClearUserList();

// The plug-in identifier a stanza is addressed to: characters 16 to 35 of
// the xmlns of its first "x" element (empty when shorter or absent).
std::string StanzaPluginId(const TXMLParser& stanza);
// Whether a loaded plug-in has this identifier; unset: none is loaded.
void SetPluginLookup(std::function<bool(const std::string& id)> lookup);
bool IsPlainMessage(const TXMLParser& stanza);
int PlainMessageCount(const TNCUserRec& contact);

// "<data folder>/temp/local/", created when missing.
std::string LocalTempDir();

// At most max characters (UTF-8 code points) of text.
std::string CutText(std::string_view text, std::size_t max = MaxRecordText);

} // namespace ombrix
