#pragma once
// What the roster and own-presence logic ask of the main window. The main
// window implements it (sound, tray, question boxes, the presence icon);
// tests script it. Calls come on the main thread; the Ask calls are modal.

#include <optional>
#include <string>

namespace ombrix {

class TXMLParser;

class IRosterUi {
public:
    virtual ~IRosterUi() = default;

    // A Yes/No question box; true for Yes.
    virtual bool AskYesNo(const std::string& text) = 0;
    // The status description window filled with initial; nothing on Cancel.
    virtual std::optional<std::string> AskStatus(const std::string& initial) = 0;

    // Plays a sound file of the client's resources without cutting off one that plays.
    virtual void PlaySound(const std::string& /*file*/) {}
    // The tray icon follows UnreadCount.
    virtual void UpdateTrayIcon() {}
    virtual void StopTrayAnimation() {}
    // The main window's current contact (by bare address).
    virtual void SetCurrentContact(const std::string& /*jid*/) {}
    // Shows a stanza queued on the contact at once; whoever shows it takes it
    // out of the queue (TakeStanza).
    virtual void ShowStanza(const std::string& /*jid*/, const TXMLParser& /*stanza*/) {}
    // The own presence icon ("ONLINE", "AWAY", "DND", "CHAT") and its hint.
    virtual void SetPresenceIcon(const std::string& /*iconName*/, const std::string& /*hint*/) {}
};

} // namespace ombrix
