/*
 * Routes each received message stanza through the roster model, the plug-in hooks and the inbox,
 * and shows queued stanzas in read windows. HandleMessage finds or makes the sender's contact and
 * stamps the arrival time. It then lets a plug-in take module messages and hands the rest to the
 * inbox, with ShowStanza as the step that opens them. ShowStanza builds a TReadContent and fills a
 * window. When it takes the stanza, it also removes the stanza from the contact's queue, and the
 * window then owes a confirmation. lastMessage_ and trayCount_ are shared by delivery, showing and
 * the tray updates, and owed_ keeps unsent confirmations until SendOwedConfirmations runs.
 */
#include "messaging/Messaging.h"

#include "core/AsciiCase.h"
#include "core/DateTime.h"
#include "core/LangText.h"
#include "core/Log.h"
#include "core/OmbrixUtils.h"
#include "core/Settings.h"
#include "core/WindowMessages.h"
#include "roster/RosterMessages.h"
#include "platform/MessageTarget.h"
#include "roster/Inbox.h"
#include "session/SessionState.h"
#include "session/StanzaFormat.h"
#include "session/StanzaRouter.h"
#include "xml/DelayStamp.h"
#include "xml/XMLParser.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <optional>

namespace ombrix {

namespace {

// Added to a received message that comes without one: when it arrived.
constexpr const char* DelayTag = "<x xmlns=\"jabber:x:delay\" stamp=\"%s\"/>";

// Formats a time as a delay stamp: year, month and day run together, then 'T' and hh:mm:ss, each
// zero-padded, so 9:07:02 ends in T09:07:02.
std::string StampText(const TDateTime& t)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d%02d%02dT%02d:%02d:%02d", t.Year, t.Month, t.Day, t.Hour, t.Minute, t.Second);
    return buf;
}

// Compares addresses only, so a pointer to a stanza that may already have been freed can be
// checked without being read.
bool Queued(const TNCUserRec& contact, const TXMLParser* stanza)
{
    return std::any_of(contact.Messages.begin(), contact.Messages.end(),
                       [&](const ParserPtr& p) { return p.get() == stanza; });
}

// The body as the read window takes it: the body's text, a blank line and
// the message element's own text.
std::string BodyMarkup(const TXMLParser& stanza)
{
    std::string raw = stanza.FindTag("body") ? stanza.TagText("body") + "\r\n\r\n" + stanza.TagText("message")
                                             : stanza.TagText("message");
    // FromWire is applied once to the joined text, since ReadMarkup expects markup unescaped once
    // from the stanza.
    return FromWire(raw);
}

// A received delay stamp is UTC; the window shows local time.
QDateTime LocalStamp(const TXMLParser& stanza)
{
    // The delay time is read with the current UTC time as the second argument and taken as UTC
    // before conversion, so the read window's date and time labels show local time.
    const TDateTime t = DelayStampTime(stanza, NowUtc());
    const QDateTime utc(QDate(t.Year, t.Month, t.Day), QTime(t.Hour, t.Minute, t.Second), Qt::UTC);
    return utc.toLocalTime();
}

} // namespace

// Walks the pattern left to right: a quoted literal first, then yyyy before yy so a four-letter
// year is not read as two short years, then the other two-letter fields; any other character is
// copied, so a lone d stays a d. two() prints the value mod 100 in two digits, so yy of a year
// ending in 07 gives 07.
std::string FormatStampText(std::string_view p, const QDateTime& t)
{
    std::string out;
    const auto two = [&](int v) {
        char b[8];
        std::snprintf(b, sizeof b, "%02d", v % 100);
        out += b;
    };
    for (std::size_t i = 0; i < p.size();) {
        const char c = p[i];
        if (c == '"' || c == '\'') {
            // An unclosed quote runs to the end of the pattern: npos is clamped to the size, and i
            // then passes the size, which ends the loop.
            const std::size_t end = std::min(p.find(c, i + 1), p.size());
            out.append(p.substr(i + 1, end - i - 1));
            i = end + 1;
        } else if (p.substr(i, 4) == "yyyy") {
            out += std::to_string(t.date().year());
            i += 4;
        } else if (p.substr(i, 2) == "yy") {
            two(t.date().year());
            i += 2;
        } else if (p.substr(i, 2) == "dd" || p.substr(i, 2) == "mm" || p.substr(i, 2) == "hh" ||
                   p.substr(i, 2) == "nn" || p.substr(i, 2) == "ss") {
            const std::string_view f = p.substr(i, 2);
            two(f == "dd"   ? t.date().day()
                : f == "mm" ? t.date().month()
                : f == "hh" ? t.time().hour()
                : f == "nn" ? t.time().minute()
                            : t.time().second());
            i += 2;
        } else {
            out += c;
            ++i;
        }
    }
    return out;
}

TMessaging::TMessaging(TRosterModel& model, platform::MessageTarget& target, StanzaSend send, IMessagingUi& ui,
                       const ISessionState& session, TInbox& inbox)
    : model_(model), target_(target), send_(std::move(send)), ui_(ui), session_(session), inbox_(inbox)
{
    // Registering here and removing in the destructor keeps the model from calling UnreadChanged
    // on a destroyed object.
    model_.AddListener(this);
}

TMessaging::~TMessaging()
{
    model_.RemoveListener(this);
}

PresenceCode TMessaging::CurrentShow() const
{
    return session_.CurrentShow();
}

const std::string& TMessaging::OwnJid() const
{
    return session_.OwnJid();
}

std::string TMessaging::ContactTitle(const TNCUserRec& contact) const
{
    return contact.Name + " <" + model_.FullJID(contact) + ">";
}

std::vector<TReceiver> TMessaging::Receivers() const
{
    std::vector<TReceiver> out;
    // The roster lock is held across the whole copy, so the list cannot change while it is walked.
    const std::lock_guard<std::recursive_mutex> lock(model_.RosterLock);
    out.reserve(static_cast<std::size_t>(model_.UserList.Count()));
    for (const auto& u : model_.UserList)
        out.push_back({u->Uid, ContactTitle(*u)});
    return out;
}

int TMessaging::WaitingCount(std::uint64_t contactUid) const
{
    // An unknown contact id gives 0 waiting, which disables a read window's NEXT button.
    const TNCUserRec* contact = model_.FindUserById(contactUid);
    return contact ? model_.PlainMessageCount(*contact) : 0;
}

TSendResult TMessaging::SendMessage(std::uint64_t contactUid, const std::string& subject,
                                    const std::vector<TTextRun>& body)
{
    const TNCUserRec* contact = model_.FindUserById(contactUid);
    if (!contact)
        return TSendResult::NoReceiver;
    // The body is written at the default base size and in black, the same base the compose font
    // and FormatOf use.
    const std::string markup = WriteMarkup(body, MarkupBaseSize, 0);
    // Any failed send is reported as not connected, and the window keeps its text.
    if (!Send(FormatStanza(stanza::Message, {NewId("message"), contact->JID, subject, markup})))
        return TSendResult::NotConnected;
    return TSendResult::Sent;
}

bool TMessaging::SendConfirmation(const TConfirmation& confirmation)
{
    // A message without an id owes nothing: no stanza is sent and nothing is kept.
    if (!confirmation.Owed())
        return false;
    if (Send(FormatStanza(stanza::Confirm, {NewId("CONFIRM"), confirmation.Id, confirmation.From})))
        return true;
    // The confirmation is kept under the bare own address, so it is sent only after the same
    // account logs in again. With no own address it is dropped, and both outcomes return false.
    const std::string account = BareJid(session_.OwnJid());
    if (!account.empty())
        owed_[account].push_back(confirmation);
    return false;
}

void TMessaging::SendOwedConfirmations()
{
    const auto it = owed_.find(BareJid(session_.OwnJid()));
    if (it == owed_.end())
        return;
    // The list is moved out and its entry erased before sending. A confirmation that fails again
    // then goes into a fresh entry instead of the list being walked.
    std::vector<TConfirmation> owed;
    owed.swap(it->second);
    owed_.erase(it);
    for (const TConfirmation& c : owed)
        SendConfirmation(c); // one that fails again is kept again
}

std::size_t TMessaging::OwedConfirmations() const
{
    std::size_t n = 0;
    for (const auto& [account, list] : owed_)
        n += list.size();
    return n;
}

void TMessaging::Attach(TStanzaRouter& router)
{
    // Every routed message element goes to HandleMessage. The lambda captures this, so the router
    // must not call it after this object is gone.
    router.OnElement("message", [this](ParserPtr p) { HandleMessage(std::move(p)); });
}

void TMessaging::SetModuleHooks(ModuleArrived arrived, ModuleOpened opened)
{
    moduleArrived_ = std::move(arrived);
    moduleOpened_ = std::move(opened);
}

void TMessaging::HandleMessage(ParserPtr stanza)
{
    if (!stanza)
        return;
    // The sender is decoded with FromWire before its bare address, user and resource parts are
    // split off.
    const std::string from = FromWire(stanza->TagAttr("message", "from"));
    // Without a sender there is nobody to queue it on or answer.
    if (BareJid(from).empty()) {
        DebugText("A message without a sender was dropped.");
        return;
    }
    TNCUserRec* contact = model_.FindUser(BareJid(from));
    if (!contact) {
        // A stranger gets a record in SystemGroupName with subscription none and unknown presence,
        // and the contact list is asked to rebuild. If the model makes no record, the message is
        // dropped.
        contact = model_.AddOrUpdateUser(JidUser(from), BareJid(from), "none", SystemGroupName, PresUnknown);
        if (!contact)
            return;
        platform::MessageTarget::Post(target_.Id(), TRebuildListMsg());
    }
    // A stanza without a delay stamp gets one with the arrival time in UTC, so LocalStamp later
    // shows when the message came rather than when it is read.
    if (!HasDelayStamp(*stanza))
        stanza->NextParse(FormatStanza(DelayTag, {StampText(NowUtc())}));

    // Read before the main window is brought forward, so the notice decision reflects the state in
    // which the message arrived.
    const bool background = ui_.MainWindowInBackground();
    if (Settings.frontonnew) {
        try {
            ui_.BringMainWindowForward();
        } catch (const std::exception& e) {
            DebugText(std::string("The main window could not be brought forward: ") + e.what());
        }
    }
    // The contact's resource follows the full address of each message's sender.
    contact->Resource = JidResource(from);
    // A plug-in may take or drop the stanza here; in that case it never reaches the inbox.
    if (ModuleStep(*contact, stanza))
        return;

    const std::string jid = contact->JID;
    // The sender and the subject, else the start of the body.
    std::optional<TNotice> notice;
    // Only a message that arrives while the main window is in the background gets a notice. Text
    // 31 with the address is its title, and its text is the subject, or the body's plain text when
    // the subject is empty.
    if (background) {
        notice = TNotice{LangFormat(31, {jid}), FromWire(stanza->TagText("subject"))};
        if (notice->Text.empty())
            notice->Text = PlainText(ReadMarkup(FromWire(stanza->TagText("body"))));
    }

    // The pointer and address are kept before the stanza is moved into the inbox. lastMessage_
    // points only at plain messages, for the tray's double click.
    const TXMLParser* raw = stanza.get();
    lastMessage_ = model_.IsPlainMessage(*raw) ? raw : nullptr;
    lastMessageJid_ = jid;
    // The callback given to the inbox calls ShowStanza with take set.
    inbox_.Deliver(*contact, std::move(stanza),
                   [this](TNCUserRec& c, const TXMLParser& s) { ShowStanza(c, &s, true); }, std::move(notice));
}

bool TMessaging::ModuleStep(TNCUserRec& contact, ParserPtr& stanza)
{
    // With a hook set, the result is true when the hook took the stanza or reset it. If the hook
    // throws, the result is true only when it had already reset the stanza. Without a hook, a
    // not-supported answer is sent when one is owed, and false lets the stanza go on to the inbox.
    if (moduleArrived_) {
        try {
            return moduleArrived_(contact, stanza) || !stanza;
        } catch (const std::exception& e) {
            DebugText(std::string("A plug-in failed to take a module message: ") + e.what());
            return !stanza;
        }
    }
    if (const std::string answer = AbsentModuleAnswer(contact, *stanza, session_.OwnJid()); !answer.empty())
        Send(answer);
    return false;
}

bool IsStranger(const TNCUserRec& contact)
{
    return contact.Group && contact.Group->Name == SystemGroupName;
}

std::string AbsentModuleAnswer(const TNCUserRec& contact, const TXMLParser& stanza, const std::string& ownJid)
{
    // An empty plug-in id marks a message that is not a module message. Strangers and messages of
    // type error are never answered, whatever the letter case of the type.
    const std::string id = StanzaPluginId(stanza);
    if (id.empty() || IsStranger(contact) || EqualsNoCase(stanza.TagAttr("message", "type"), "error"))
        return {};
    return FormatStanza(stanza::ModuleNotSupported,
                        {NewId("MODULE"), FromWire(stanza.TagAttr("message", "from")), ownJid, FromWire(id)});
}

void TMessaging::Released(TNCUserRec& contact, const TXMLParser* stanza)
{
    // The stanza taken from the queue is owned here only until the end of the if statement, and
    // the message counts are then recomputed. The caller's pointer must not be read after this
    // call.
    if (ParserPtr owned = model_.TakeStanza(contact, stanza))
        model_.CountMessages();
}

bool TMessaging::ShowStanza(TNCUserRec& contact, const TXMLParser* stanza, bool take, IReadWindow* reuse)
{
    // The tray's last message is forgotten on every attempt to show a stanza, so a later double
    // click cannot reopen it.
    lastMessage_ = nullptr;
    if (!stanza)
        return false;
    // A queued subscription request opens the subscription window and stays in the queue; the call
    // returns true and owes no confirmation.
    if (stanza->FindTag("presence")) {
        ui_.SetCurrentContact(contact.JID);
        ui_.ShowSubscription(contact.JID, *stanza);
        UpdateTrayIcon();
        return true;
    }
    // take is kept only while the stanza is still queued, so a stored stanza is never released or
    // confirmed.
    take = take && Queued(contact, stanza);
    TConfirmation confirm;
    confirm.Id = FromWire(stanza->TagAttr("message", "id"));
    confirm.From = FromWire(stanza->TagAttr("message", "from"));
    // A module message needs the opened hook. When the hook handles it, the confirmation is sent
    // at once and the stanza released, because no window holds it.
    if (!model_.IsPlainMessage(*stanza)) {
        if (!moduleOpened_ || !moduleOpened_(contact, *stanza))
            return false;
        SendConfirmation(confirm);
        Released(contact, stanza);
        return true;
    }

    TReadContent content;
    content.ContactUid = contact.Uid;
    content.Jid = contact.JID;
    content.From = ContactTitle(contact);
    content.Subject = FromWire(stanza->TagText("subject"));
    content.Body = ReadMarkup(BodyMarkup(*stanza));
    content.Stamp = LocalStamp(*stanza);
    // Only a taken message passes its confirmation to the window, which sends it when it lets the
    // message go.
    content.Take = take;
    if (take)
        content.Confirm = confirm;

    // If no window can be made, the call returns false and the stanza stays queued.
    IReadWindow* window = reuse ? reuse : ui_.NewReadWindow();
    if (!window)
        return false;
    // The window is filled before the stanza is released, because releasing can free it. Every
    // value the window needs has already been copied into content.
    window->FillRead(content);
    if (take)
        Released(contact, stanza);
    // A reused window is already on screen; only a new one is shown here.
    if (!reuse)
        window->ShowWindow();
    window->UpdateWaitingCount();
    return true;
}

bool TMessaging::ReadMessage(const std::string& jid, const TXMLParser* stanza)
{
    try {
        TNCUserRec* contact = model_.FindUser(jid);
        // The queue check keeps a stale pointer from being read.
        if (!contact || !Queued(*contact, stanza))
            return false;
        ui_.SetCurrentContact(jid);
        return ShowStanza(*contact, stanza, true);
    } catch (const std::exception& e) {
        DebugText(std::string("A queued message could not be shown: ") + e.what());
        return false;
    }
}

bool TMessaging::ShowNext(std::uint64_t contactUid, IReadWindow& window)
{
    TNCUserRec* contact = model_.FindUserById(contactUid);
    if (!contact)
        return false;
    // The queue is walked in order, and the first readable message goes into the given window. An
    // exception from one stanza is logged and the walk moves on to the next.
    for (const ParserPtr& p : contact->Messages) {
        try {
            if (p && model_.IsReadableMessage(*p))
                return ShowStanza(*contact, p.get(), true, &window);
        } catch (const std::exception& e) {
            DebugText(std::string("A queued message was skipped: ") + e.what());
        }
    }
    return false;
}

bool TMessaging::OpenLastMessage()
{
    // The pointer is cleared before the check, so each tray double click tries the last message at
    // most once.
    const TXMLParser* last = lastMessage_;
    lastMessage_ = nullptr;
    if (!last)
        return false;
    // The stanza may have been freed since (read, contact removed, stream ended).
    TNCUserRec* contact = model_.FindUser(lastMessageJid_);
    if (!contact || !Queued(*contact, last))
        return false;
    ui_.SetCurrentContact(contact->JID);
    return ShowStanza(*contact, last, true);
}

void TMessaging::UnreadChanged(int)
{
    UpdateTrayIcon();
}

void TMessaging::UpdateTrayIcon()
{
    // The icon is updated only when the unread count has changed since the last call.
    const int unread = model_.UnreadCount();
    if (unread == trayCount_)
        return;
    trayCount_ = unread;
    if (trayCount_ > 0) {
        ui_.SetTrayIcon("MESSAGE", ui_.TrayHint());
    } else {
        ui_.SetTrayIcon("NORMAL", ui_.TrayHint());
        // With nothing unread, no last message is left for the tray's double click.
        lastMessage_ = nullptr;
    }
    // While the own presence is unknown or offline, the sleep icon with the window caption
    // replaces the message or normal icon. This check runs only when the count changed.
    if (session_.CurrentShow() == PresUnknown || session_.CurrentShow() == PresOffline)
        ui_.SetTrayIcon("SLEEP", ui_.Caption());
}

void TMessaging::RefreshTrayIcon()
{
    // An update is forced only when the message icon is shown with nothing unread, or the normal
    // icon with something unread.
    const std::string shown = ui_.TrayIconName();
    const bool unread = model_.UnreadCount() > 0;
    if ((shown == "MESSAGE" && !unread) || (shown == "NORMAL" && unread))
        trayCount_ = -1; // forces the update
    UpdateTrayIcon();
}

} // namespace ombrix
