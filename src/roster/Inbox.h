#pragma once
// TInbox: the one step every received stanza that waits for the user takes
// (a message, a subscription request): it is queued on its contact, and so
// counted unread; it opens at once when the own presence and the settings
// ask for it (online with "visibleononline", free for chat with
// "visibleonchat") and no plug-in claims it, else it waits; the arrival
// sound plays; when it came while the user looked elsewhere, the desktop is
// told (a notification whose click opens it). The tray and the list follow
// the unread count by themselves (IRosterModelListener).

#include "session/ParserPtr.h"

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

namespace ombrix {

class ISessionState;
class TNCUserRec;
class TRosterModel;

inline constexpr const char* MessageSoundFile = "resource/income_message.wav";
// A notification's text is cut to this many characters.
inline constexpr std::size_t NotificationLength = 120;

// A desktop notification of a stanza that waits for the user.
struct TNotice {
    std::string Title; // names the sender
    std::string Text;
    // Where the stanza waits, so that a click finds it again; the stanza is
    // only compared with those still queued on the contact, never read.
    std::string Jid{};
    const TXMLParser* Stanza = nullptr;
};

// What the inbox asks of the main window.
class IInboxUi {
public:
    virtual ~IInboxUi() = default;
    // The main window's current contact (by bare address).
    virtual void SetCurrentContact(const std::string& /*jid*/) {}
    // Plays a sound file of the client's resources without cutting off one that plays.
    virtual void PlaySound(const std::string& /*file*/) {}
    // The main window is hidden or another application is in front.
    virtual bool MainWindowInBackground() const { return false; }
    // Tells the desktop (its notification service, else the tray's balloon);
    // a click opens the stanza, as the tray icon opens a message, if it still waits.
    virtual void Notify(const TNotice& /*notice*/) {}
};

class TInbox {
public:
    // Shows a stanza that opens at once; whoever shows it takes it out of the queue.
    using Opener = std::function<void(TNCUserRec& contact, const TXMLParser& stanza)>;

    TInbox(TRosterModel& model, const ISessionState& session, IInboxUi& ui);

    // notice (title and text): given by the caller when the main window was in
    // the background as the stanza arrived; the desktop is told after the rest.
    void Deliver(TNCUserRec& contact, ParserPtr stanza, const Opener& open,
                 std::optional<TNotice> notice = std::nullopt);

private:
    TRosterModel& model_;
    const ISessionState& session_;
    IInboxUi& ui_;
};

} // namespace ombrix
