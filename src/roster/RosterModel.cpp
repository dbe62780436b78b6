#include "roster/RosterModel.h"

#include "core/AsciiCase.h"
#include "core/Log.h"
#include "core/Settings.h"
#include "xml/XMLParser.h"

#include <QDir>
#include <QStandardPaths>

#include <algorithm>
#include <exception>

namespace ombrix {

namespace {

using Guard = std::lock_guard<std::recursive_mutex>;

} // namespace

bool IsSubscribed(std::string_view s)
{
    return EqualsNoCase(s, "to") || EqualsNoCase(s, "both");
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

std::string StanzaPluginId(const TXMLParser& stanza)
{
    const std::string ns = stanza.TagAttr("x", "xmlns");
    if (ns.size() < 16)
        return {};
    return ns.substr(15, 20);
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

// ---- the model ---------------------------------------------------------------

TRosterModel::TRosterModel() = default;

TRosterModel::~TRosterModel()
{
    listeners_.clear(); // nobody is told of the last frees
    ClearUserList();
}

void TRosterModel::AddListener(IRosterModelListener* listener)
{
    if (listener && std::find(listeners_.begin(), listeners_.end(), listener) == listeners_.end())
        listeners_.push_back(listener);
}

void TRosterModel::RemoveListener(IRosterModelListener* listener)
{
    listeners_.erase(std::remove(listeners_.begin(), listeners_.end(), listener), listeners_.end());
}

void TRosterModel::AddUnread(int delta)
{
    if (delta == 0)
        return;
    unread_ += delta;
    // A listener may remove itself while it is told.
    const std::vector<IRosterModelListener*> listeners = listeners_;
    for (IRosterModelListener* l : listeners)
        l->UnreadChanged(unread_);
}

TNCUserRec* TRosterModel::FindUser(std::string_view jid) const
{
    const Guard lock(RosterLock);
    return usersByJid_.Find(jid);
}

TNCUserRec* TRosterModel::FindUserById(std::uint64_t uid) const
{
    const Guard lock(RosterLock);
    const auto it = usersByUid_.find(uid);
    return it == usersByUid_.end() ? nullptr : it->second;
}

TGroupRec* TRosterModel::FindGroupById(std::uint64_t uid) const
{
    const Guard lock(RosterLock);
    for (const auto& g : GroupList)
        if (g->Uid == uid)
            return g.get();
    return nullptr;
}

TGroupRec* TRosterModel::FindOrAddGroup(std::string_view name)
{
    const Guard lock(RosterLock);
    const std::string key = LowerAscii(name);
    if (const auto it = groupsByFoldedName_.find(key); it != groupsByFoldedName_.end())
        return it->second;
    auto group = std::make_unique<TGroupRec>();
    group->Name = std::string(name);
    if (!name.empty()) {
        group->SortCode = {static_cast<char>(48 + groupCounter_ / 10), static_cast<char>(48 + groupCounter_ % 10)};
        ++groupCounter_;
    } else {
        group->SortCode = "99";
    }
    SetGroupColor(*group, DefaultGroupColor);
    group->Uid = nextUid_++;
    TGroupRec* raw = group.get();
    GroupList.items_.push_back(std::move(group));
    groupsByFoldedName_.emplace(key, raw);
    return raw;
}

TGroupRec* TRosterModel::FindGroupByCode(std::string_view code) const
{
    const Guard lock(RosterLock);
    for (const auto& g : GroupList)
        if (g->SortCode == code)
            return g.get();
    return nullptr;
}

TGroupRec* TRosterModel::FindGroupByName(std::string_view displayName) const
{
    const Guard lock(RosterLock);
    for (const auto& g : GroupList)
        if (GroupDisplayName(*g) == displayName)
            return g.get();
    return nullptr;
}

std::string TRosterModel::FullJID(const TNCUserRec& contact) const
{
    const Guard lock(RosterLock);
    return contact.Resource.empty() ? contact.JID : contact.JID + "/" + contact.Resource;
}

void TRosterModel::ConfirmAndDiscard(TNCUserRec& contact)
{
    const int n = static_cast<int>(contact.Messages.size());
    while (!contact.Messages.empty()) {
        ParserPtr stanza = std::move(contact.Messages.back());
        contact.Messages.pop_back();
        try {
            if (stanza && stanza->FindTag("message") && !stanza->TagAttr("message", "id").empty())
                for (IRosterModelListener* l : listeners_)
                    l->DiscardedUnread(*stanza);
        } catch (const std::exception& e) {
            DebugText(std::string("The confirmation of a discarded message failed: ") + e.what());
        }
    }
    CountMessages();
    AddUnread(-n);
}

void TRosterModel::RemoveUser(TNCUserRec* contact)
{
    if (!contact)
        return;
    auto& users = UserList.items_;
    std::unique_ptr<TNCUserRec> owned;
    {
        const Guard lock(RosterLock);
        const auto it = std::find_if(users.begin(), users.end(), [&](const auto& u) { return u.get() == contact; });
        if (it == users.end())
            return;
        owned = std::move(*it);
        users.erase(it);
        usersByJid_.Erase(owned->JID);
        usersByUid_.erase(owned->Uid);
    }
    ConfirmAndDiscard(*owned);
}

TNCUserRec* TRosterModel::AddOrUpdateUser(std::string_view name, std::string_view jid, std::string_view subscription,
                                          std::string_view groupName, PresenceCode presence)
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
    contact->Uid = nextUid_++;
    TNCUserRec* raw = contact.get();
    const Guard lock(RosterLock);
    UserList.items_.push_back(std::move(contact));
    usersByJid_.Insert(raw);
    usersByUid_.emplace(raw->Uid, raw);
    return raw;
}

int TRosterModel::RemoveUnwantedUsers()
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

void TRosterModel::QueueStanza(TNCUserRec& contact, ParserPtr stanza)
{
    if (!stanza)
        return;
    contact.Messages.push_back(std::move(stanza));
    AddUnread(1);
}

ParserPtr TRosterModel::TakeStanza(TNCUserRec& contact, const TXMLParser* stanza)
{
    auto& q = contact.Messages;
    const auto it = std::find_if(q.begin(), q.end(), [&](const ParserPtr& p) { return p.get() == stanza; });
    if (it == q.end())
        return nullptr;
    ParserPtr out = std::move(*it);
    q.erase(it);
    AddUnread(-1);
    return out;
}

ContactSection SectionOf(const TNCUserRec& contact)
{
    if (!IsSubscribed(contact))
        return ContactSection::Unauthorized;
    return contact.Presence < PresOnline ? ContactSection::Offline : ContactSection::Online;
}

const TRosterModel& TRosterModel::Recount() const
{
    if (!countDue_)
        return *this;
    countDue_ = false;
    const Guard lock(RosterLock);
    for (const auto& g : GroupList)
        g->Unread = 0;
    onlineUnread_ = offlineUnread_ = unauthUnread_ = 0;
    for (const auto& u : UserList) {
        if (u->Messages.empty())
            continue;
        const int n = static_cast<int>(u->Messages.size());
        switch (SectionOf(*u)) {
        case ContactSection::Online:
            if (u->Group)
                u->Group->Unread += n;
            onlineUnread_ += n;
            break;
        case ContactSection::Offline: offlineUnread_ += n; break;
        case ContactSection::Unauthorized: unauthUnread_ += n; break;
        }
    }
    return *this;
}

int TRosterModel::CountGroupMembers()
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

void TRosterModel::SetAllMyPresence(PresenceCode code)
{
    const Guard lock(RosterLock);
    for (const auto& u : UserList)
        u->MyPresence = code;
}

void TRosterModel::ClearUsersMessages()
{
    int freed = 0;
    {
        const Guard lock(RosterLock);
        for (const auto& u : UserList) {
            freed += static_cast<int>(u->Messages.size());
            u->Messages.clear();
        }
    }
    CountMessages();
    AddUnread(-freed);
}

void TRosterModel::ClearUserList()
{
    int freed = 0;
    {
        const Guard lock(RosterLock);
        for (const auto& u : UserList)
            freed += static_cast<int>(u->Messages.size());
        UserList.items_.clear(); // each record frees its queue
        usersByJid_.Clear();
        usersByUid_.clear();
        GroupList.items_.clear();
        groupsByFoldedName_.clear();
        groupCounter_ = 0;
        CountMessages();
    }
    AddUnread(-freed);
}

bool TRosterModel::IsPlainMessage(const TXMLParser& stanza) const
{
    const std::string id = StanzaPluginId(stanza);
    return id.empty() || !pluginLookup_ || !pluginLookup_->IsLoadedPlugin(id);
}

bool TRosterModel::IsReadableMessage(const TXMLParser& stanza) const
{
    return stanza.FindTag("message") && IsPlainMessage(stanza);
}

int TRosterModel::PlainMessageCount(const TNCUserRec& contact) const
{
    int n = 0;
    for (const ParserPtr& p : contact.Messages) {
        try {
            n += p && IsReadableMessage(*p);
        } catch (const std::exception& e) {
            DebugText(std::string("A queued stanza could not be examined: ") + e.what());
        }
    }
    return n;
}

} // namespace ombrix
