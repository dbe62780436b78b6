#pragma once
// TMessaging: every "message" stanza ends up here. It hands messages to the
// inbox on the sender's contact (making one in "Ombrix System" for
// strangers), keeps the tray icon in step with the unread count, and shows
// queued stanzas in read windows, which owe the server one confirmation per
// message taken. The message windows send through it: it formats every
// stanza they cause. Main thread only. Windows and main-window effects are
// reached through IMessagingUi, so this layer needs no widgets.

#include "messaging/MessagingUi.h"
#include "roster/OwnPresence.h"
#include "roster/RosterModel.h"
#include "session/ParserPtr.h"

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace ombrix {

class ISessionState;
class TInbox;
class TStanzaRouter;

namespace platform {
class MessageTarget;
}

inline constexpr const char* SystemGroupName = "Ombrix System";

// A date and time by a language text's pattern: "..." quoted literals,
// dd, mm (month), yyyy, yy, hh, nn (minutes), ss.
std::string FormatStampText(std::string_view pattern, const QDateTime& t);

// A record made for a stranger's message (in SystemGroupName), not a contact of the roster.
bool IsStranger(const TNCUserRec& contact);

// The answer owed for a module message whose library this client does not
// have: only to contacts of the roster (not to records made for a stranger's
// message), never to an error; empty when none is owed.
std::string AbsentModuleAnswer(const TNCUserRec& contact, const TXMLParser& stanza, const std::string& ownJid);

// A contact a message can be sent to.
struct TReceiver {
    std::uint64_t ContactUid = 0;
    std::string Title; // "Name <full address>"
};

enum class TSendResult { Sent, NoReceiver, NotConnected };

class TMessaging final : public IRosterModelListener {
public:
    // session: the own presence and address, read only.
    TMessaging(TRosterModel& model, platform::MessageTarget& target, StanzaSend send, IMessagingUi& ui,
               const ISessionState& session, TInbox& inbox);
    ~TMessaging() override;
    TMessaging(const TMessaging&) = delete;
    TMessaging& operator=(const TMessaging&) = delete;

    // Takes "message" stanzas from the router.
    void Attach(TStanzaRouter& router);
    void HandleMessage(ParserPtr stanza);

    // Shows a stanza queued on the contact (take: out of its queue, the
    // confirmation owed by the window) or a stored one (no take). reuse is the
    // window whose "NEXT >>" asked; null makes a new one. False when nothing
    // was shown.
    bool ShowStanza(TNCUserRec& contact, const TXMLParser* stanza, bool take, IReadWindow* reuse = nullptr);
    // The contact menu's read entry and a double click on a contact.
    bool ReadMessage(const std::string& jid, const TXMLParser* stanza);
    // "NEXT >>": the contact's first plain message into this window.
    bool ShowNext(std::uint64_t contactUid, IReadWindow& window);
    // The tray icon's double click: the last message, if it is still queued.
    bool OpenLastMessage();
    // The message window's History buttons.
    void OpenHistory(const std::string& jid) { ui_.OpenHistory(jid); }

    // The tray icon follows the unread count (and the own presence).
    void UpdateTrayIcon();
    // The keep-alive tick: the tray icon again, also where another step
    // (the session's login or error icon) replaced the message icon or left
    // it with nothing unread.
    void RefreshTrayIcon();
    void UnreadChanged(int unreadCount) override;
    int TrayCount() const { return trayCount_; }
    const TXMLParser* LastMessage() const { return lastMessage_; }

    // What the message windows do: send a message of the user's own (the body
    // as formatting runs), send the confirmation a read window owes.
    TSendResult SendMessage(std::uint64_t contactUid, const std::string& subject, const std::vector<TTextRun>& body);
    // A confirmation that cannot be sent (disconnected) is kept for the
    // account and sent by SendOwedConfirmations after its next login, so the
    // service does not deliver again what the user has read.
    bool SendConfirmation(const TConfirmation& confirmation);
    void SendOwedConfirmations();
    std::size_t OwedConfirmations() const;

    // What the message windows show: "Name <full address>", every contact to
    // choose a receiver from, the plain messages still waiting from a contact.
    std::string ContactTitle(const TNCUserRec& contact) const;
    std::vector<TReceiver> Receivers() const;
    int WaitingCount(std::uint64_t contactUid) const;
    PresenceCode CurrentShow() const;
    // The own address, as the windows show it.
    const std::string& OwnJid() const;

    // Plug-in steps; unset means no plug-in is loaded. Arrived returns true
    // when the plug-in took the stanza (or it was dropped); Opened returns
    // true when the plug-in handled a queued module message.
    using ModuleArrived = std::function<bool(TNCUserRec&, ParserPtr&)>;
    using ModuleOpened = std::function<bool(TNCUserRec&, const TXMLParser&)>;
    void SetModuleHooks(ModuleArrived arrived, ModuleOpened opened);

private:
    bool ModuleStep(TNCUserRec& contact, ParserPtr& stanza);
    void Released(TNCUserRec& contact, const TXMLParser* stanza);

    bool Send(const std::string& text) const { return send_ && send_(text); }

    TRosterModel& model_;
    platform::MessageTarget& target_;
    StanzaSend send_;
    IMessagingUi& ui_;
    const ISessionState& session_;
    TInbox& inbox_;
    ModuleArrived moduleArrived_;
    ModuleOpened moduleOpened_;
    const TXMLParser* lastMessage_ = nullptr;
    std::string lastMessageJid_;
    int trayCount_ = 500; // the first update always acts
    // By the account's bare address; in memory only.
    std::map<std::string, std::vector<TConfirmation>> owed_;
};

} // namespace ombrix
