#pragma once
// TSubsystems: the client's logic, without windows. It builds the subsystems
// in a fixed order, wires them to one another and to the session's stanza
// router, and takes them down in reverse:
//   session -> roster model -> own presence -> inbox -> roster -> roster edits -> prefs -> messaging
//   -> history -> profiles -> user search
//   -> plug-ins (the host, with its module messages)
//   -> transfers -> banners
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
class IPluginEnvironment;
class IPluginsUi;
class IPrefsUi;
class IRosterUi;
class ISessionUi;
class ITransferUi;
class TBannerThreads;
class TClientTransferSite;
class TTransfers;
class TInbox;
class THistory;
class TMessaging;
class TModuleMessages;
class TPluginFolders;
class TPluginHost;
class TPluginSeams;
class TPluginServiceSite;
class TProfiles;
class TUserSearch;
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
    // Without them the history and directory windows do not open.
    IHistoryUi* History = nullptr;
    IDirectoryUi* Directory = nullptr;
    IPluginsUi* Plugins = nullptr; // none: the libraries' texts go to the debug log
    // Null: transfer notices go to the debug log.
    ITransferUi* Transfer = nullptr;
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
    TPluginHost& Plugins() { return *plugins_; }
    TModuleMessages& ModuleMessages() { return *moduleMessages_; }
    IPluginEnvironment& PluginEnvironment();

    // Loads the libraries of the folders (once the windows that show their
    // items exist).
    void LoadPlugins(const TPluginFolders& folders);
    TTransfers& Transfers() { return *transfers_; }
    TBannerThreads& Banners() { return *banners_; }
    // The web portal: the server's, once the session has named it.
    const std::string& PortalUrl() const { return portalUrl_; }
    THistory& History() { return *history_; }
    TProfiles& Profiles() { return *profiles_; }
    TUserSearch& Search() { return *search_; }

    // The one way the logic sends: through the session, false when not connected.
    bool Send(const std::string& stanza);

private:
    void SessionEnded();
    // The listener binds where the login's announcement says it listens.
    int ListenPortFor(const std::string& localAddress);

    platform::MessageTarget& target_;
    std::unique_ptr<TSession> session_;
    std::unique_ptr<TRosterModel> model_;
    std::unique_ptr<TOwnPresence> presence_;
    std::unique_ptr<TInbox> inbox_;
    std::unique_ptr<TRoster> roster_;
    std::unique_ptr<TRosterEdits> edits_;
    std::unique_ptr<TPrefs> prefs_;
    std::unique_ptr<TMessaging> messaging_;
    std::unique_ptr<THistory> history_;
    std::unique_ptr<TProfiles> profiles_;
    std::unique_ptr<TUserSearch> search_;
    std::unique_ptr<TPluginSeams> pluginSeams_;
    std::unique_ptr<TPluginHost> plugins_;
    std::unique_ptr<TModuleMessages> moduleMessages_;
    std::unique_ptr<TClientTransferSite> transferSite_;
    std::unique_ptr<TTransfers> transfers_;
    std::unique_ptr<TBannerThreads> banners_;
    std::unique_ptr<TPluginServiceSite> pluginServices_; // the libraries' transfers and banners
    std::string portalUrl_;
};

} // namespace ombrix
