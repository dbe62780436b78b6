#pragma once
// TSession: the one session with the server, owned by the main window.
// Connects in the background, starts the stream reader, logs in, sends the
// requests that follow a login, keeps the connection alive, reconnects a lost
// logged-in session, and routes every received unit. All of it runs on the
// main thread through the main window's message target; no call here waits
// for a background thread for more than a moment.

#include "core/WindowMessages.h"
#include "net/SSLSocketCln.h"
#include "session/ParserPtr.h"
#include "session/SessionState.h"
#include "session/StanzaRouter.h"

#include <QTimer>

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace ombrix {

class ISessionUi;
class IMessagePoster;
class TConnectThread;
class TSvrSocket;
class TXmlClient;

struct TConnErrMsg;
struct TConnExitMsg;
struct TConnectedMsg;
struct TDisconnectReqMsg;
struct TEchoMsg;
struct TJabExitMsg;
struct TProxyOkMsg;
struct TReconnectMsg;
struct TXmlDataMsg;
struct TXmlOkMsg;

namespace platform {
class MessageTarget;
} // namespace platform

// How the current connection is secured, for the about window.
struct TConnectionSecurity {
    bool Connected = false;
    bool Tls = false;
    // The chain and the host name were verified (not trusted by a pinned fingerprint).
    bool Verified = false;
    TCertInfo Cert; // empty unless Tls
};

class TSession final : public ISessionState {
public:
    TSession(platform::MessageTarget& target, ISessionUi& ui);
    ~TSession() override;
    TSession(const TSession&) = delete;
    TSession& operator=(const TSession&) = delete;

    // The "Connect" command: the login window asks for the account.
    void Connect();
    // The automatic login and reconnect: the stored account, no window.
    void ConnectWithStoredLogin();
    // The "Disconnect" command.
    void Disconnect();
    // Disconnect and wait (briefly) for the background threads: Quit and destruction.
    void Shutdown();

    void StartConnect();
    // Asks the server for its registration form over a new connection (an
    // open one is closed first); the form reaches OnRegisterInfo.
    void Register();
    bool RegistrationOpen() const { return regOpen_; }
    // Runs on a disconnect while the stream is still open, before its end
    // tag: the last chance to store something on the server.
    void SetBeforeStreamEnd(std::function<void()> hook) { beforeStreamEnd_ = std::move(hook); }
    TConnectionSecurity Security() const;
    // The one way to send a stanza; false when nothing was sent.
    bool SendXML(const std::string& text);
    // Shows an error stanza in the error window and releases it.
    void ShowErrorStanza(ParserPtr parser);
    void AddStatusLine(const std::string& text);

    // Features register their stanza handlers here.
    TStanzaRouter& Router() { return router_; }

    // ISessionState
    const std::string& OwnJid() const override { return state_.OwnJid; }
    PresenceCode CurrentShow() const override { return state_.CurrentShow; }
    PresenceCode SavedShow() const override { return state_.SavedShow; }
    bool InitialPresencePending() const override { return state_.InitialPresencePending; }
    void SetCurrentShow(PresenceCode code) override { state_.CurrentShow = code; }
    void InitialPresenceSent() override;

    // Between a successful login and the end of its stream.
    bool LoggedIn() const { return state_.LoggedIn; }
    // This end of the connection.
    const std::string& LocalIP() const { return state_.LocalIP; }
    // Runs after each successful login, once its requests are out.
    void SetLoginHook(std::function<void()> hook) { loginHook_ = std::move(hook); }
    // Why the last session ended, when the client or the server said so
    // (also shown in the status line); empty after a plain end.
    const std::string& EndReason() const { return endReason_; }

    // A lost logged-in session is to be reconnected.
    bool ReconnectWanted() const { return state_.ReconnectWanted; }
    // The running attempt is an automatic reconnect: a failure is retried, not shown.
    bool ReconnectAttempt() const { return state_.ReconnectAttempt; }

    bool Connecting() const { return connect_ != nullptr; }
    bool ReaderRunning() const { return reader_ != nullptr; }
    bool ContactListShown() const { return listShown_; }
    bool ContactListEnabled() const { return listEnabled_; }
    const std::string& TrayHint() const { return trayHint_; }
    bool ReconnectScheduled() const { return reconnectTimer_.isActive(); }
    int ReconnectInterval() const { return reconnectTimer_.interval(); }

    // What others do at two moments of the session: right after a login
    // succeeded (before the requests that follow it), and on every tick of
    // the keep-alive timer.
    struct THooks {
        std::function<void()> LoggedIn;
        std::function<void()> KeepAliveTick;
    };
    void SetHooks(THooks hooks) { hooks_ = std::move(hooks); }

    // For tests and the idle check.
    void SetKeepAliveInterval(int ms);
    // How long the reader waits for a byte before it looks at its stop flag
    // again; by default until a byte comes or the socket closes. Applies to
    // the next connection.
    void SetReaderReadLimit(std::chrono::milliseconds limit) { readLimit_ = limit; }
    int KeepAliveInterval() const { return keepAlive_.interval(); }
    // Delay before an automatic reconnect; by default 1 to 10 s at random.
    void SetReconnectDelay(std::function<int()> pick) { reconnectDelay_ = std::move(pick); }

    // The port the login announces, asked with this end's address once it is
    // known (the listener binds there first); by default Settings.LocalPort.
    void SetListenPortSource(std::function<int(const std::string& localAddress)> source)
    {
        listenPort_ = std::move(source);
    }
    // Error answers a feature recognises as its own (true: taken) before the
    // error window would show them.
    void SetErrorFilter(std::function<bool(const TXMLParser&)> filter) { errorFilter_ = std::move(filter); }

private:
    // Runs handler for message M on the main thread.
    template <class M>
    void Handle(void (TSession::*handler)(M&));
    void PrepareLogin(const std::string& user, const std::string& password, const std::string& resource);
    void PrepareRegistration();
    void SetTrayIcon(const std::string& iconName, const std::string& hint);
    void SetContactList(bool shown, bool enabled);
    bool ServerSender(const std::string& from) const;
    // An error with this id and sender answers a request the client sent and still waits for.
    bool AnswersPendingRequest(const std::string& id, const std::string& from) const;

    void OnConnected(TConnectedMsg& m);
    void OnProxyOk(TProxyOkMsg& m);
    void OnConnErr(TConnErrMsg& m);
    void OnConnExit(TConnExitMsg& m);
    void OnXmlData(TXmlDataMsg& m);
    void OnXmlOk(TXmlOkMsg& m);
    void OnJabExit(TJabExitMsg& m);
    void OnEcho(TEchoMsg& m);
    void OnReconnect(TReconnectMsg& m);
    void OnDisconnectReq(TDisconnectReqMsg& m);
    void OnDebug(TDebugMsg& m);
    void OnStatusLine(TStatusLineMsg& m);

    void StreamHeaderReceived(ParserPtr parser);
    void StreamError(ParserPtr parser);
    void OnRegisterInfo(ParserPtr parser);
    void RegistrationEnded();
    void OnRegisterOk(ParserPtr parser);
    void AfterLogin(ParserPtr parser);
    void KeepAliveTimer();
    void ReconnectTimer();

    // The session's own state; only this object changes it.
    struct TState {
        std::string OwnJid;
        std::string LoginStanza; // the login or registration request, sent after the stream header
        std::string LocalIP = "127.0.0.1"; // this end of the connection, announced after login
        PresenceCode CurrentShow = PresOffline;
        PresenceCode SavedShow = PresOnline;
        bool InitialPresencePending = false;
        bool ReconnectWanted = false;
        bool UseStoredLogin = false;
        bool ReconnectAttempt = false;
        bool LoggedIn = false;
    };
    TState state_;

    platform::MessageTarget& target_;
    ISessionUi& ui_;
    std::unique_ptr<IMessagePoster> poster_;
    TStanzaRouter router_;
    std::deque<ParserPtr> pending_; // received units not routed yet

    // One connection attempt; its messages carry the attempt number so that
    // a late message of an earlier attempt is recognised.
    struct Attempt;
    std::unique_ptr<Attempt> connect_;
    std::intptr_t attemptSerial_ = 0;

    std::unique_ptr<TSvrSocket> socket_;
    std::unique_ptr<TXmlClient> reader_;
    std::intptr_t readerSerial_ = 0;
    std::chrono::milliseconds readLimit_ = std::chrono::milliseconds::max();

    THooks hooks_;
    QTimer keepAlive_;
    QTimer reconnectTimer_;
    std::function<int()> reconnectDelay_;
    std::function<void()> loginHook_;

    // Set when the session is being ended for a reason the user is told at
    // its end; units that arrive meanwhile are dropped.
    struct TEnding {
        std::string Text;
        bool Reconnect = false;
    };
    std::optional<TEnding> ending_;
    std::string endReason_;
    std::function<int(const std::string&)> listenPort_;
    std::function<bool(const TXMLParser&)> errorFilter_;

    bool regOpen_ = false; // the registration window exists
    std::function<void()> beforeStreamEnd_;

    bool listShown_ = false;
    bool listEnabled_ = true;
    std::string trayHint_;
};

} // namespace ombrix
