#pragma once
// TInbox: the one step every received stanza that waits for the user takes
// (a message, a subscription request): it is queued on its contact, and so
// counted unread; it opens at once when the own presence and the settings
// ask for it (online with "visibleononline", free for chat with
// "visibleonchat") and no plug-in claims it, else it waits; the arrival
// sound plays. The tray and the list follow the unread count by
// themselves (IRosterModelListener).

#include "session/ParserPtr.h"

#include <functional>
#include <string>

namespace ombrix {

class ISessionState;
class TNCUserRec;
class TRosterModel;

inline constexpr const char* MessageSoundFile = "resource/income_message.wav";

// What the inbox asks of the main window.
class IInboxUi {
public:
    virtual ~IInboxUi() = default;
    // The main window's current contact (by bare address).
    virtual void SetCurrentContact(const std::string& /*jid*/) {}
    // Plays a sound file of the client's resources without cutting off one that plays.
    virtual void PlaySound(const std::string& /*file*/) {}
};

class TInbox {
public:
    // Shows a stanza that opens at once; whoever shows it takes it out of the queue.
    using Opener = std::function<void(TNCUserRec& contact, const TXMLParser& stanza)>;

    TInbox(TRosterModel& model, const ISessionState& session, IInboxUi& ui);

    void Deliver(TNCUserRec& contact, ParserPtr stanza, const Opener& open);

private:
    TRosterModel& model_;
    const ISessionState& session_;
    IInboxUi& ui_;
};

} // namespace ombrix
