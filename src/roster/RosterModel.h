#pragma once
// The roster model: one TNCUserRec per contact and one TGroupRec per group,
// in two lists under RosterLock, and the count of unread stanzas queued on
// the contacts. TRosterModel is an object: the application owns one and
// hands it to those who need it. Passive: it never sends; what follows from
// its changes goes to its listeners. Texts are held decoded; whoever puts
// them into a stanza escapes them.
//
// Contacts and groups also carry a stable Uid that the model never reuses,
// so that windows, rows and posted messages can name a record that may be
// freed meanwhile (look it up with FindUserById / FindGroupById on use).

#include "roster/JidIndex.h"
#include "session/ParserPtr.h"
#include "session/PresenceCode.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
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
    TNCUserRec(const TNCUserRec&) = delete;
    TNCUserRec& operator=(const TNCUserRec&) = delete;

    std::string Name;
    std::string JID; // the key: change it only through the model
    TGroupRec* Group = nullptr;
    PresenceCode Presence = PresOffline;
    PresenceCode MyPresence = PresOnline;
    std::string Status;
    std::string Subscription;
    // Unread stanzas, oldest first; freeing the record frees them. Change the
    // queue only through the model, which keeps the unread count.
    std::vector<ParserPtr> Messages; // a deque would allocate half a kilobyte for every contact, most with nothing queued
    std::string Resource;
    bool FromRequest = false;
    std::uint64_t Uid = 0;
};

// "both" or "to", ignoring case.
bool IsSubscribed(std::string_view subscription);
bool IsSubscribed(const TNCUserRec& contact);

// An ordered list that owns its records (UserList, GroupList). Read through it;
// change it through the model.
template <class T>
class TRecordList {
public:
    int Count() const { return static_cast<int>(items_.size()); }
    bool Empty() const { return items_.empty(); }
    T* operator[](int i) const { return items_[static_cast<std::size_t>(i)].get(); }
    auto begin() const { return items_.begin(); }
    auto end() const { return items_.end(); }

private:
    friend class TRosterModel;
    std::vector<std::unique_ptr<T>> items_;
};

// Who hears of the model's changes: the tray and the contact list follow the
// unread count; the messaging side confirms what a removal discards.
class IRosterModelListener {
public:
    virtual ~IRosterModelListener() = default;
    // UnreadCount changed (a stanza queued, read or freed).
    virtual void UnreadChanged(int /*unreadCount*/) {}
    // A queued message with an id goes unread with its removed contact; the
    // server is owed its confirmation all the same.
    virtual void DiscardedUnread(const TXMLParser& /*stanza*/) {}
};

// Whether a loaded plug-in has this identifier (the plug-in host answers).
class IPluginLookup {
public:
    virtual ~IPluginLookup() = default;
    virtual bool IsLoadedPlugin(const std::string& id) const = 0;
};

class TRosterModel {
public:
    // InitRoster: empty lists, GroupCounter 1.
    TRosterModel();
    // DoneRoster: ClearUserList.
    ~TRosterModel();
    TRosterModel(const TRosterModel&) = delete;
    TRosterModel& operator=(const TRosterModel&) = delete;

    TRecordList<TNCUserRec> UserList;
    TRecordList<TGroupRec> GroupList;
    // Guards both lists; recursive because walks call other walks.
    mutable std::recursive_mutex RosterLock;

    void AddListener(IRosterModelListener* listener);
    void RemoveListener(IRosterModelListener* listener);
    // Unset: no plug-in is loaded.
    void SetPluginLookup(const IPluginLookup* lookup) { pluginLookup_ = lookup; }

    TNCUserRec* FindUser(std::string_view jid) const;
    TNCUserRec* FindUserById(std::uint64_t uid) const;
    TGroupRec* FindGroupById(std::uint64_t uid) const;
    TGroupRec* FindOrAddGroup(std::string_view name);
    TGroupRec* FindGroupByCode(std::string_view code) const;
    TGroupRec* FindGroupByName(std::string_view displayName) const;
    std::string FullJID(const TNCUserRec& contact) const;

    // Creates or overwrites a contact from roster data. "remove" frees a known
    // contact and returns nullptr; a removal for an unknown address is ignored.
    TNCUserRec* AddOrUpdateUser(std::string_view name, std::string_view jid, std::string_view subscription,
                                std::string_view groupName, PresenceCode presence);
    // Takes a contact out of the list, confirms and discards its queue, frees it.
    void RemoveUser(TNCUserRec* contact);
    // "Remove unwanted users": every contact with presence 0 and subscription
    // exactly "none", last to first, as in a roster removal. Nothing is sent to
    // the roster. Returns how many went.
    int RemoveUnwantedUsers();

    // Appends a stanza to a contact's queue; the queue owns it and it counts as unread.
    void QueueStanza(TNCUserRec& contact, ParserPtr stanza);
    // Takes one stanza out of a contact's queue; nullptr when it is not there.
    ParserPtr TakeStanza(TNCUserRec& contact, const TXMLParser* stanza);
    // Every stanza queued on every contact, none confirmed.
    void ClearUsersMessages();
    // Every contact and group; GroupCounter 0.
    void ClearUserList();

    // The unread stanzas over all contacts: those queued and not yet read.
    int UnreadCount() const { return unread_; }
    // The header counters: counted after a CountMessages, when first read.
    int OnlineUnread() const { return Recount().onlineUnread_; }
    int OfflineUnread() const { return Recount().offlineUnread_; }
    int UnauthUnread() const { return Recount().unauthUnread_; }
    int GroupUnread(const TGroupRec& group) const { return Recount(), group.Unread; }
    // The groups' Unread and the three section counters, each contact counted
    // where SectionOf puts its row. They are counted
    // when next read, so that a burst of arrivals costs one count, not one
    // walk over every contact each.
    void CountMessages() { countDue_ = true; }
    // The groups' OnlineCount and HasOnline; always 2.
    int CountGroupMembers();
    void SetAllMyPresence(PresenceCode code);

    // Not addressed to a loaded plug-in.
    bool IsPlainMessage(const TXMLParser& stanza) const;
    // A plain "message" that a read window's "NEXT >>" shows (a queued
    // subscription request opens its own window instead).
    bool IsReadableMessage(const TXMLParser& stanza) const;
    // The contact's queued stanzas for which IsReadableMessage holds.
    int PlainMessageCount(const TNCUserRec& contact) const;

private:
    const TRosterModel& Recount() const;
    void ConfirmAndDiscard(TNCUserRec& contact);
    void AddUnread(int delta);

    std::vector<IRosterModelListener*> listeners_;
    const IPluginLookup* pluginLookup_ = nullptr;
    // Look-ups by key; kept in step with the lists.
    // Keys view the contact's own JID, which the model never changes while the contact lives.
    TJidIndex usersByJid_;
    std::unordered_map<std::uint64_t, TNCUserRec*> usersByUid_;
    std::unordered_map<std::string, TGroupRec*> groupsByFoldedName_;
    std::uint64_t nextUid_ = 1;
    int groupCounter_ = 1;
    int unread_ = 0;
    mutable bool countDue_ = false;
    mutable int onlineUnread_ = 0;
    mutable int offlineUnread_ = 0;
    mutable int unauthUnread_ = 0;
};

// "both" or "to", ignoring case.
bool IsSubscribed(std::string_view subscription);
bool IsSubscribed(const TNCUserRec& contact);

// The section of the contact list a contact's row goes to: the rows and the
// header counts both follow this, so a count is always that of the rows
// drawn under its header.
enum class ContactSection : char { Online = '0', Offline = '2', Unauthorized = '3' };
ContactSection SectionOf(const TNCUserRec& contact);

std::string GroupDisplayName(const TGroupRec& group);
void SetGroupColor(TGroupRec& group, TColor color);
TColor TintColor(TColor color, int percent);

// The plug-in identifier a stanza is addressed to: characters 16 to 35 of
// the xmlns of its first "x" element (empty when shorter or absent).
std::string StanzaPluginId(const TXMLParser& stanza);

// "<data folder>/temp/local/", created when missing.
std::string LocalTempDir();

// At most max characters (UTF-8 code points) of text.
std::string CutText(std::string_view text, std::size_t max = MaxRecordText);

} // namespace ombrix
