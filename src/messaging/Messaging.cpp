#include "messaging/Messaging.h"

#include "core/DateTime.h"
#include "core/LangText.h"
#include "core/Log.h"
#include "core/OmbrixUtils.h"
#include "core/Settings.h"
#include "core/WindowMessages.h"
#include "platform/MessageTarget.h"
#include "roster/RosterModel.h"
#include "session/StanzaFormat.h"
#include "session/StanzaRouter.h"
#include "xml/DelayStamp.h"
#include "xml/XMLParser.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

namespace ombrix {

namespace {

constexpr const char* Confirm =
    "<iq type=\"set\" id=\"%s\"><query xmlns=\"ombrix:iq:confirm\"><confirm id=\"%s\" from=\"%s\"/></query></iq>";
constexpr const char* DelayTag = "<x xmlns=\"jabber:x:delay\" stamp=\"%s\"/>";
constexpr const char* NotSupported =
    "<iq type=\"set\" id=\"%s\" to=\"%s\" from=\"%s\"><query xmlns=\"ombrix:iq:module\"><module id=\"%s\">"
    "<notsupported/></module></query></iq>";
constexpr std::size_t NotificationLength = 120;

std::string StampText(const TDateTime& t)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d%02d%02dT%02d:%02d:%02d", t.Year, t.Month, t.Day, t.Hour, t.Minute, t.Second);
    return buf;
}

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
    return FromWire(raw);
}

// A received delay stamp is UTC; the window shows local time.
QDateTime LocalStamp(const TXMLParser& stanza)
{
    const TDateTime t = DelayStampTime(stanza, NowUtc());
    const QDateTime utc(QDate(t.Year, t.Month, t.Day), QTime(t.Hour, t.Minute, t.Second), Qt::UTC);
    return utc.toLocalTime();
}

} // namespace

std::string ConfirmStanza(const TXMLParser& stanza)
{
    const std::string id = FromWire(stanza.TagAttr("message", "id"));
    if (id.empty())
        return {};
    return FormatStanza(Confirm, {NewId("CONFIRM"), id, FromWire(stanza.TagAttr("message", "from"))});
}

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

std::string ContactTitle(const TNCUserRec& contact)
{
    return contact.Name + " <" + FullJID(contact) + ">";
}

TMessaging::TMessaging(platform::MessageTarget& target, StanzaSend send, IMessagingUi& ui, const int& currentShow)
    : target_(target), send_(std::move(send)), ui_(ui), currentShow_(currentShow)
{
}

TMessaging::~TMessaging() = default;

void TMessaging::Attach(TStanzaRouter& router)
{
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
    const std::string from = FromWire(stanza->TagAttr("message", "from"));
    // Without a sender there is nobody to queue it on or answer.
    if (BareJid(from).empty()) {
        DebugText("message without sender dropped");
        return;
    }
    TNCUserRec* contact = FindUser(BareJid(from));
    if (!contact) {
        contact = AddOrUpdateUser(JidUser(from), BareJid(from), "none", SystemGroupName, PresUnknown);
        if (!contact)
            return;
        platform::MessageTarget::Post(target_.Id(), {WM_REBUILDLIST, 0, 0, nullptr});
    }
    if (!HasDelayStamp(*stanza))
        stanza->NextParse(FormatStanza(DelayTag, {StampText(NowUtc())}));

    const bool background = ui_.MainWindowInBackground();
    if (Settings.frontonnew) {
        try {
            ui_.BringMainWindowForward();
        } catch (...) {
        }
    }
    contact->Resource = JidResource(from);
    if (ModuleStep(*contact, stanza))
        return;

    const std::string jid = contact->JID;
    std::string note = FromWire(stanza->TagText("subject"));
    if (note.empty())
        note = PlainText(ReadMarkup(FromWire(stanza->TagText("body"))));
    while (!note.empty() && std::isspace(static_cast<unsigned char>(note.back())))
        note.pop_back();
    if (note.size() > NotificationLength)
        note = CutText(note, NotificationLength) + "...";
    const std::string title = LangFormat(31, {jid});

    const TXMLParser* raw = stanza.get();
    const bool plain = IsPlainMessage(*raw);
    QueueStanza(*contact, std::move(stanza));
    CountMessages();
    lastMessage_ = plain ? raw : nullptr;
    lastMessageJid_ = jid;

    const int show = currentShow_;
    if ((show == PresOnline && Settings.visibleononline) || (show == PresChat && Settings.visibleonchat)) {
        ui_.SetCurrentContact(jid);
        ++Settings.UnreadCount;
        if (plain)
            ShowStanza(*contact, raw, true); // may free raw
    } else {
        ui_.RepaintList();
        if (Settings.UnreadCount < 0)
            Settings.UnreadCount = 0;
        ++Settings.UnreadCount;
        UpdateTrayIcon();
    }
    if (background)
        ui_.Notify(title, note);
    if (Settings.playmessagesound)
        ui_.PlaySound(MessageSoundFile);
}

bool TMessaging::ModuleStep(TNCUserRec& contact, ParserPtr& stanza)
{
    if (moduleArrived_) {
        try {
            return moduleArrived_(contact, stanza) || !stanza;
        } catch (...) {
            return !stanza;
        }
    }
    const std::string id = StanzaPluginId(*stanza);
    if (!id.empty())
        Send(FormatStanza(NotSupported, {NewId("MODULE"), FromWire(stanza->TagAttr("message", "from")),
                                         Settings.OwnJid, FromWire(id)}));
    return false;
}

void TMessaging::Released(TNCUserRec& contact, const TXMLParser* stanza)
{
    ParserPtr owned = TakeStanza(contact, stanza);
    if (!owned)
        return;
    CountMessages();
    owned.reset();
    ui_.RepaintContact(contact);
    --Settings.UnreadCount;
    UpdateTrayIcon();
}

bool TMessaging::ShowStanza(TNCUserRec& contact, const TXMLParser* stanza, bool take, IReadWindow* reuse)
{
    lastMessage_ = nullptr;
    if (!stanza)
        return false;
    if (stanza->FindTag("presence")) {
        ui_.ShowSubscription(contact.JID, *stanza);
        return true;
    }
    take = take && Queued(contact, stanza);
    const std::string confirm = ConfirmStanza(*stanza);
    if (!IsPlainMessage(*stanza)) {
        if (!moduleOpened_ || !moduleOpened_(contact, *stanza))
            return false;
        if (!confirm.empty())
            Send(confirm);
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
    content.Take = take;
    content.Confirm = take ? confirm : std::string();

    IReadWindow* window = reuse ? reuse : ui_.NewReadWindow();
    if (!window)
        return false;
    window->FillRead(content);
    if (take)
        Released(contact, stanza);
    if (!reuse)
        window->ShowWindow();
    window->UpdateWaitingCount();
    return true;
}

bool TMessaging::Readmessage1Click(const std::string& jid, const TXMLParser* stanza)
{
    try {
        TNCUserRec* contact = FindUser(jid);
        if (!contact || !Queued(*contact, stanza))
            return false;
        ui_.SetCurrentContact(jid);
        return ShowStanza(*contact, stanza, true);
    } catch (...) {
        DebugText("Readmessage1Click");
        return false;
    }
}

bool TMessaging::ShowNext(std::uint64_t contactUid, IReadWindow& window)
{
    TNCUserRec* contact = FindUserById(contactUid);
    if (!contact)
        return false;
    for (const ParserPtr& p : contact->Messages) {
        try {
            if (p && p->FindTag("message") && IsPlainMessage(*p))
                return ShowStanza(*contact, p.get(), true, &window);
        } catch (...) {
        }
    }
    return false;
}

bool TMessaging::TrayIconDblClick()
{
    const TXMLParser* last = lastMessage_;
    lastMessage_ = nullptr;
    if (!last)
        return false;
    // The stanza may have been freed since (read, contact removed, stream ended).
    TNCUserRec* contact = FindUser(lastMessageJid_);
    if (!contact || !Queued(*contact, last))
        return false;
    ui_.SetCurrentContact(contact->JID);
    return ShowStanza(*contact, last, true);
}

void TMessaging::UpdateTrayIcon()
{
    if (Settings.UnreadCount == trayCount_)
        return;
    trayCount_ = Settings.UnreadCount;
    if (trayCount_ > 0) {
        ui_.SetTrayIcon("MESSAGE", ui_.TrayHint());
    } else {
        ui_.SetTrayIcon("NORMAL", ui_.TrayHint());
        lastMessage_ = nullptr;
    }
    if (currentShow_ == PresUnknown || currentShow_ == PresOffline)
        ui_.SetTrayIcon("SLEEP", ui_.Caption());
}

} // namespace ombrix
