/*
 * Runs the single user information window. OpenContact or OpenOwnProfile claims the window through
 * Begin, and RequestCard sends a vCard get tracked by pending_. The matching answer reaches
 * HandleVCard, which fills card_ and renders it through FieldsOf; if no answer comes, CardExpired
 * reports it instead. On OK, SaveContact sends a roster item when the name, group or group colour
 * changed, and SaveOwnProfile writes card_ back, but only once ownCardRead_ shows the own card was
 * actually read. WindowClosed clears the state so the next window starts fresh.
 */
#include "directory/Profiles.h"

#include "core/AsciiCase.h"
#include "core/LangText.h"
#include "core/Log.h"
#include "core/OmbrixUtils.h"
#include "core/Settings.h"
#include "session/SessionState.h"
#include "session/StanzaFormat.h"
#include "session/StanzaRouter.h"
#include "xml/XMLParser3.h"

#include <exception>

namespace ombrix {

namespace {
constexpr const char* NoAnswerText = "The server did not answer: the vCard is not shown.";
constexpr const char* OwnNotReadText = "Your vCard could not be read, so it cannot be saved now: ";
} // namespace

// Only references are kept for model, ui and session, so those must outlive this object.
TProfiles::TProfiles(TRosterModel& model, StanzaSend send, IDirectoryUi& ui, const ISessionState& session,
                     std::function<void()> saveGroups)
    : model_(model), send_(std::move(send)), ui_(ui), session_(session), saveGroups_(std::move(saveGroups))
{
}

void TProfiles::Attach(TStanzaRouter& router)
{
    // Routed stanzas and the pending request's answer callback both end in HandleVCard, which
    // drops anything pending_ does not recognise.
    router.OnNamespace("vcard-temp", [this](ParserPtr p) { HandleVCard(std::move(p)); });
}

// Claims the single window slot and resets the per-window state: card_ is emptied so a previous
// card is never shown or saved, and ownCardRead_ blocks SaveOwnProfile until an answer arrives. If
// the UI makes no window, nothing changes.
bool TProfiles::Begin(bool ownProfile)
{
    IUserInfoWindow* window = ui_.NewUserInfoWindow();
    if (!window)
        return false;
    window_ = window;
    ownProfile_ = ownProfile;
    ownCardRead_ = false;
    card_ = TVCard{};
    return true;
}

bool TProfiles::OpenContact(const std::string& jid)
{
    // Any open window, in either mode, refuses a second one with text 186.
    if (window_) {
        ui_.ShowDirectoryMessage(LangText(186));
        return false;
    }
    // The contact is looked up before Begin, so an unknown jid claims no window.
    TNCUserRec* contact = model_.FindUser(jid);
    if (!contact || !Begin(false))
        return false;
    TContactInfo info;
    info.Jid = contact->JID;
    info.Name = contact->Name;
    if (contact->Group) {
        info.Group = GroupDisplayName(*contact->Group);
        info.GroupColor = contact->Group->Color;
    }
    {
        // GroupList is read under RosterLock only while the display names are copied.
        const std::lock_guard<std::recursive_mutex> lock(model_.RosterLock);
        for (const auto& g : model_.GroupList)
            info.Groups.push_back(GroupDisplayName(*g));
    }
    // The uid is kept rather than the pointer, so SaveContact looks the contact up afresh.
    // colorAtOpen_ is the baseline for noticing a colour chosen meanwhile.
    contactUid_ = contact->Uid;
    colorAtOpen_ = info.GroupColor;
    window_->ShowContact(info);
    RequestCard(contact->JID);
    window_->ShowWindow();
    return true;
}

bool TProfiles::OpenOwnProfile()
{
    if (window_) {
        if (ownProfile_)
            window_->RaiseWindow();
        else
            ui_.ShowDirectoryMessage(LangText(186));
        // Returns true only when the open window is already the own profile, after raising it.
        return ownProfile_;
    }
    if (!Begin(true))
        return false;
    contactUid_ = 0;
    window_->ShowOwnProfile();
    // The own card is asked for at the bare jid, without a resource.
    RequestCard(BareJid(session_.OwnJid()));
    window_->ShowWindow();
    return true;
}

void TProfiles::RequestCard(const std::string& jid)
{
    // asked_ is set before Start because the matcher reads it through this when the answer comes.
    // own is captured by value, fixing the mode at request time.
    asked_ = jid;
    const bool own = ownProfile_;
    const std::string id = pending_.Start(
        "vCard",
        // A reply without a sender comes from the own account.
        [this, own](const std::string& from) { return SameAccount(from, asked_) || (own && from.empty()); },
        [this](ParserPtr p) { HandleVCard(std::move(p)); }, [this] { CardExpired(); });
    Send(FormatStanza(stanza::VCardGet, {jid, id}));
}

void TProfiles::HandleVCard(ParserPtr stanza)
{
    if (!stanza)
        return;
    // Answers arriving with no window open, or not matching pending_, are dropped, so a late reply
    // for an earlier window cannot overwrite card_.
    if (!window_ || !pending_.Answers(*stanza)) {
        DebugText("A vCard that no window waits for was released.");
        return;
    }
    // Stopped first so the expiry callback cannot fire after the answer was handled.
    pending_.Stop();
    if (EqualsNoCase(stanza->TagAttrAt(0, "type"), "error")) {
        // "item-not-found": the account has no card yet, which is an empty one.
        if (!stanza->FindTag("item-not-found")) {
            const std::string why = ErrorText(*stanza);
            DebugText("The server refused a vCard: " + why);
            // For the own profile, a refusal other than item-not-found returns with ownCardRead_
            // still false. SaveOwnProfile then refuses, so an empty card never replaces the stored
            // one. A contact's refusal shows an empty card.
            if (ownProfile_)
                return window_->CardUnavailable(OwnNotReadText + why);
        }
        card_ = TVCard{};
    } else {
        // If Parse fails or throws, card_ keeps what Begin or a partial read left, and the own
        // card still counts as read.
        try {
            TXMLParser3 tree;
            tree.AddData(stanza->Buffer());
            if (tree.Parse())
                card_.ReadFromTree(tree.FindNode("iq"));
        } catch (const std::exception& e) {
            DebugText(std::string("A vCard could not be read: ") + e.what());
        }
    }
    if (ownProfile_)
        ownCardRead_ = true;
    ShowCard();
}

void TProfiles::ShowCard()
{
    // The own window shows the session's full jid; a contact's window shows the address asked.
    const std::string jid = ownProfile_ ? session_.OwnJid() : asked_;
    window_->ShowCard(FieldsOf(card_), !ownProfile_, jid);
}

void TProfiles::CardExpired()
{
    if (window_)
        window_->CardUnavailable(ownProfile_ ? std::string(OwnNotReadText) + "no answer from the server"
                                             : std::string(NoAnswerText));
}

void TProfiles::SaveContact(const std::string& name, const std::string& group)
{
    IUserInfoWindow* window = window_;
    // In own mode, or when the contact left the roster meanwhile, nothing is sent and the window
    // only closes.
    TNCUserRec* contact = ownProfile_ ? nullptr : model_.FindUserById(contactUid_);
    if (contact) {
        const std::string groupNow = contact->Group ? GroupDisplayName(*contact->Group) : std::string();
        // For a contact without a group, colorAtOpen_ is compared with itself, so only a grouped
        // contact can count a colour change.
        const TColor colorNow = contact->Group ? contact->Group->Color : colorAtOpen_;
        const bool changed = name != contact->Name || group != groupNow;
        // A name or group change needs both texts non-empty, but a colour change alone resends the
        // item. Example: same name, group colour changed through ChooseGroupColor, so changed is
        // false but the colours differ, and the item is sent and the groups saved.
        if ((changed && !name.empty() && !group.empty()) || colorNow != colorAtOpen_) {
            if (group == Settings.NoGroupText)
                Send(FormatStanza(stanza::RosterItemNoGroup, {NewId("roster"), contact->JID, name}));
            else
                Send(FormatStanza(stanza::RosterItemInGroup, {NewId("roster"), contact->JID, name, group}));
            if (saveGroups_)
                saveGroups_();
            else
                DebugText("The groups' decoration was not stored: nothing stores it yet.");
            ui_.RepaintContactList();
        }
    }
    if (window)
        window->CloseWindow();
}

void TProfiles::SaveOwnProfile(const TProfileFields& fields)
{
    if (!window_ || !ownProfile_ || !ownCardRead_)
        return;
    // CollectFields writes the typed parts over card_, keeping the Msg numbers and OtherElements
    // as read, so ToXML returns them unchanged.
    CollectFields(fields, card_);
    Send(FormatStanza(stanza::VCardSetStart, {NewId("vCard")}) + card_.ToXML() + stanza::VCardSetEnd);
    window_->CloseWindow();
}

TColor TProfiles::GroupColorOf(const std::string& group) const
{
    const TGroupRec* g = model_.FindGroupByName(group);
    // An unknown display name gives the default colour.
    return g ? g->Color : DefaultGroupColor;
}

void TProfiles::ChooseGroupColor(const std::string& group, TColor color)
{
    // The colour is set and repainted at once. It reaches the server only through saveGroups_ when
    // SaveContact sees the difference.
    if (TGroupRec* g = model_.FindGroupByName(group)) {
        SetGroupColor(*g, color);
        ui_.RepaintContactList();
    }
}

void TProfiles::WindowClosed(const IUserInfoWindow* window)
{
    // A close from any window other than the current one is ignored.
    if (window != window_)
        return;
    window_ = nullptr;
    // Stopping the request keeps a late expiry from reporting to a closed window.
    pending_.Stop();
    ownProfile_ = false;
    ownCardRead_ = false;
}

} // namespace ombrix
