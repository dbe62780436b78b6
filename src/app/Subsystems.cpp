#include "app/Subsystems.h"

#include "app/PluginSeams.h"
#include "app/PluginServiceSite.h"
#include "plugins/ModuleMessages.h"
#include "plugins/PluginFolders.h"
#include "plugins/PluginHost.h"

#include "app/ClientTransferSite.h"
#include "banners/AdvRec.h"
#include "banners/BannerThreads.h"
#include "banners/Portal.h"
#include "core/OmbrixUtils.h"
#include "core/Settings.h"
#include "core/WindowMessages.h"
#include "directory/DirectoryUi.h"
#include "directory/Profiles.h"
#include "directory/UserSearch.h"
#include "history/History.h"
#include "history/HistoryUi.h"
#include "messaging/Messaging.h"
#include "platform/MessageTarget.h"
#include "prefs/Prefs.h"
#include "prefs/PrefsUi.h"
#include "roster/Inbox.h"
#include "roster/OwnPresence.h"
#include "roster/Roster.h"
#include "roster/RosterEdits.h"
#include "roster/RosterModel.h"
#include "roster/RosterUi.h"
#include "session/Session.h"
#include "session/SessionMessages.h"
#include "transfer/TransferFolder.h"
#include "transfer/Transfers.h"

namespace ombrix {

namespace {
// Stand in for the windows when the caller has none.
IHistoryUi NoHistoryUi;
// Shared default instances, substituted when TSubsystemUis leaves the history or directory pointer
// null.
IDirectoryUi NoDirectoryUi;
} // namespace

TSubsystems::TSubsystems(platform::MessageTarget& target, TSubsystemUis uis) : target_(target)
{
    // Captures this and goes through Send, which checks session_ at call time, so subsystems may
    // hold it before session_ is assigned and after it is reset.
    const StanzaSend send = [this](const std::string& stanza) { return Send(stanza); };
    session_ = std::make_unique<TSession>(target, uis.Session);
    model_ = std::make_unique<TRosterModel>();
    presence_ = std::make_unique<TOwnPresence>(*session_, *model_, send, uis.Roster);
    inbox_ = std::make_unique<TInbox>(*model_, *session_, uis.Roster);
    roster_ = std::make_unique<TRoster>(*model_, target, send, uis.Roster, *presence_, *inbox_);
    roster_->Attach(session_->Router());
    edits_ = std::make_unique<TRosterEdits>(*model_, send);
    // A function-local static, so it outlives every TSubsystems that refers to it.
    static IPrefsUi noPrefsUi;
    prefs_ = std::make_unique<TPrefs>(*model_, send, uis.Prefs ? *uis.Prefs : noPrefsUi);
    prefs_->Attach(session_->Router());
    // The groups go to the server before the stream's end tag.
    session_->SetBeforeStreamEnd([this] { prefs_->SaveGroupsAtDisconnect(); });
    messaging_ = std::make_unique<TMessaging>(*model_, target, send, uis.Messaging, *session_, *inbox_);
    messaging_->Attach(session_->Router());
    history_ = std::make_unique<THistory>(*model_, send, uis.History ? *uis.History : NoHistoryUi, *session_, *messaging_);
    history_->Attach(session_->Router());
    profiles_ = std::make_unique<TProfiles>(*model_, send, uis.Directory ? *uis.Directory : NoDirectoryUi, *session_,
                                            [this] { prefs_->SaveGroups(); });
    profiles_->Attach(session_->Router());
    search_ = std::make_unique<TUserSearch>(*model_, *roster_, send, uis.Directory ? *uis.Directory : NoDirectoryUi);
    search_->Attach(session_->Router());

    // The seams need the session and the model, and the host is built on the seams. The two refer
    // to each other, so the host is handed back to the seams with SetHost.
    pluginSeams_ = std::make_unique<TPluginSeams>(*session_, *model_, target, uis.Plugins);
    plugins_ = std::make_unique<TPluginHost>(*pluginSeams_);
    pluginSeams_->SetHost(plugins_.get());
    // Lets the model ask whether a ModuleId belongs to a loaded library.
    model_->SetPluginLookup(pluginSeams_.get());
    // Directories the libraries register: a prefix to the server's address; flag 1 asks for fields at once.
    search_->SetRegisteredDirectories([this] {
        // Built anew on each call, so libraries loaded after construction are included.
        std::vector<TRegisteredDirectory> registered;
        for (const TSearchService& service : plugins_->SearchServices())
            registered.push_back({service.Name, service.Number == 1});
        return registered;
    });
    moduleMessages_ = std::make_unique<TModuleMessages>(*plugins_, *pluginSeams_);
    moduleMessages_->Attach(session_->Router());
    // Messaging hands module stanzas to TModuleMessages when they arrive and when they are opened.
    messaging_->SetModuleHooks(
        [this](TNCUserRec& contact, ParserPtr& stanza) { return moduleMessages_->ModuleMessageArrived(contact, stanza); },
        [this](TNCUserRec& contact, const TXMLParser& stanza) {
            return moduleMessages_->ModuleMessageOpened(contact, stanza);
        });
    // TMyMessage entries reaching the main window's queue are run by the host's MainThreadCall.
    target_.On<TMyMessage>([this](TMyMessage& m) { plugins_->MainThreadCall(m); });
    session_->SetLoginHook([this] { plugins_->LoggedIn(); });

    transferSite_ = std::make_unique<TClientTransferSite>(send, uis.Session, uis.Transfer, *model_);
    // Transfers are given a poster for the target's id rather than the target itself.
    transfers_ = std::make_unique<TTransfers>(*transferSite_, platform::MessageTarget::PosterFor(target.Id()),
                                              LocalTempDir());
    transfers_->AttachTo(target);
    TStanzaRouter& router = session_->Router();
    router.OnNamespace("ombrix:iq:ip", [this](ParserPtr p) { transfers_->IpReply(std::move(p)); });
    router.OnNamespace("ombrix:iq:tunnel", [this](ParserPtr p) { transfers_->TunnelStanza(std::move(p)); });
    // The session passes error stanzas to RequestError, and the transfers' answer is returned as
    // the filter's result.
    session_->SetErrorFilter([this](const TXMLParser& p) { return transfers_->RequestError(p); });
    // When the session needs a listening port for an address, the transfer listener is started
    // through ListenPortFor.
    session_->SetListenPortSource([this](const std::string& address) { return ListenPortFor(address); });

    portalUrl_ = Settings.PortalUrl;
    banners_ = std::make_unique<TBannerThreads>(
        [this] {
            TBannerSource source;
            source.Host = Settings.BannerHost;
            source.Port = Settings.BannerPort;
            source.UrlFormat = Settings.BannerUrlFormat;
            source.OwnAddress = BareJid(session_->OwnJid());
            source.Proxy = TProxySettings::FromSettings();
            return source;
        },
        target.Id());
    banners_->AttachTo(target);
    // Comes after transfers and banners because it holds references to both; SetServices then lets
    // the host forward library commands to it.
    pluginServices_ = std::make_unique<TPluginServiceSite>(*plugins_, *transfers_, *banners_, *model_);
    plugins_->SetServices(pluginServices_.get());
    router.OnNamespace("ombrix:iq:websession",
                       [this](ParserPtr p) { portalUrl_ = PortalUrlFrom(*p, Settings.PortalUrl); });
    session_->SetHooks({[this] { messaging_->SendOwedConfirmations(); }, [this] { messaging_->RefreshTrayIcon(); }});
    // The end of a stream reaches every subsystem that keeps session data.
    target_.On<TSessionEndedMsg>([this](TSessionEndedMsg&) { SessionEnded(); });
}

TSubsystems::~TSubsystems()
{
    // Handlers that capture this are removed first, so no queued message runs against members
    // being destroyed.
    target_.Off<TSessionEndedMsg>();
    target_.Off<TMyMessage>();
    session_->SetLoginHook(nullptr);
    // The libraries end while the session can still send what they say on the way out.
    plugins_->Unload();
    // The host forgets the site before the site is destroyed; the site's destructor then
    // unregisters from transfers and banners, which still exist.
    plugins_->SetServices(nullptr);
    pluginServices_.reset();
    // The session first: it disconnects and joins its threads while the rest still exists.
    session_->Shutdown();
    session_->SetBeforeStreamEnd(nullptr);
    messaging_->SetModuleHooks(nullptr, nullptr);
    model_->SetPluginLookup(nullptr);
    moduleMessages_.reset();
    search_->SetRegisteredDirectories(nullptr);
    // The host goes before the seams it was built on.
    plugins_.reset();
    pluginSeams_.reset();
    session_->SetErrorFilter(nullptr);
    session_->SetListenPortSource(nullptr);
    // Banner and transfer threads stop when their sockets close; their last
    // messages find no handler and are freed.
    target_.Off<TAdvRec>();
    banners_.reset();
    // The transfer messages get no handler before transfers_ is reset.
    target_.Off<TTunnelOkMsg>();
    target_.Off<TTunnelErrMsg>();
    target_.Off<TKillTunnelMsg>();
    target_.Off<TUserConnErrMsg>();
    transfers_.reset();
    transferSite_.reset();
    search_.reset();
    profiles_.reset();
    history_.reset();
    // The session hooks capture messaging_, so they are cleared before it is reset.
    session_->SetHooks({});
    messaging_.reset();
    prefs_.reset();
    edits_.reset();
    roster_.reset();
    inbox_.reset();
    presence_.reset();
    model_.reset();
    // The session is reset last; from then on Send returns false because session_ is null.
    session_.reset();
}

bool TSubsystems::Send(const std::string& stanza)
{
    // False while session_ is null, or when the session's SendXML reports failure.
    return session_ && session_->SendXML(stanza);
}

IPluginEnvironment& TSubsystems::PluginEnvironment()
{
    return *pluginSeams_;
}

void TSubsystems::LoadPlugins(const TPluginFolders& folders)
{
    plugins_->Load(folders);
}

int TSubsystems::ListenPortFor(const std::string& localAddress)
{
    // The bind address combines the configured ListenAddress with the address the session passes
    // in; the port is the configured LocalPort.
    return transfers_->StartListener(ListenAddressFor(Settings.ListenAddress, localAddress), Settings.LocalPort);
}

void TSubsystems::SessionEnded()
{
    // The libraries learn first, then prefs and the roster (told whether the session wants a
    // reconnect); the presence display and tray icon refresh last, from the updated state.
    plugins_->SessionEnded();
    prefs_->SessionEnded();
    roster_->SessionEnded(session_->ReconnectWanted());
    presence_->RefreshPresenceDisplay();
    messaging_->UpdateTrayIcon();
}

} // namespace ombrix
