/*
 * Turns roster and presence stanzas into contact records and contact-list rows, and sends the
 * stanzas the roster needs in reply. The router feeds HandleRoster and HandlePresence. These
 * update records through AddOrUpdateUser, then either change rows at once or post WM_UPDATEUSER or
 * WM_REBUILDLIST so the change runs later on the target's thread. Each row's text begins with a
 * five-character key built by ContactRowText or GroupHeaderText, and TRosterRows sorts rows by
 * that key. RebuildList and UpdateUsersList hold RosterLock while they change rows.
 */
#include "roster/RosterSync.h"


#include "core/LangText.h"
#include "core/Log.h"
#include "core/OmbrixUtils.h"
#include "core/Settings.h"
#include "core/WindowMessages.h"
#include "platform/MessageTarget.h"
#include "roster/RosterModel.h"
#include "roster/RosterUi.h"
#include "session/IDRegList.h"
#include "session/StanzaFormat.h"
#include "session/StanzaRouter.h"
#include "xml/XMLParser.h"

#include <cctype>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace ombrix {

using platform::MessageTarget;
using platform::PostedMessage;

namespace {

using Guard = std::lock_guard<std::recursive_mutex>;

constexpr const char* BatchStart = "<iq type=\"set\" id=\"%s\"><query xmlns=\"jabber:iq:roster\">";
constexpr const char* BatchItem = "<item jid=\"%s\" subscription=\"%s\" name=\"%s\"/>";
constexpr const char* BatchEnd = "</query></iq>";
constexpr const char* Subscribe = "<presence to=\"%s\" type=\"subscribe\"/>";
constexpr const char* Subscribed = "<presence to=\"%s\" type=\"subscribed\"/>";
// "subscribtion" is what the service has always been sent here.
constexpr const char* NewUser = "<iq type=\"set\" id=\"%s\"><query xmlns=\"jabber:iq:roster\"><item jid=\"%s\" "
                                "name=\"%s\" subscribtion=\"\"/></query></iq>";
constexpr const char* Confirm =
    "<iq type=\"set\" id=\"%s\"><query xmlns=\"ombrix:iq:confirm\"><confirm id=\"%s\" from=\"%s\"/></query></iq>";
constexpr const char* MessageSound = "resource/income_message.wav";

// Used for case-blind matching of wire values, for example "remove" becomes "REMOVE".
std::string Upper(std::string s)
{
    for (char& c : s)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// b must already be upper case, or no string ever matches it.
bool EqualsNoCase(const std::string& a, const char* b)
{
    return Upper(a) == b;
}

TRowObject ObjectOf(const TNCUserRec& contact)
{
    return {TRowObject::Contact, contact.Uid};
}

// A header key is "0", the two-character group sort code, then "04". Code "12" gives "01204Name",
// which sorts before that group's contacts ("01295…") because "0" < "9".
std::string GroupHeaderText(const TGroupRec& group)
{
    return "0" + group.SortCode + "04" + GroupDisplayName(group);
}

} // namespace

TRoster::TRoster(MessageTarget& target, StanzaSend send, IRosterUi& ui, TOwnPresence& presence)
    : target_(target), send_(std::move(send)), ui_(ui), presence_(presence)
{
    // WParam carries the contact's Uid rather than a pointer. That is why the lookup by id can
    // find nothing.
    target_.On(WM_UPDATEUSER, [this](PostedMessage& m) {
        // The contact may have gone since the message was posted.
        if (TNCUserRec* contact = FindUserById(static_cast<std::uint64_t>(m.WParam)))
            UpdateUsersList(contact);
    });
    target_.On(WM_REBUILDLIST, [this](PostedMessage&) { RebuildList(); });
    // The confirmation echoes the id and sender of the received message stanza under a fresh
    // request id.
    SetConfirmSender([this](const TXMLParser& stanza) {
        send_(FormatStanza(Confirm, {NewId("CONFIRM"), FromWire(stanza.TagAttr("message", "id")),
                                     FromWire(stanza.TagAttr("message", "from"))}));
    });
    SetUnreadChanged([this] { ui_.UpdateTrayIcon(); });
}

// Swaps in do-nothing handlers and empties the callbacks, so a message or callback arriving after
// destruction no longer reaches this object.
TRoster::~TRoster()
{
    target_.On(WM_UPDATEUSER, [](PostedMessage&) {});
    target_.On(WM_REBUILDLIST, [](PostedMessage&) {});
    SetConfirmSender({});
    SetUnreadChanged({});
}

void TRoster::Attach(TStanzaRouter& router)
{
    router.OnElement("presence", [this](ParserPtr p) { HandlePresence(std::move(p)); });
    router.OnNamespace("jabber:iq:roster", [this](ParserPtr p) { HandleRoster(std::move(p)); });
}

// The Uid travels as the message's WParam; the WM_UPDATEUSER handler casts it back to 64 bits.
void TRoster::Post(int msg, std::uintptr_t wParam)
{
    MessageTarget::Post(target_.Id(), PostedMessage{msg, static_cast<std::intptr_t>(wParam), 0, nullptr});
}

// ---- roster ----------------------------------------------------------------

void TRoster::HandleRoster(ParserPtr stanza)
{
    if (!stanza)
        return;
    // The name batch is the client's own idea: a refusal is not shown to the user.
    const std::string batchId = NewId("roster");
    // Items with no name are collected into one roster set that gives each one its JID's user part
    // as its name.
    std::string batch = FormatStanza(BatchStart, {batchId});
    int count = 0;
    // Scanning starts at index 1. An item's group is read only from the tag directly after it, so
    // an item followed by anything else gets no group.
    for (int i = 1; i < stanza->Count(); ++i) {
        const TXMLTag* item = stanza->TagAt(i);
        if (item->TagName != "item")
            continue;
        const TXMLTag* next = stanza->TagAt(i + 1);
        const std::string group = next && next->TagName == "group" ? FromWire(next->TagText) : std::string();
        const std::string name = FromWire(item->Attr("name"));
        const std::string jid = FromWire(item->Attr("jid"));
        const std::string subscription = FromWire(item->Attr("subscription"));
        const bool removal = EqualsNoCase(subscription, "REMOVE");
        // Every item is stored as offline; presence stanzas set the real state later.
        AddOrUpdateUser(name, jid, subscription, group, PresOffline);
        // A removed item needs no name; asking for one would send the removal back.
        if (name.empty() && !removal) {
            batch += FormatStanza(BatchItem, {jid, subscription, JidUser(jid)});
            ++count;
        }
        // The pending subscription is cleared as soon as its item arrives, so the question about
        // it is asked at most once.
        if (!PendingSubscription.empty() && jid == PendingSubscription) {
            const std::string pending = PendingSubscription;
            PendingSubscription.clear();
            if (EqualsNoCase(subscription, "NONE") || EqualsNoCase(subscription, "FROM")) {
                if (Settings.subyes || ui_.AskYesNo(LangFormat(237, {jid})))
                    send_(FormatStanza(Subscribe, {pending}));
            }
        }
    }
    // The list is rebuilt before the name batch is sent, so unnamed contacts show under their
    // stored names until the reply arrives.
    RebuildList();
    if (count > 0) {
        RegisterBackgroundRequest(batchId);
        send_(batch + BatchEnd);
    }
    // The first roster reply is what triggers the initial own presence.
    if (presence_.InitialPresencePending()) {
        ui_.StopTrayAnimation();
        presence_.SendInitialPresence();
    }
}

// ---- presence --------------------------------------------------------------

void TRoster::HandlePresence(ParserPtr stanza)
{
    if (!stanza)
        return;
    const std::string type = Upper(FromWire(stanza->TagAttr("presence", "type")));
    const std::string from = FromWire(stanza->TagAttr("presence", "from"));
    TNCUserRec* contact = FindUser(BareJid(from));
    const bool request = type == "SUBSCRIBE";

    // Subscribe and unsubscribe stanzas carry no presence change, so they skip this block.
    if (contact && !request && type != "UNSUBSCRIBE") {
        const std::uint8_t old = contact->Presence;
        const std::string oldStatus = contact->Status;
        // An empty or "available" type means online and any other type means offline; a show value
        // below can then override it.
        contact->Presence = type.empty() || type == "AVAILABLE" ? PresOnline : PresOffline;
        contact->Status = CutText(FromWire(stanza->TagText("status")));
        const std::string show = Upper(FromWire(stanza->TagText("show")));
        if (show == "AWAY")
            contact->Presence = PresAway;
        else if (show == "DND")
            contact->Presence = PresDnd;
        else if (show == "CHAT")
            contact->Presence = PresChat;
        else if (show == "ONLINE")
            contact->Presence = PresOnline;
        if (contact->Presence != old || contact->Status != oldStatus) {
            // Moving to or from offline changes the row's section, so the row is rebuilt through a
            // posted message; other changes only repaint.
            if (old == PresOffline || contact->Presence == PresOffline)
                Post(WM_UPDATEUSER, contact->Uid);
            else
                RepaintContact(*contact);
        }
    }
    if (!request)
        return;

    // Without auto-accept, the request is handled like an incoming message that waits on the
    // contact for the user to answer.
    if (!Settings.subyes) {
        if (!contact) {
            // An unknown requester gets a record with subscription "none" and unknown presence,
            // marked as coming from a request.
            contact = AddOrUpdateUser(JidUser(from), BareJid(from), "none", "", PresUnknown);
            if (!contact)
                return;
            contact->FromRequest = true;
            Post(WM_REBUILDLIST, 0);
        }
        // The pointer is taken before the stanza is moved into the contact's queue. The JID is
        // copied for the same reason, since ShowStanza may take the stanza out again.
        const TXMLParser* queued = stanza.get();
        const std::string jid = contact->JID;
        QueueStanza(*contact, std::move(stanza));
        CountMessages();
        const int show = presence_.CurrentShow();
        if ((show == PresOnline && Settings.visibleononline) || (show == PresChat && Settings.visibleonchat)) {
            ui_.SetCurrentContact(jid);
            ++Settings.UnreadCount;
            if (IsPlainMessage(*queued))
                ui_.ShowStanza(jid, *queued); // may take it out of the queue
        } else {
            RepaintContact(*contact);
            // The count is clamped at zero before it is incremented, so a negative value never
            // survives a new request.
            if (Settings.UnreadCount < 0)
                Settings.UnreadCount = 0;
            ++Settings.UnreadCount;
            ui_.UpdateTrayIcon();
        }
        if (Settings.playmessagesound)
            ui_.PlaySound(MessageSound);
        return;
    }

    // With auto-accept, the request is approved at once. A contact already subscribed needs
    // nothing more.
    send_(FormatStanza(Subscribed, {from}));
    if (contact && IsSubscribed(*contact))
        return;
    // An unknown sender is first added to the roster, then subscribed back.
    if (!contact)
        send_(FormatStanza(NewUser, {NewId("NEWUSER"), from, JidUser(from)}));
    send_(FormatStanza(Subscribe, {from}));
}

// ---- rows ------------------------------------------------------------------

void TRoster::AddRow(const std::string& text, TRowObject object)
{
    // Empty text is how ContactRowText says a contact is hidden.
    if (text.empty())
        return;
    // The first key character is the section: '0' and '1' follow son, '2' follows soff, and '3'
    // follows saw. A row in a closed section is not added.
    const char section = text[0];
    const bool open = ((section == '0' || section == '1') && Settings.son) || (section == '2' && Settings.soff) ||
                      (section == '3' && Settings.saw);
    if (open)
        rows_.Insert(text, object);
}

std::string TRoster::ContactRowText(const TNCUserRec& contact) const
{
    // Subscribed contacts start in section 0 and others in section 3; a subscribed contact below
    // PresOnline moves to section 2. Key characters 3–4 ("95") mark a contact row.
    std::string key = IsSubscribed(contact) ? "00095" : "33095";
    if (key == "00095" && contact.Presence < PresOnline)
        key = "22095";
    if (Settings.onlyonline && key[0] != '0')
        return {};
    // Online contacts take their group's sort code into key characters 1–2. Code "12" gives
    // "01295Name", and code "99" moves the row to section 1. A collapsed group hides its members.
    if (key[0] == '0' && !GroupList.Empty() && contact.Group) {
        const std::string& code = contact.Group->SortCode;
        key[1] = code.size() > 0 ? code[0] : '0';
        key[2] = code.size() > 1 ? code[1] : '0';
        if (code == "99")
            key[0] = '1';
        if (!contact.Group->Expanded)
            return {};
    }
    return key + contact.Name;
}

void TRoster::RepaintContact(const TNCUserRec& contact)
{
    // IndexOf gives -1 when the contact has no row, and Repaint ignores that.
    rows_.Repaint(rows_.IndexOf(ObjectOf(contact)));
}

void TRoster::RebuildList()
{
    // A batch replaces all rows and sorts them once, rather than once per insert.
    const Guard lock(RosterLock);
    rows_.BeginBatch();
    rows_.Clear();
    for (const auto& u : UserList) {
        try {
            AddRow(ContactRowText(*u), ObjectOf(*u));
        } catch (...) {
            DebugText("UpdateUsersList Exception");
        }
    }
    // Section headers end in "000" and are inserted directly, bypassing AddRow, so they stay even
    // when their section is closed.
    rows_.Insert("00000" + LangText(35), {});
    if (!Settings.onlyonline) {
        rows_.Insert("22000" + LangText(36), {});
        rows_.Insert("33000" + LangText(37), {});
    }
    // Only groups with an online member get a header. These go through AddRow, so they vanish when
    // the online section is closed.
    if (!GroupList.Empty()) {
        CountGroupMembers();
        for (const auto& g : GroupList)
            if (g->HasOnline)
                AddRow(GroupHeaderText(*g), {TRowObject::Group, g->Uid});
    }
    rows_.EndBatch();
}

void TRoster::UpdateUsersList(TNCUserRec* contact)
{
    if (!contact)
        return;
    const Guard lock(RosterLock);
    bool changed = false;
    CountGroupMembers();
    const TRowObject object = ObjectOf(*contact);
    bool found = false;
    // Only the last row carrying this contact is updated. Re-adding it after removal places it
    // where the new text sorts.
    for (int i = rows_.Count() - 1; i >= 0; --i) {
        if (!(rows_.At(i).Object == object))
            continue;
        found = true;
        try {
            const std::string text = ContactRowText(*contact);
            if (text != rows_.Text(i)) {
                rows_.Remove(i);
                AddRow(text, object);
                changed = true;
            }
            break;
        } catch (...) {
            DebugText("UpdateUsersList Exception");
        }
    }
    if (!found)
        AddRow(ContactRowText(*contact), object);

    // Group headers follow the members counted online. A header that is
    // still right stays where it is; the rows come out the same as when every
    // header is dropped and added again.
    std::unordered_map<std::uint64_t, std::string> wanted;
    for (const auto& g : GroupList)
        if (g->HasOnline)
            wanted.emplace(g->Uid, GroupHeaderText(*g));
    // Headers start with "0": they sort before every other section's rows.
    std::vector<int> stale;
    // The scan stops at the first row past section 0. A kept header is removed from wanted, so
    // only the missing ones are added below.
    for (int i = 0; i < rows_.Count(); ++i) {
        const TRosterRow& row = rows_.At(i);
        if (!row.Text.empty() && row.Text[0] > '0')
            break;
        if (row.Text.size() < 5 || row.Text[4] != '4' || row.Object.Type == TRowObject::None)
            continue;
        const auto it = wanted.find(row.Object.Uid);
        if (row.Object.Type == TRowObject::Group && it != wanted.end() && it->second == row.Text)
            wanted.erase(it);
        else
            stale.push_back(i);
    }
    // Removal runs from the highest index down, so the indices still to be removed stay valid.
    for (auto it = stale.rbegin(); it != stale.rend(); ++it) {
        rows_.Remove(*it);
        changed = true;
    }
    for (const auto& g : GroupList)
        if (const auto it = wanted.find(g->Uid); it != wanted.end()) {
            AddRow(it->second, {TRowObject::Group, g->Uid});
            changed = true;
        }
    if (changed)
        rows_.RepaintAll();
}

void TRoster::SessionEnded(bool reconnectPending)
{
    ClearUsersMessages();
    Settings.UnreadCount = 0;
    if (reconnectPending) {
        rows_.RepaintAll();
        return;
    }
    ClearUserList();
    RebuildList();
}

} // namespace ombrix
