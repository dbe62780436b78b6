#pragma once
// TSubsystems: the client's logic, without windows. It builds the subsystems
// in a fixed order, wires them to one another and to the session's stanza
// router, and takes them down in reverse:
//   session -> roster model -> own presence -> inbox -> roster -> roster edits -> prefs -> messaging
// The main window owns one and hands it the UI adapters that stand for its
// windows. A new subsystem (history, directory, preferences, plug-ins,
// transfers, banners) becomes a member here, after those it uses, with its
// Attach() to the router and its UI interface among the adapters.

#include <memory>
#include <string>

namespace ombrix {

class IMessagingUi;
class IPrefsUi;
class IRosterUi;
class ISessionUi;
class TInbox;
class TMessaging;
class TOwnPresence;
class TPrefs;
class TRoster;
class TRosterEdits;
class TRosterModel;
class TSession;

namespace platform {
class MessageTarget;
}

struct TSubsystemUis {
    ISessionUi& Session;
    IRosterUi& Roster;
    IMessagingUi& Messaging;
    IPrefsUi* Prefs = nullptr; // none: the server's settings apply without a window to follow them
};

class TSubsystems {
public:
    // target: the main window's message queue; every subsystem's posted
    // messages are handled there.
    TSubsystems(platform::MessageTarget& target, TSubsystemUis uis);
    ~TSubsystems();
    TSubsystems(const TSubsystems&) = delete;
    TSubsystems& operator=(const TSubsystems&) = delete;

    TSession& Session() { return *session_; }
    TRosterModel& Model() { return *model_; }
    TOwnPresence& Presence() { return *presence_; }
    TInbox& Inbox() { return *inbox_; }
    TRoster& Roster() { return *roster_; }
    TRosterEdits& Edits() { return *edits_; }
    TPrefs& Prefs() { return *prefs_; }
    TMessaging& Messaging() { return *messaging_; }

    // The one way the logic sends: through the session, false when not connected.
    bool Send(const std::string& stanza);

private:
    void SessionEnded();

    platform::MessageTarget& target_;
    std::unique_ptr<TSession> session_;
    std::unique_ptr<TRosterModel> model_;
    std::unique_ptr<TOwnPresence> presence_;
    std::unique_ptr<TInbox> inbox_;
    std::unique_ptr<TRoster> roster_;
    std::unique_ptr<TRosterEdits> edits_;
    std::unique_ptr<TPrefs> prefs_;
    std::unique_ptr<TMessaging> messaging_;
};

} // namespace ombrix
