#pragma once
// TMessaging: every "message" stanza ends up here. It queues messages on the
// sender's contact (making one in "Ombrix System" for strangers), keeps the
// unread count and the tray icon, plays the arrival sound, opens messages at
// once when the settings ask for it, and shows queued stanzas in read
// windows, which owe the server one confirmation per message taken.
// Main thread only. Windows and main-window effects are reached through
// IMessagingUi, so this layer needs no widgets.

#include "messaging/MessageMarkup.h"
#include "roster/OwnPresence.h"
#include "session/ParserPtr.h"

#include <QDateTime>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace ombrix {

class TNCUserRec;
class TStanzaRouter;

namespace platform {
class MessageTarget;
}

inline constexpr const char* SystemGroupName = "Ombrix System";
inline constexpr const char* MessageSoundFile = "resource/income_message.wav";

// What a read window shows of one received message.
struct TReadContent {
    std::uint64_t ContactUid = 0;
    std::string Jid;     // the contact's bare address
    std::string From;    // "Name <full address>"
    std::string Subject; // decoded
    std::vector<TTextRun> Body;
    QDateTime Stamp; // local time
    bool Take = false;
    std::string Confirm; // owed when Take; may be empty
};

// A message window in the eyes of the logic.
class IReadWindow {
public:
    virtual ~IReadWindow() = default;
    virtual void FillRead(const TReadContent& content) = 0;
    // Shows a window that was just made.
    virtual void ShowWindow() = 0;
    virtual void UpdateWaitingCount() = 0;
};

// What the logic asks of the main window and the window factory.
class IMessagingUi {
public:
    virtual ~IMessagingUi() = default;
    // A new read window, not shown yet; it frees itself when closed.
    virtual IReadWindow* NewReadWindow() = 0;
    // A queued subscription request ("presence" stanza) in the subscription window.
    virtual void ShowSubscription(const std::string& /*jid*/, const TXMLParser& /*stanza*/) {}
    virtual void SetTrayIcon(const std::string& /*iconName*/, const std::string& /*hint*/) {}
    virtual std::string TrayHint() const { return {}; }
    virtual std::string Caption() const { return {}; }
    // "frontonnew": show the main window if hidden, restore and raise it.
    virtual void BringMainWindowForward() {}
    // The main window is hidden or another application is in front.
    virtual bool MainWindowInBackground() const { return false; }
    // A desktop notification (tray balloon or the desktop's service).
    virtual void Notify(const std::string& /*title*/, const std::string& /*text*/) {}
    virtual void PlaySound(const std::string& /*file*/) {}
    virtual void SetCurrentContact(const std::string& /*jid*/) {}
    virtual void RepaintList() {}
    virtual void RepaintContact(const TNCUserRec& /*contact*/) {}
};

// The confirmation owed for a message with a non-empty id; empty otherwise.
std::string ConfirmStanza(const TXMLParser& stanza);

// A date and time by a language text's pattern: "..." quoted literals,
// dd, mm (month), yyyy, yy, hh, nn (minutes), ss.
std::string FormatStampText(std::string_view pattern, const QDateTime& t);

// "Name <full address>".
std::string ContactTitle(const TNCUserRec& contact);

class TMessaging {
public:
    // currentShow is the session's own presence code (CurrentShow).
    TMessaging(platform::MessageTarget& target, StanzaSend send, IMessagingUi& ui, const int& currentShow);
    ~TMessaging();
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

    void UpdateTrayIcon();
    int TrayCount() const { return trayCount_; }
    const TXMLParser* LastMessage() const { return lastMessage_; }

    // The one way windows send.
    bool Send(const std::string& text) const { return send_ && send_(text); }
    int CurrentShow() const { return currentShow_; }

    // Plug-in steps; unset means no plug-in is loaded. Arrived returns true
    // when the plug-in took the stanza (or it was dropped); Opened returns
    // true when the plug-in handled a queued module message.
    using ModuleArrived = std::function<bool(TNCUserRec&, ParserPtr&)>;
    using ModuleOpened = std::function<bool(TNCUserRec&, const TXMLParser&)>;
    void SetModuleHooks(ModuleArrived arrived, ModuleOpened opened);

private:
    bool ModuleStep(TNCUserRec& contact, ParserPtr& stanza);
    void Released(TNCUserRec& contact, const TXMLParser* stanza);

    platform::MessageTarget& target_;
    StanzaSend send_;
    IMessagingUi& ui_;
    const int& currentShow_;
    ModuleArrived moduleArrived_;
    ModuleOpened moduleOpened_;
    const TXMLParser* lastMessage_ = nullptr;
    std::string lastMessageJid_;
    int trayCount_ = 500; // the first update always acts
};

} // namespace ombrix
