/*
 * Keeps the contact list's rows in step with the roster model and answers roster and presence
 * stanzas. Roster stanzas update the model, ask the server for missing names, may renew a pending
 * subscription and trigger the initial presence. Presence stanzas change a contact's show and
 * status, and they hand subscription requests to the inbox or accept them at once. Rows change
 * through a full RebuildList or through UpdateUsersList for one contact, and posted messages older
 * than the last rebuild are dropped. A row text begins with a section character and sort codes,
 * which fix its place and whether it shows.
 */
#include "roster/Roster.h"


#include "core/AsciiCase.h"
#include "core/LangText.h"
#include "core/Log.h"
#include "core/OmbrixUtils.h"
#include "core/Settings.h"
#include "core/WindowMessages.h"
#include "platform/MessageTarget.h"
#include "roster/Inbox.h"
#include "roster/RosterMessages.h"
#include "roster/RosterModel.h"
#include "roster/RosterUi.h"
#include "session/IDRegList.h"
#include "session/StanzaFormat.h"
#include "session/StanzaRouter.h"
#include "xml/XMLParser.h"

#include <exception>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

namespace ombrix {

using platform::MessageTarget;

namespace {

using Guard = std::lock_guard<std::recursive_mutex>;

TRowObject ObjectOf(const TNCUserRec& contact)
{
    return {TRowObject::Contact, contact.Uid};
}

std::string GroupHeaderText(const TGroupRec& group)
{
    // A group with sort code "12" gets "01204" plus its name; its members get "01295", so the
    // header sorts first, and the '4' at index 4 is how UpdateUsersList tells headers apart.
    return "0" + group.SortCode + "04" + GroupDisplayName(group);
}

} // namespace

TRoster::TRoster(TRosterModel& model, MessageTarget& target, StanzaSend send, IRosterUi& ui, TOwnPresence& presence,
                 TInbox& inbox)
    : model_(model), target_(target), send_(std::move(send)), ui_(ui), presence_(presence), inbox_(inbox),
      rows_(model)
{
    target_.On<TUpdateUserMsg>([this](TUpdateUserMsg& m) {
        // The counter holds updates posted but not yet handled; it never drops below zero.
        if (updatesQueued_ > 0)
            --updatesQueued_;
        if (m.Stamp < lastRebuild_)
            return; // a rebuild since has placed the row
        // Each update walks every row: a burst is placed by one rebuild.
        if (updatesQueued_ >= UpdateBurst)
            return RebuildList();
        // The contact may have gone since the message was posted.
        if (TNCUserRec* contact = model_.FindUserById(m.ContactUid))
            UpdateUsersList(contact);
    });
    // A rebuild request posted before the last rebuild is already answered by it.
    target_.On<TRebuildListMsg>([this](TRebuildListMsg& m) {
        if (m.Stamp >= lastRebuild_)
            RebuildList();
    });
    model_.AddListener(this);
}

// Both handlers and the listener go, so neither the model nor a posted message reaches a destroyed
// roster.
TRoster::~TRoster()
{
    model_.RemoveListener(this);
    target_.Off<TUpdateUserMsg>();
    target_.Off<TRebuildListMsg>();
}

void TRoster::UnreadChanged(int)
{
    // The unread marks and the headers' counts.
    rows_.RepaintAll();
}

// A stanza dropped unread still gets its confirmation sent when ConfirmStanza yields one.
void TRoster::DiscardedUnread(const TXMLParser& stanza)
{
    const std::string confirm = ConfirmStanza(stanza);
    if (!confirm.empty())
        send_(confirm);
}

void TRoster::Attach(TStanzaRouter& router)
{
    // Each handler takes ownership of the parser it is given.
    router.OnElement("presence", [this](ParserPtr p) { HandlePresence(std::move(p)); });
    router.OnNamespace("jabber:iq:roster", [this](ParserPtr p) { HandleRoster(std::move(p)); });
}

// ---- roster ----------------------------------------------------------------

void TRoster::HandleRoster(ParserPtr stanza)
{
    if (!stanza)
        return;
    // The name batch is the client's own idea: a refusal is not shown to the user.
    const std::string batchId = NewId("roster");
    // Every nameless item is collected into one request under this id; it is sent only if at least
    // one item qualifies.
    std::string batch = FormatStanza(stanza::RosterBatchStart, {batchId});
    int count = 0;
    // Starts past tag 0, whose type attribute is read below.
    for (int i = 1; i < stanza->Count(); ++i) {
        const TXMLTag* item = stanza->TagAt(i);
        if (item->TagName != "item")
            continue;
        // Only the tag right after an item counts as its group; any further group tag is skipped
        // as a non-item.
        const TXMLTag* next = stanza->TagAt(i + 1);
        const std::string group = next && next->TagName == "group" ? FromWire(next->TagText) : std::string();
        const std::string name = FromWire(item->AttrView("name"));
        const std::string jid = FromWire(item->AttrView("jid"));
        const std::string subscription = FromWire(item->AttrView("subscription"));
        const bool removal = EqualsNoCase(subscription, "remove");
        // Every item goes to the model, removals included, with presence offline.
        model_.AddOrUpdateUser(name, jid, subscription, group, PresOffline);
        // A removed item needs no name; asking for one would send the removal back.
        if (name.empty() && !removal) {
            // The JID's user part is proposed as the name.
            batch += FormatStanza(stanza::RosterBatchItem, {jid, subscription, JidUser(jid)});
            ++count;
        }
        // The first item with the pending JID clears it whatever its subscription. A subscribe is
        // sent only for none or from, and only with subyes set or the user agreeing.
        if (!PendingSubscription.empty() && jid == PendingSubscription) {
            const std::string pending = PendingSubscription;
            PendingSubscription.clear();
            if (EqualsNoCase(subscription, "none") || EqualsNoCase(subscription, "from")) {
                if (Settings.subyes || ui_.AskYesNo(LangFormat(237, {jid})))
                    send_(FormatStanza(stanza::Subscribe, {pending}));
            }
        }
    }
    // The first roster fills the list at once; a burst of pushes is rebuilt once.
    if (UpperAscii(FromWire(stanza->TagAttrAt(0, "type"))) == "RESULT")
        RebuildList();
    else
        MessageTarget::Post(target_.Id(), TRebuildListMsg());
    if (count > 0) {
        RegisterBackgroundRequest(batchId);
        send_(batch + stanza::RosterBatchEnd);
    }
    // Only the first roster stanza after login finds the initial presence pending;
    // SendInitialPresence marks it sent.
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
    // Upper-casing makes the match case-insensitive; an absent type counts as available.
    const std::string type = UpperAscii(FromWire(stanza->TagAttr("presence", "type")));
    const std::string from = FromWire(stanza->TagAttr("presence", "from"));
    // Looked up by bare address, so every resource updates the same contact.
    TNCUserRec* contact = model_.FindUser(BareJid(from));
    const bool request = type == "SUBSCRIBE";

    // Subscribe and unsubscribe carry no availability and leave the shown presence alone.
    if (contact && !request && type != "UNSUBSCRIBE") {
        const PresenceCode old = contact->Presence;
        const std::string oldStatus = contact->Status;
        // A show element refines the result. No type with show "dnd" gives PresDnd, while an
        // unknown show keeps online.
        contact->Presence = type.empty() || type == "AVAILABLE" ? PresOnline : PresOffline;
        contact->Status = CutText(FromWire(stanza->TagText("status")));
        const std::string show = UpperAscii(FromWire(stanza->TagText("show")));
        if (show == "AWAY")
            contact->Presence = PresAway;
        else if (show == "DND")
            contact->Presence = PresDnd;
        else if (show == "CHAT")
            contact->Presence = PresChat;
        else if (show == "ONLINE")
            contact->Presence = PresOnline;
        if (contact->Presence != old || contact->Status != oldStatus) {
            // Going online or offline moves the row between sections, so an update is posted; a
            // change within online only repaints. The counter grows only when posting succeeded.
            if (old == PresOffline || contact->Presence == PresOffline) {
                if (MessageTarget::Post(target_.Id(), TUpdateUserMsg(contact->Uid)))
                    ++updatesQueued_;
            }
            else
                RepaintContact(*contact);
        }
    }
    if (!request)
        return;

    // Without automatic acceptance the request waits in the inbox. An unknown sender is first
    // added with subscription none, marked as from a request, and a rebuild is posted.
    if (!Settings.subyes) {
        if (!contact) {
            contact = model_.AddOrUpdateUser(JidUser(from), BareJid(from), "none", "", PresUnknown);
            if (!contact)
                return;
            contact->FromRequest = true;
            MessageTarget::Post(target_.Id(), TRebuildListMsg());
        }
        // The request's question names the sender; the text the requester added follows.
        std::optional<TNotice> notice;
        // The notice is built only while the main window is in the background, as TInbox expects.
        if (ui_.MainWindowInBackground()) {
            notice = TNotice{LangText(21), LangFormat(34, {contact->JID})};
            if (const std::string status = FromWire(stanza->TagText("status")); !status.empty())
                notice->Text += "\n" + status;
        }
        inbox_.Deliver(*contact, std::move(stanza),
                       [this](TNCUserRec& c, const TXMLParser& s) { ui_.ShowStanza(c.JID, s); }, std::move(notice));
        return;
    }

    // With automatic acceptance the sender is granted at once. An already subscribed contact needs
    // nothing more; otherwise an unknown sender is added under its user part, and a subscription
    // is asked back.
    send_(FormatStanza(stanza::Subscribed, {from}));
    if (contact && IsSubscribed(*contact))
        return;
    if (!contact)
        send_(FormatStanza(stanza::NewUser, {NewId("NEWUSER"), from, JidUser(from)}));
    send_(FormatStanza(stanza::Subscribe, {from}));
}

// ---- rows ------------------------------------------------------------------

void TRoster::AddRow(const std::string& text, TRowObject object)
{
    if (text.empty())
        return;
    // Sections 0 and 1 show under son, 2 under soff and 3 under saw; a row of a closed or other
    // section is not inserted.
    const char section = text[0];
    const bool open = ((section == '0' || section == '1') && Settings.son) || (section == '2' && Settings.soff) ||
                      (section == '3' && Settings.saw);
    if (open)
        rows_.Insert(text, object);
}

std::string TRoster::ContactRowText(const TNCUserRec& contact) const
{
    // With section character '2' a contact Ann gets "22095Ann".
    std::string key = std::string(2, static_cast<char>(SectionOf(contact))) + "095";
    // An empty text means no row: AddRow drops it.
    if (Settings.onlyonline && key[0] != '0')
        return {};
    // In section 0 a grouped contact takes its group's sort code at positions 1 and 2, with a
    // missing character as '0'. Code "99" moves it to section 1, and a collapsed group hides it.
    if (key[0] == '0' && !model_.GroupList.Empty() && contact.Group) {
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
    rows_.Repaint(rows_.IndexOf(ObjectOf(contact)));
}

void TRoster::RebuildList()
{
    // Every request made before this moment is answered by this rebuild.
    lastRebuild_ = NextRosterStamp();
    // The whole rebuild runs under the roster lock and inside one batch of the rows.
    const Guard lock(model_.RosterLock);
    rows_.BeginBatch();
    rows_.Clear();
    for (const auto& u : model_.UserList) {
        // A failing contact is logged and skipped so the rest of the list is still built.
        try {
            AddRow(ContactRowText(*u), ObjectOf(*u));
        } catch (const std::exception& e) {
            DebugText(std::string("A contact's row could not be made: ") + e.what());
        }
    }
    // Section headers bypass AddRow, so they appear even for closed sections; 2 and 3 are left out
    // when only online contacts are listed.
    rows_.Insert("00000" + LangText(35), {});
    if (!Settings.onlyonline) {
        rows_.Insert("22000" + LangText(36), {});
        rows_.Insert("33000" + LangText(37), {});
    }
    if (!model_.GroupList.Empty()) {
        // Members are counted before HasOnline is read; only groups with an online member get a
        // header, through AddRow.
        model_.CountGroupMembers();
        for (const auto& g : model_.GroupList)
            if (g->HasOnline)
                AddRow(GroupHeaderText(*g), {TRowObject::Group, g->Uid});
    }
    // Roster results and pushes move contacts between sections: the headers' counts follow the rows.
    model_.CountMessages();
    rows_.EndBatch();
}

void TRoster::UpdateUsersList(TNCUserRec* contact)
{
    if (!contact)
        return;
    const Guard lock(model_.RosterLock);
    model_.CountGroupMembers();
    const TRowObject object = ObjectOf(*contact);
    bool found = false;
    // Scans from the end for the contact's row. An unchanged text stays put; otherwise the row is
    // removed and re-added by AddRow, landing in its new sorted place or, in a closed section,
    // nowhere.
    for (int i = rows_.Count() - 1; i >= 0; --i) {
        if (!(rows_.At(i).Object == object))
            continue;
        found = true;
        try {
            const std::string text = ContactRowText(*contact);
            if (text != rows_.Text(i)) {
                rows_.Remove(i);
                AddRow(text, object);
            }
            break;
        } catch (const std::exception& e) {
            DebugText(std::string("A contact's row could not be made: ") + e.what());
        }
    }
    // A contact without a row gets one when its text and section allow.
    if (!found)
        AddRow(ContactRowText(*contact), object);

    // Group headers follow the members counted online. A header that is
    // still right stays where it is; the rows come out the same as when every
    // header is dropped and added again.
    std::unordered_map<std::uint64_t, std::string> wanted;
    for (const auto& g : model_.GroupList)
        if (g->HasOnline)
            wanted.emplace(g->Uid, GroupHeaderText(*g));
    // Headers start with "0": they sort before every other section's rows.
    std::vector<int> stale;
    for (int i = 0; i < rows_.Count(); ++i) {
        const TRosterRow& row = rows_.At(i);
        // Headers share section 0 with contacts, so the scan ends at the first row of a later
        // section.
        if (!row.Text.empty() && row.Text[0] > '0')
            break;
        // Group headers carry '4' at index 4 and an object; contact rows carry '5' there, and
        // section headers have no object.
        if (row.Text.size() < 5 || row.Text[4] != '4' || row.Object.Type == TRowObject::None)
            continue;
        const auto it = wanted.find(row.Object.Uid);
        // A header stays only when its group still wants the same text. Every other header found
        // is stale, and its group's entry remains in wanted so it is added again.
        if (row.Object.Type == TRowObject::Group && it != wanted.end() && it->second == row.Text)
            wanted.erase(it);
        else
            stale.push_back(i);
    }
    // Removed from the back so earlier indexes stay valid.
    for (auto it = stale.rbegin(); it != stale.rend(); ++it)
        rows_.Remove(*it);
    for (const auto& g : model_.GroupList)
        if (const auto it = wanted.find(g->Uid); it != wanted.end())
            AddRow(it->second, {TRowObject::Group, g->Uid});
    // The header counts may have moved with the row: they are counted when next drawn.
    model_.CountMessages();
    rows_.RepaintAll();
}

void TRoster::RemoveUnwantedUsers()
{
    model_.RemoveUnwantedUsers();
    RebuildList();
}

void TRoster::SessionEnded(bool reconnectPending)
{
    // Unread messages always go. With a reconnect pending, contacts and rows stay and are
    // repainted; otherwise the roster is emptied and the list rebuilt to its section headers.
    model_.ClearUsersMessages();
    if (reconnectPending) {
        rows_.RepaintAll();
        return;
    }
    model_.ClearUserList();
    RebuildList();
}

} // namespace ombrix
