#include "roster/RosterModel.h"

#include "core/Log.h"
#include "core/Settings.h"
#include "xml/XMLParser.h"

#include <QDir>
#include <QStandardPaths>

#include <algorithm>
#include <unordered_map>

namespace ombrix {

TRecordList<TNCUserRec> UserList;
TRecordList<TGroupRec> GroupList;
std::recursive_mutex RosterLock;
int GroupCounter = 1;
int OnlineUnread = 0;
int OfflineUnread = 0;
int UnauthUnread = 0;

struct TRosterAccess {
    static auto& Users() { return UserList.items_; }
    static auto& Groups() { return GroupList.items_; }
};

namespace {

using Guard = std::lock_guard<std::recursive_mutex>;

// Look-ups by key; kept in step with the lists by the functions below.
std::unordered_map<std::string, TNCUserRec*> usersByJid;
std::unordered_map<std::uint64_t, TNCUserRec*> usersByUid;
std::unordered_map<std::string, TGroupRec*> groupsByFoldedName;
std::uint64_t nextUid = 1;
ConfirmSender confirmSender;
std::function<void()> unreadChanged;
std::function<bool(const std::string&)> pluginLookup;

char AsciiLower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
}

// ASCII letters only: the words compared here are protocol words.
bool EqualsNoCase(std::string_view a, std::string_view b)
{
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](char x, char y) { return AsciiLower(x) == AsciiLower(y); });
}

std::string Folded(std::string_view s)
{
    std::string out(s);
    for (char& c : out)
        c = AsciiLower(c);
    return out;
}

void LowerUnread(int n)
{
    Settings.UnreadCount -= n;
}

} // namespace

const char* ShowWord(int code)
{
    static const char* const words[] = {"online", "offline", "online", "away", "dnd", "chat"};
    return code >= 0 && code <= 5 ? words[code] : "online";
}

TNCUserRec::~TNCUserRec()
{
    LowerUnread(static_cast<int>(Messages.size()));
}

bool IsSubscribed(std::string_view s)
{
    // Called for every contact on each list update: lengths first.
    if (s.size() == 2)
        return AsciiLower(s[0]) == 't' && AsciiLower(s[1]) == 'o';
    return s.size() == 4 && AsciiLower(s[0]) == 'b' && AsciiLower(s[1]) == 'o' && AsciiLower(s[2]) == 't' &&
           AsciiLower(s[3]) == 'h';
}

bool IsSubscribed(const TNCUserRec& contact)
{
    return IsSubscribed(contact.Subscription);
}

std::string CutText(std::string_view text, std::size_t max)
{
    std::size_t chars = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80)
            continue; // continuation byte
        if (chars++ == max)
            return std::string(text.substr(0, i));
    }
    return std::string(text);
}

void InitRoster()
{
    ClearUserList();
    GroupCounter = 1;
}

void DoneRoster()
{
    ClearUserList();
}

TNCUserRec* FindUser(std::string_view jid)
{
    const Guard lock(RosterLock);
    const auto it = usersByJid.find(std::string(jid));
    return it == usersByJid.end() ? nullptr : it->second;
}

TNCUserRec* FindUserById(std::uint64_t uid)
{
    const Guard lock(RosterLock);
    const auto it = usersByUid.find(uid);
    return it == usersByUid.end() ? nullptr : it->second;
}

TGroupRec* FindGroupById(std::uint64_t uid)
{
    const Guard lock(RosterLock);
    for (const auto& g : GroupList)
        if (g->Uid == uid)
            return g.get();
    return nullptr;
}

TGroupRec* FindOrAddGroup(std::string_view name)
{
    const Guard lock(RosterLock);
    const std::string key = Folded(name);
    if (const auto it = groupsByFoldedName.find(key); it != groupsByFoldedName.end())
        return it->second;
    auto group = std::make_unique<TGroupRec>();
    group->Name = std::string(name);
    if (!name.empty()) {
        group->SortCode = {static_cast<char>(48 + GroupCounter / 10), static_cast<char>(48 + GroupCounter % 10)};
        ++GroupCounter;
    } else {
        group->SortCode = "99";
    }
    SetGroupColor(*group, DefaultGroupColor);
    group->Uid = nextUid++;
    TGroupRec* raw = group.get();
    TRosterAccess::Groups().push_back(std::move(group));
    groupsByFoldedName.emplace(key, raw);
    return raw;
}

TGroupRec* FindGroupByCode(std::string_view code)
{
    const Guard lock(RosterLock);
    for (const auto& g : GroupList)
        if (g->SortCode == code)
            return g.get();
    return nullptr;
}

TGroupRec* FindGroupByName(std::string_view displayName)
{
    const Guard lock(RosterLock);
    for (const auto& g : GroupList)
        if (GroupDisplayName(*g) == displayName)
            return g.get();
    return nullptr;
}

std::string GroupDisplayName(const TGroupRec& group)
{
    return group.Name.empty() ? Settings.NoGroupText : group.Name;
}

void SetGroupColor(TGroupRec& group, TColor color)
{
    group.Color = color;
    group.BackColor = TintColor(color, 10);
}

TColor TintColor(TColor color, int percent)
{
    TColor out = 0;
    for (int shift = 0; shift < 24; shift += 8) {
        const int c = static_cast<int>((color >> shift) & 0xFF);
        const int v = (25500 - (255 - c) * percent) / 100;
        out |= static_cast<TColor>(v & 0xFF) << shift;
    }
    return out;
}

std::string FullJID(const TNCUserRec& contact)
{
    const Guard lock(RosterLock);
    return contact.Resource.empty() ? contact.JID : contact.JID + "/" + contact.Resource;
}

void SetConfirmSender(ConfirmSender send)
{
    confirmSender = std::move(send);
}

void SetUnreadChanged(std::function<void()> changed)
{
    unreadChanged = std::move(changed);
}

void ConfirmAndDiscard(TNCUserRec& contact)
{
    while (!contact.Messages.empty()) {
        ParserPtr stanza = std::move(contact.Messages.back());
        contact.Messages.pop_back();
        try {
            if (stanza && stanza->FindTag("message") && !stanza->TagAttr("message", "id").empty() && confirmSender)
                confirmSender(*stanza);
        } catch (...) {
            DebugText("ConfirmAndDiscard EXCEPTION");
        }
        LowerUnread(1);
    }
    CountMessages();
}

void RemoveUser(TNCUserRec* contact)
{
    if (!contact)
        return;
    auto& users = TRosterAccess::Users();
    std::unique_ptr<TNCUserRec> owned;
    {
        const Guard lock(RosterLock);
        const auto it = std::find_if(users.begin(), users.end(), [&](const auto& u) { return u.get() == contact; });
        if (it == users.end())
            return;
        owned = std::move(*it);
        users.erase(it);
        usersByJid.erase(owned->JID);
        usersByUid.erase(owned->Uid);
    }
    ConfirmAndDiscard(*owned);
    owned.reset();
    if (unreadChanged)
        unreadChanged();
}

TNCUserRec* AddOrUpdateUser(std::string_view name, std::string_view jid, std::string_view subscription,
                            std::string_view groupName, std::uint8_t presence)
{
    const bool remove = EqualsNoCase(subscription, "remove");
    if (TNCUserRec* found = FindUser(jid)) {
        found->Name = CutText(name);
        found->Subscription = CutText(subscription);
        found->Group = FindOrAddGroup(groupName);
        if (remove) {
            RemoveUser(found);
            return nullptr;
        }
        return found;
    }
    if (remove)
        return nullptr; // nothing to remove: no contact is made for it
    auto contact = std::make_unique<TNCUserRec>();
    contact->Name = CutText(name);
    contact->JID = std::string(jid); // kept whole: it is the key of later look-ups
    contact->Subscription = CutText(subscription);
    contact->Group = FindOrAddGroup(groupName);
    contact->Presence = presence;
    contact->Uid = nextUid++;
    TNCUserRec* raw = contact.get();
    const Guard lock(RosterLock);
    TRosterAccess::Users().push_back(std::move(contact));
    usersByJid.emplace(raw->JID, raw);
    usersByUid.emplace(raw->Uid, raw);
    return raw;
}

int RemoveUnwantedUsers()
{
    std::vector<TNCUserRec*> unwanted;
    {
        const Guard lock(RosterLock);
        for (auto it = UserList.end(); it != UserList.begin();) {
            const auto& u = *--it;
            if (u->Presence == PresUnknown && u->Subscription == "none")
                unwanted.push_back(u.get());
        }
    }
    for (TNCUserRec* u : unwanted)
        RemoveUser(u);
    return static_cast<int>(unwanted.size());
}

void QueueStanza(TNCUserRec& contact, ParserPtr stanza)
{
    if (stanza)
        contact.Messages.push_back(std::move(stanza));
}

ParserPtr TakeStanza(TNCUserRec& contact, const TXMLParser* stanza)
{
    auto& q = contact.Messages;
    const auto it = std::find_if(q.begin(), q.end(), [&](const ParserPtr& p) { return p.get() == stanza; });
    if (it == q.end())
        return nullptr;
    ParserPtr out = std::move(*it);
    q.erase(it);
    return out;
}

void CountMessages()
{
    const Guard lock(RosterLock);
    for (const auto& g : GroupList)
        g->Unread = 0;
    OnlineUnread = OfflineUnread = UnauthUnread = 0;
    for (const auto& u : UserList) {
        if (u->Messages.empty())
            continue;
        const int n = static_cast<int>(u->Messages.size());
        const bool subscribed = IsSubscribed(*u);
        if (u->Presence != PresUnknown && u->Presence != PresOffline && subscribed) {
            if (u->Group)
                u->Group->Unread += n;
            OnlineUnread += n;
        }
        if (u->Presence == PresOffline && subscribed)
            OfflineUnread += n;
        if (EqualsNoCase(u->Subscription, "from") || EqualsNoCase(u->Subscription, "none"))
            UnauthUnread += n;
    }
}

int CountGroupMembers()
{
    const Guard lock(RosterLock);
    for (const auto& g : GroupList) {
        g->HasOnline = false;
        g->OnlineCount = 0;
    }
    for (const auto& u : UserList)
        if (u->Group && u->Presence != PresUnknown && u->Presence != PresOffline && IsSubscribed(*u))
            ++u->Group->OnlineCount;
    for (const auto& g : GroupList)
        g->HasOnline = g->OnlineCount > 0;
    return 2;
}

void SetAllMyPresence(std::uint8_t code)
{
    const Guard lock(RosterLock);
    for (const auto& u : UserList)
        u->MyPresence = code;
}

void ClearUsersMessages()
{
    const Guard lock(RosterLock);
    for (const auto& u : UserList) {
        LowerUnread(static_cast<int>(u->Messages.size()));
        u->Messages.clear();
    }
}

void ClearUserList()
{
    const Guard lock(RosterLock);
    TRosterAccess::Users().clear(); // each record frees its queue
    usersByJid.clear();
    usersByUid.clear();
    TRosterAccess::Groups().clear();
    groupsByFoldedName.clear();
    GroupCounter = 0;
}

std::string StanzaPluginId(const TXMLParser& stanza)
{
    const std::string ns = stanza.TagAttr("x", "xmlns");
    if (ns.size() < 16)
        return {};
    return ns.substr(15, 20);
}

void SetPluginLookup(std::function<bool(const std::string& id)> lookup)
{
    pluginLookup = std::move(lookup);
}

bool IsPlainMessage(const TXMLParser& stanza)
{
    const std::string id = StanzaPluginId(stanza);
    return id.empty() || !pluginLookup || !pluginLookup(id);
}

int PlainMessageCount(const TNCUserRec& contact)
{
    int n = 0;
    for (const ParserPtr& p : contact.Messages) {
        try {
            n += p && IsPlainMessage(*p);
        } catch (...) {
        }
    }
    return n;
}

std::string LocalTempDir()
{
    QString base = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
    if (base.isEmpty())
        base = QDir::homePath() + "/.ombrix";
    const QString path = base + "/temp/local/";
    QDir().mkpath(path); // a failure is ignored: the path is still returned
    return path.toStdString();
}

} // namespace ombrix
