#include "session/Session.h"

#include "core/LangText.h"
#include "core/Log.h"
#include "core/OmbrixUtils.h"
#include "core/Settings.h"
#include "core/WindowMessages.h"
#include "net/ConnectThread.h"
#include "net/SvrSocket.h"
#include "net/SSLSocketCln.h"
#include "platform/MessageTarget.h"
#include "session/IDRegList.h"
#include "session/SessionMessages.h"
#include "session/SessionUi.h"
#include "session/StanzaFormat.h"
#include "session/XmlClient.h"

#include <algorithm>
#include <exception>
#include <random>

namespace ombrix {

using platform::MessageTarget;

namespace {

constexpr int DefaultKeepAliveMs = 30000;
constexpr int RetryIntervalMs = 10000;
constexpr const char* CertNotTrustedText =
    "Can't connect to OMBRIX server securely: its certificate could not be verified (%s). "
    "Connect only if you trust this certificate.";

int RandomReconnectDelay()
{
    static std::mt19937 gen{std::random_device{}()};
    std::uniform_int_distribution<int> r(0, 9);
    return 1000 + 1000 * r(gen);
}

std::string ConnErrText(int status)
{
    switch (status) {
    case 1: return LangText(13);
    case 2: return LangText(14);
    case 3: return LangText(15);
    case 4: return LangText(16);
    default: return LangText(17);
    }
}

} // namespace

struct TSession::Attempt {
    explicit Attempt(std::intptr_t serial) : Serial(serial) {}
    std::intptr_t Serial;
    std::unique_ptr<TConnectThread> Thread;
};

TSession::TSession(MessageTarget& target, ISessionUi& ui)
    : target_(target), ui_(ui), poster_(MessageTarget::PosterFor(target.Id())),
      reconnectDelay_(RandomReconnectDelay)
{
    keepAlive_.setInterval(DefaultKeepAliveMs);
    QObject::connect(&keepAlive_, &QTimer::timeout, &keepAlive_, [this] { KeepAliveTimer(); });
    reconnectTimer_.setSingleShot(true);
    QObject::connect(&reconnectTimer_, &QTimer::timeout, &reconnectTimer_, [this] { ReconnectTimer(); });

    Handle(&TSession::OnConnected);
    Handle(&TSession::OnProxyOk);
    Handle(&TSession::OnConnErr);
    Handle(&TSession::OnConnExit);
    Handle(&TSession::OnXmlData);
    Handle(&TSession::OnXmlOk);
    Handle(&TSession::OnJabExit);
    Handle(&TSession::OnEcho);
    Handle(&TSession::OnReconnect);
    Handle(&TSession::OnDisconnectReq);
    Handle(&TSession::OnDebug);
    Handle(&TSession::OnStatusLine);

    router_.OnElement("stream:stream", [this](ParserPtr p) { StreamHeaderReceived(std::move(p)); });
    router_.OnElement("/stream:stream", [this](ParserPtr) { state_.ReconnectWanted = false; });
    router_.OnNamespace("jabber:iq:echo", [this](ParserPtr p) {
        MessageTarget::Post(target_.Id(), TEchoMsg(std::move(p)));
    });
    router_.OnResult([](ParserPtr p) {
        const std::string id = FromWire(p->TagAttrAt(0, "id"));
        if (TakeBackgroundRequest(id))
            return;
        DispatchResult(id, std::move(p));
    });
    router_.OnError([this](ParserPtr p) {
        if (TakeBackgroundRequest(FromWire(p->TagAttrAt(0, "id")))) {
            DebugText("The server refused a request of the client's own: " + ErrorText(*p));
            return;
        }
        ShowErrorStanza(std::move(p));
    });
    router_.SetServerSenderCheck([this](const std::string& from) { return ServerSender(from); });
}

template <class M>
void TSession::Handle(void (TSession::*handler)(M&))
{
    target_.On<M>([this, handler](M& m) { (this->*handler)(m); });
}

TSession::~TSession()
{
    Shutdown();
    // The target may outlive the session: its handlers must not reach it.
    target_.Off<TConnectedMsg>();
    target_.Off<TProxyOkMsg>();
    target_.Off<TConnErrMsg>();
    target_.Off<TConnExitMsg>();
    target_.Off<TXmlDataMsg>();
    target_.Off<TXmlOkMsg>();
    target_.Off<TJabExitMsg>();
    target_.Off<TEchoMsg>();
    target_.Off<TReconnectMsg>();
    target_.Off<TDisconnectReqMsg>();
    target_.Off<TDebugMsg>();
    target_.Off<TStatusLineMsg>();
    IDRegList().Forget(this);
}

void TSession::SetKeepAliveInterval(int ms)
{
    keepAlive_.setInterval(ms);
}

void TSession::SetTrayIcon(const std::string& iconName, const std::string& hint)
{
    trayHint_ = hint;
    ui_.SetTrayIcon(iconName, hint);
}

void TSession::SetContactList(bool shown, bool enabled)
{
    listShown_ = shown;
    listEnabled_ = enabled;
    ui_.SetContactList(shown, enabled);
}

void TSession::AddStatusLine(const std::string& text)
{
    ui_.AddStatusLine(text);
}

// ---- connect, disconnect -------------------------------------------------

void TSession::Connect()
{
    // A connect of the user's own replaces a pending automatic one; if the
    // user cancels it, the automatic one goes on as the list's label says.
    const bool reconnectPending = reconnectTimer_.isActive();
    const int reconnectLeft = reconnectTimer_.remainingTime();
    reconnectTimer_.stop();
    ui_.SetTrayAnimation(true);
    if (state_.UseStoredLogin) {
        state_.UseStoredLogin = false;
        PrepareLogin(Settings.DefaultUser, Settings.AccountPassword, Settings.DefaultResource);
        StartConnect();
        return;
    }
    const TLoginAnswer answer = ui_.AskLogin(Settings.DefaultUser, Settings.DefaultResource);
    switch (answer.Choice) {
    case TLoginAnswer::Login:
        Settings.DefaultUser = answer.User;
        Settings.DefaultResource = answer.Resource;
        Settings.AccountPassword = answer.Password;
        PrepareLogin(answer.User, answer.Password, answer.Resource);
        StartConnect();
        break;
    case TLoginAnswer::Register:
        PrepareRegistration();
        StartConnect();
        break;
    case TLoginAnswer::Cancel:
        ui_.SetTrayAnimation(false);
        if (reconnectPending)
            reconnectTimer_.start(std::max(reconnectLeft, 0));
        break;
    }
}

void TSession::ConnectWithStoredLogin()
{
    state_.UseStoredLogin = true;
    Connect();
}

void TSession::InitialPresenceSent()
{
    if (state_.SavedShow != PresOnline)
        state_.CurrentShow = state_.SavedShow;
    state_.SavedShow = PresOnline;
    state_.InitialPresencePending = false;
}

void TSession::StartConnect()
{
    if (connect_) {
        DebugText("A connect was refused: an attempt is running.");
        return;
    }
    state_.InitialPresencePending = true;
    DebugText("Connecting to the server.");
    connect_ = std::make_unique<Attempt>(++attemptSerial_);
    connect_->Thread = std::make_unique<TConnectThread>(*poster_, TConnectParams::FromSettings(), connect_->Serial);
}

bool TSession::SendXML(const std::string& text)
{
    if (text.empty() || !socket_ || !socket_->Connected())
        return false;
    try {
        socket_->SendText(text);
        keepAlive_.start(); // restarts: the space goes out only after a silence
        return true;
    } catch (const std::exception& e) {
        DebugText(std::string("Sending a stanza failed: ") + e.what());
        return false;
    }
}

void TSession::Disconnect()
{
    SendXML(stanza::StreamEnd);
    state_.ReconnectWanted = false;
    // The user's disconnect also ends a pending automatic reconnect.
    reconnectTimer_.stop();
    state_.ReconnectAttempt = false;
    if (socket_ && socket_->Connected())
        socket_->Close();
    // Neither thread is waited for here: the socket's close and the cancel
    // end them promptly, and their last messages (WM_CONNEXIT, WMJABEXIT)
    // join them.
    if (connect_)
        connect_->Thread->Cancel();
    if (reader_)
        reader_->RequestStop();
}

void TSession::Shutdown()
{
    Disconnect();
    keepAlive_.stop();
    reconnectTimer_.stop();
    connect_.reset();
    reader_.reset();
    socket_.reset();
}

// ---- messages from the background threads ---------------------------------

void TSession::OnProxyOk(TProxyOkMsg& m)
{
    if (connect_ && m.Attempt == connect_->Serial)
        MessageTarget::Post(target_.Id(), TConnectedMsg(connect_->Serial));
}

void TSession::OnConnected(TConnectedMsg& m)
{
    DebugText("The connection is up.");
    if (!connect_ || m.Attempt != connect_->Serial)
        return;
    std::unique_ptr<TSvrSocket> socket = connect_->Thread->TakeSocket();
    if (!socket)
        return;
    if (reader_) {
        // A new connection while the old reader still runs: end the old one
        // first; its late WMJABEXIT carries an old serial and is ignored.
        reader_->RequestStop();
        if (socket_)
            socket_->Close();
        reader_.reset();
    }
    socket_ = std::move(socket);
    ui_.ClearContactList();
    state_.LocalIP = socket_->LocalAddress();
    state_.CurrentShow = PresOnline;
    keepAlive_.start();
    reader_ = std::make_unique<TXmlClient>(*socket_, *poster_, ++readerSerial_, readLimit_);
    SendXML(FormatStanza(stanza::StreamHeader, {Settings.ServerName}));
}

void TSession::OnConnErr(TConnErrMsg& m)
{
    DebugText("The connection failed with status " + std::to_string(m.Status) + ".");
    if (!connect_ || m.Attempt != connect_->Serial)
        return;
    const int status = m.Status;
    if (state_.ReconnectAttempt) {
        SetContactList(false, true);
        ui_.SetListLabel(LangText(184));
        state_.ReconnectAttempt = false;
        reconnectTimer_.start(RetryIntervalMs);
        return;
    }
    ui_.SetTrayAnimation(false);
    // The thread's only remaining step is its exit message: the join is short.
    connect_.reset();
    if (status == ConnErrCertNotTrusted) {
        if (const std::optional<TCertInfo>& cert = m.Cert) {
            const std::string text = FormatText(CertNotTrustedText, {cert->VerifyErrorText});
            if (ui_.AskTrustCertificate(*cert, text)) {
                auto& trusted = Settings.TrustedFingerprints;
                const std::string fp = NormaliseFingerprint(cert->Sha256);
                if (std::none_of(trusted.begin(), trusted.end(),
                                 [&](const std::string& t) { return NormaliseFingerprint(t) == fp; }))
                    trusted.push_back(cert->Sha256);
                ui_.SetTrayAnimation(true);
                StartConnect();
            }
            return;
        }
    }
    ui_.ShowConnectionError(ConnErrText(status));
}

void TSession::OnConnExit(TConnExitMsg& m)
{
    DebugText("The connect thread ended.");
    if (!connect_ || m.Attempt != connect_->Serial)
        return;
    connect_.reset();
    if (!socket_)
        ui_.SetTrayAnimation(false); // a cancelled attempt
}

void TSession::OnXmlData(TXmlDataMsg&)
{
    ui_.SetTrayAnimation(true);
}

void TSession::OnXmlOk(TXmlOkMsg& m)
{
    ui_.SetTrayAnimation(false);
    // A handler may open a modal window whose event loop routes the next
    // batch; through the queue that one still comes after the rest of this one.
    for (ParserPtr& unit : m.Units)
        pending_.push_back(std::move(unit));
    while (!pending_.empty()) {
        ParserPtr unit = std::move(pending_.front());
        pending_.pop_front();
        router_.Route(std::move(unit));
    }
}

void TSession::OnJabExit(TJabExitMsg& m)
{
    DebugText("The stream reader has ended.");
    if (!reader_ || m.Reader != readerSerial_)
        return;
    reader_->Wait();
    reader_.reset();
    const std::string caption = LangText(12);
    ui_.SetCaption(caption);
    SetTrayIcon("SLEEP", caption);
    ui_.SetTrayAnimation(false);
    ui_.SetApplicationTitle(caption);
    socket_.reset();
    state_.SavedShow = state_.CurrentShow;
    state_.CurrentShow = PresOffline;
    keepAlive_.stop();
    // The subsystems clear what belonged to the session (the roster rebuilds its rows).
    MessageTarget::Post(target_.Id(), TSessionEndedMsg());
    if (state_.ReconnectWanted) {
        SetContactList(listShown_, false);
        MessageTarget::Post(target_.Id(), TReconnectMsg());
    } else {
        ui_.SetListLabel(caption);
        SetContactList(false, listEnabled_);
        state_.SavedShow = PresOnline;
    }
}

void TSession::OnEcho(TEchoMsg& m)
{
    if (state_.CurrentShow == PresOffline)
        return;
    if (m.Request) {
        SendXML(FormatStanza(stanza::EchoAnswer, {FromWire(m.Request->TagAttr("iq", "id"))}));
        return;
    }
    SendXML(stanza::KeepAlive);
}

void TSession::OnReconnect(TReconnectMsg&)
{
    DebugText("Reconnecting soon.");
    state_.ReconnectWanted = false;
    reconnectTimer_.start(reconnectDelay_());
}

void TSession::OnDisconnectReq(TDisconnectReqMsg&)
{
    Disconnect();
}

void TSession::OnDebug(TDebugMsg& m)
{
    DebugText("WMDEBUG: " + m.Text);
}

void TSession::OnStatusLine(TStatusLineMsg& m)
{
    AddStatusLine(m.Text);
}

// ---- timers ---------------------------------------------------------------

void TSession::KeepAliveTimer()
{
    MessageTarget::Post(target_.Id(), TEchoMsg());
    if (hooks_.KeepAliveTick)
        hooks_.KeepAliveTick();
}

void TSession::ReconnectTimer()
{
    if (listShown_ && listEnabled_) {
        state_.ReconnectAttempt = false; // a session is up again: nothing to retry
        return;
    }
    state_.ReconnectAttempt = true;
    ui_.SetTrayAnimation(true);
    ConnectWithStoredLogin();
}

} // namespace ombrix
