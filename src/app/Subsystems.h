#pragma once
// TSubsystems: the client's logic, without windows. It builds the subsystems
// in a fixed order, wires them to one another and to the session's stanza
// router, and takes them down in reverse:
//   session -> roster model -> own presence -> inbox -> roster -> roster edits -> messaging
//   -> history -> profiles -> user search
// The main window owns one and hands it the UI adapters that stand for its
// windows. A new subsystem (history, directory, preferences, plug-ins,
// transfers, banners) becomes a member here, after those it uses, with its
// Attach() to the router and its UI interface among the adapters.

#include <memory>
#include <string>

namespace ombrix {

class IDirectoryUi;
class IHistoryUi;
class IMessagingUi;
class IRosterUi;
class ISessionUi;
class TInbox;
class THistory;
class TMessaging;
class TProfiles;
class TUserSearch;
class TOwnPresence;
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
    // Without them the history and directory windows do not open.
    IHistoryUi* History = nullptr;
    IDirectoryUi* Directory = nullptr;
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
    TMessaging& Messaging() { return *messaging_; }
    THistory& History() { return *history_; }
    TProfiles& Profiles() { return *profiles_; }
    TUserSearch& Search() { return *search_; }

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
    std::unique_ptr<TMessaging> messaging_;
    std::unique_ptr<THistory> history_;
    std::unique_ptr<TProfiles> profiles_;
    std::unique_ptr<TUserSearch> search_;
};

} // namespace ombrix
