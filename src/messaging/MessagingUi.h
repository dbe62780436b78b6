#pragma once
// What messaging asks of its windows: a read window, and the main window's
// tray and list (notifications and the sound come through IInboxUi). The
// main window implements IMessagingUi and makes TMessageForm windows; tests
// record them. Calls come on the main thread.

#include "messaging/MessageMarkup.h"
#include "roster/Inbox.h"

#include <QDateTime>

#include <cstdint>
#include <string>
#include <vector>

namespace ombrix {

class TXMLParser;

// The delivery confirmation a read window owes for the message it took:
// the message's id (decoded; empty when nothing is owed) and its sender.
struct TConfirmation {
    std::string Id;
    std::string From;
    bool Owed() const { return !Id.empty(); }
};

// What a read window shows of one received message.
struct TReadContent {
    std::uint64_t ContactUid = 0;
    std::string Jid;     // the contact's bare address
    std::string From;    // "Name <full address>"
    std::string Subject; // decoded
    std::vector<TTextRun> Body;
    QDateTime Stamp; // local time
    bool Take = false;
    TConfirmation Confirm; // owed when Take (if the message has an id)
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
class IMessagingUi : public IInboxUi {
public:
    // A new read window, not shown yet; it frees itself when closed.
    virtual IReadWindow* NewReadWindow() = 0;
    // A queued subscription request ("presence" stanza) in the subscription window.
    virtual void ShowSubscription(const std::string& /*jid*/, const TXMLParser& /*stanza*/) {}
    virtual void SetTrayIcon(const std::string& /*iconName*/, const std::string& /*hint*/) {}
    virtual std::string TrayHint() const { return {}; }
    // The name of the icon the tray shows now.
    virtual std::string TrayIconName() const { return {}; }
    virtual std::string Caption() const { return {}; }
    // "frontonnew": show the main window if hidden, restore and raise it.
    virtual void BringMainWindowForward() {}
    // The message window's History buttons: the contact's history window.
    virtual void OpenHistory(const std::string& /*jid*/) {}
};

} // namespace ombrix
