#pragma once
// What the roster and own-presence logic ask of the main window. The main
// window implements it (sound, tray, question boxes, the presence icon);
// tests script it. Calls come on the main thread; the Ask calls are modal.

#include "roster/Inbox.h"

#include <optional>
#include <string>

namespace ombrix {

class TXMLParser;

class IRosterUi : public IInboxUi {
public:
    // A Yes/No question box; true for Yes.
    virtual bool AskYesNo(const std::string& text) = 0;
    // The status description window filled with initial; nothing on Cancel.
    virtual std::optional<std::string> AskStatus(const std::string& initial) = 0;

    virtual void StopTrayAnimation() {}
    // Shows a stanza queued on the contact at once; whoever shows it takes it
    // out of the queue (TRosterModel::TakeStanza).
    virtual void ShowStanza(const std::string& /*jid*/, const TXMLParser& /*stanza*/) {}
    // The own presence icon ("ONLINE", "AWAY", "DND", "CHAT") and its hint.
    virtual void SetPresenceIcon(const std::string& /*iconName*/, const std::string& /*hint*/) {}
};

} // namespace ombrix
