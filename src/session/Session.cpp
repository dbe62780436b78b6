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
#include "session/SessionUi.h"
#include "session/StanzaFormat.h"
#include "session/XmlClient.h"

#include <algorithm>
#include <cctype>
#include <exception>
#include <random>

namespace ombrix {

using platform::MessageTarget;
using platform::PostedMessage;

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

bool SameHost(const std::string& a, const std::string& b)
{
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](unsigned char x, unsigned char y) {
        return std::tolower(x) == std::tolower(y);
    });
}

// Messages of one connection attempt carry its number in lParam.
class TAttemptPoster final : public IMessagePoster {
public:
    TAttemptPoster(quint64 target, std::intptr_t serial) : target_(target), serial_(serial) {}
    bool Post(int msg, std::intptr_t wParam, std::intptr_t, std::unique_ptr<MessagePayload> payload) override
    {
        return MessageTarget::Post(target_, PostedMessage{msg, wParam, serial_, std::move(payload)});
    }

private:
    quint64 target_;
    std::intptr_t serial_;
};

constexpr int HandledMessages[] = {WM_OMBRIXCONNECTED, WM_PROXYOK, WM_CONNERR,  WM_CONNEXIT,
                                   WM_XMLDATA,         WMXMLOK,    WMJABEXIT,   WM_ECHO,
                                   WM_RECONNECT,       WM_DISCONNECTREQ, WMDEBUG, WM_STATUSLINE};

} // namespace

struct TSession::Attempt {
    Attempt(quint64 target, std::intptr_t serial) : Poster(target, serial), Serial(serial) {}
    TAttemptPoster Poster;
    std::intptr_t Serial;
    std::unique_ptr<TConnectThread> Thread; // destroyed (joined) before the poster
};

TSession::TSession(MessageTarget& target, ISessionUi& ui)
    : target_(target), ui_(ui), poster_(MessageTarget::PosterFor(target.Id())),
      reconnectDelay_(RandomReconnectDelay)
{
    keepAlive_.setInterval(DefaultKeepAliveMs);
    QObject::connect(&keepAlive_, &QTimer::timeout, &keepAlive_, [this] { KeepAliveTimer(); });
    reconnectTimer_.setSingleShot(true);
    QObject::connect(&reconnectTimer_, &QTimer::timeout, &reconnectTimer_, [this] { ReconnectTimer(); });

    Handle(WM_OMBRIXCONNECTED, &TSession::OnConnected);
    Handle(WM_PROXYOK, &TSession::OnProxyOk);
    Handle(WM_CONNERR, &TSession::OnConnErr);
    Handle(WM_CONNEXIT, &TSession::OnConnExit);
    Handle(WM_XMLDATA, &TSession::OnXmlData);
    Handle(WMXMLOK, &TSession::OnXmlOk);
    Handle(WMJABEXIT, &TSession::OnJabExit);
    Handle(WM_ECHO, &TSession::OnEcho);
    Handle(WM_RECONNECT, &TSession::OnReconnect);
    Handle(WM_DISCONNECTREQ, &TSession::OnDisconnectReq);
    Handle(WMDEBUG, &TSession::OnDebug);
    Handle(WM_STATUSLINE, &TSession::OnStatusLine);

    router_.OnElement("stream:stream", [this](ParserPtr p) { StreamHeaderReceived(std::move(p)); });
    router_.OnElement("/stream:stream", [this](ParserPtr) { ReconnectWanted = false; });
    router_.OnNamespace("jabber:iq:echo", [this](ParserPtr p) {
        MessageTarget::Post(target_.Id(), PostedMessage{WM_ECHO, 1, 0, std::make_unique<TParserPayload>(std::move(p))});
    });
    router_.OnResult([](ParserPtr p) {
        const std::string id = FromWire(p->TagAttrAt(0, "id"));
        if (TakeBackgroundRequest(id))
            return;
        DispatchResult(id, std::move(p));
    });
    router_.OnError([this](ParserPtr p) {
        if (TakeBackgroundRequest(FromWire(p->TagAttrAt(0, "id")))) {
            DebugText("background request refused: " + ErrorText(*p));
            return;
        }
        ShowErrorStanza(std::move(p));
    });
    router_.SetServerSenderCheck([this](const std::string& from) { return ServerSender(from); });
}

TSession::~TSession()
{
    Shutdown();
    // The target may outlive the session: its handlers must not reach it.
    for (int msg : HandledMessages)
        target_.On(msg, [](PostedMessage&) {});
    IDRegList().Forget(this);
}

void TSession::Handle(int msg, void (TSession::*handler)(PostedMessage&))
{
    target_.On(msg, [this, msg, handler](PostedMessage& m) {
        try {
            (this->*handler)(m);
        } catch (const std::exception& e) {
            DebugText("message " + std::to_string(msg) + " EXCEPTION " + e.what());
        } catch (...) {
            DebugText("message " + std::to_string(msg) + " EXCEPTION");
        }
    });
}

void TSession::Post(int msg, std::intptr_t wParam, std::intptr_t lParam)
{
    MessageTarget::Post(target_.Id(), PostedMessage{msg, wParam, lParam, nullptr});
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

bool TSession::ServerSender(const std::string& from) const
{
    return from.empty() || SameHost(from, Settings.ServerName) || from == BareJid(Settings.OwnJid);
}

// ---- connect, log in, disconnect ------------------------------------------

void TSession::PrepareLogin(const std::string& user, const std::string& password, const std::string& resource)
{
    const std::string id = NewId("LOGIN");
    Settings.LoginStanza = FormatStanza(stanza::Login, {id, user, password, resource});
    RegisterRequest(id, [this](ParserPtr p) { AfterLogin(std::move(p)); }, this);
    Settings.OwnJid = user + "@" + Settings.ServerName + "/" + resource;
}

void TSession::PrepareRegistration()
{
    Settings.LoginStanza = FormatStanza(stanza::RegisterForm, {NewId("REG")});
}

void TSession::Connect1Click()
{
    // A connect of the user's own replaces a pending automatic one.
    reconnectTimer_.stop();
    ui_.SetTrayAnimation(true);
    if (UseStoredLogin) {
        UseStoredLogin = false;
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
        break;
    }
}

void TSession::StartConnect()
{
    if (connect_) {
        DebugText("StartConnect - refused, an attempt is running");
        return;
    }
    InitialPresencePending = true;
    DebugText("Connecting...");
    connect_ = std::make_unique<Attempt>(target_.Id(), ++attemptSerial_);
    connect_->Thread = std::make_unique<TConnectThread>(connect_->Poster, TConnectParams::FromSettings());
}

bool TSession::SendXML(const std::string& text)
{
    if (text.empty() || !socket_ || !socket_->Connected())
        return false;
    try {
        socket_->SendText(text);
        keepAlive_.start(); // restarts: the space goes out only after a silence
        return true;
    } catch (...) {
        DebugText("SendXML EXCEPTION");
        return false;
    }
}

void TSession::Disconnect1Click()
{
    try {
        SendXML(stanza::StreamEnd);
        ReconnectWanted = false;
        // The user's disconnect also ends a pending automatic reconnect.
        reconnectTimer_.stop();
        ReconnectAttempt = false;
        if (socket_ && socket_->Connected())
            socket_->Close();
        // Neither thread is waited for here: the socket's close and the cancel
        // end them promptly, and their last messages (WM_CONNEXIT, WMJABEXIT)
        // join them.
        if (connect_)
            connect_->Thread->Cancel();
        if (reader_)
            reader_->RequestStop();
    } catch (...) {
        DebugText("Dissconnect EXCEPTION");
    }
}

void TSession::Shutdown()
{
    Disconnect1Click();
    keepAlive_.stop();
    reconnectTimer_.stop();
    connect_.reset();
    reader_.reset();
    socket_.reset();
}

// ---- messages from the background threads ---------------------------------

void TSession::OnProxyOk(PostedMessage&)
{
    if (connect_)
        Post(WM_OMBRIXCONNECTED, 0, connect_->Serial);
}

void TSession::OnConnected(PostedMessage& m)
{
    DebugText("WM_OMBRIXCONNECTED");
    if (!connect_ || m.LParam != connect_->Serial)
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
    Settings.LocalIP = socket_->LocalAddress();
    CurrentShow = 2;
    keepAlive_.start();
    reader_ = std::make_unique<TXmlClient>(*socket_, *poster_, ++readerSerial_);
    SendXML(FormatStanza(stanza::StreamHeader, {Settings.ServerName}));
}

void TSession::OnConnErr(PostedMessage& m)
{
    DebugText("WM_CONNERR");
    if (!connect_ || m.LParam != connect_->Serial)
        return;
    const int status = static_cast<int>(m.WParam);
    if (ReconnectAttempt) {
        SetContactList(false, true);
        ui_.SetListLabel(LangText(184));
        ReconnectAttempt = false;
        reconnectTimer_.start(RetryIntervalMs);
        return;
    }
    ui_.SetTrayAnimation(false);
    // The thread's only remaining step is its exit message: the join is short.
    connect_.reset();
    if (status == ConnErrCertNotTrusted) {
        if (auto* cert = dynamic_cast<TCertInfo*>(m.Payload.get())) {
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

void TSession::OnConnExit(PostedMessage& m)
{
    DebugText("WM_CONNEXIT");
    if (!connect_ || m.LParam != connect_->Serial)
        return;
    connect_.reset();
    if (!socket_)
        ui_.SetTrayAnimation(false); // a cancelled attempt
}

void TSession::OnXmlData(PostedMessage&)
{
    ui_.SetTrayAnimation(true);
}

void TSession::OnXmlOk(PostedMessage& m)
{
    ui_.SetTrayAnimation(false);
    auto* batch = dynamic_cast<TUnitBatch*>(m.Payload.get());
    if (!batch) {
        DebugText("core - not assigned(x)");
        return;
    }
    if (m.LParam == 1)
        return; // only release
    // A handler may open a modal window whose event loop routes the next
    // batch; through the queue that one still comes after the rest of this one.
    for (ParserPtr& unit : batch->Units)
        pending_.push_back(std::move(unit));
    while (!pending_.empty()) {
        ParserPtr unit = std::move(pending_.front());
        pending_.pop_front();
        router_.Route(std::move(unit));
    }
}

void TSession::OnJabExit(PostedMessage& m)
{
    DebugText("XmlClient ended");
    if (!reader_ || m.WParam != readerSerial_)
        return;
    reader_->Wait();
    reader_.reset();
    const std::string caption = LangText(12);
    ui_.SetCaption(caption);
    Settings.UnreadCount = 0;
    SetTrayIcon("SLEEP", caption);
    ui_.SetTrayAnimation(false);
    ui_.SetApplicationTitle(caption);
    try {
        socket_.reset();
        SavedShow = CurrentShow;
        CurrentShow = 1;
        keepAlive_.stop();
        Post(WM_SESSIONENDED);
    } catch (...) {
        DebugText("WMJABEXIT EXCEPTION");
    }
    if (ReconnectWanted) {
        SetContactList(listShown_, false);
        Post(WM_RECONNECT);
    } else {
        ui_.SetListLabel(caption);
        SetContactList(false, listEnabled_);
        Post(WM_REBUILDLIST);
        SavedShow = 2;
    }
}

void TSession::OnEcho(PostedMessage& m)
{
    DebugText("WM_ECHO");
    ParserPtr request;
    if (auto* payload = dynamic_cast<TParserPayload*>(m.Payload.get()))
        request = std::move(payload->Parser);
    if (CurrentShow == 1)
        return;
    if (m.WParam == 1) {
        if (request)
            SendXML(FormatStanza(stanza::EchoAnswer, {FromWire(request->TagAttr("iq", "id"))}));
        return;
    }
    SendXML(stanza::KeepAlive);
}

void TSession::OnReconnect(PostedMessage&)
{
    DebugText("WM_RECONNECT");
    ReconnectWanted = false;
    reconnectTimer_.start(reconnectDelay_());
}

void TSession::OnDisconnectReq(PostedMessage&)
{
    Disconnect1Click();
}

void TSession::OnDebug(PostedMessage& m)
{
    if (auto* holder = dynamic_cast<TStrHolderU*>(m.Payload.get()))
        DebugText("WMDEBUG: " + holder->Text);
}

void TSession::OnStatusLine(PostedMessage& m)
{
    if (auto* holder = dynamic_cast<TStrHolderU*>(m.Payload.get()))
        AddStatusLine(holder->Text);
}

// ---- timers ---------------------------------------------------------------

void TSession::KeepAliveTimer()
{
    Post(WM_ECHO, 0, 0);
}

void TSession::ReconnectTimer()
{
    if (listShown_ && listEnabled_) {
        ReconnectAttempt = false; // a session is up again: nothing to retry
        return;
    }
    ReconnectAttempt = true;
    ui_.SetTrayAnimation(true);
    UseStoredLogin = true;
    Connect1Click();
}

// ---- stanzas --------------------------------------------------------------

void TSession::StreamHeaderReceived(ParserPtr parser)
{
    SetTrayIcon("NORMAL", "ombrix (logging)");
    SendXML(Settings.LoginStanza);
    parser.reset();
    Settings.UnreadCount = 0;
}

void TSession::AfterLogin(ParserPtr parser)
{
    DebugText("LOGGED OK !");
    const std::string& own = Settings.OwnJid;
    ui_.SetCaption(JidUser(own));
    ui_.SetApplicationTitle("ombrix - " + own);
    SetContactList(true, true);
    SetTrayIcon("NORMAL", "ombrix (" + own + ")");

    // A server without one of these services refuses it: that is no error of the user's.
    const auto background = [](const char* tag) {
        std::string id = NewId(tag);
        RegisterBackgroundRequest(id);
        return id;
    };
    SendXML(FormatStanza(stanza::GetSettings, {background("PRIV")}));
    SendXML(FormatStanza(stanza::SetAddress,
                         {background("ip"), Settings.LocalIP, std::to_string(Settings.LocalPort)}));
    SendXML(FormatStanza(stanza::GetWebSession, {background("ID")}));
    SendXML(FormatStanza(stanza::SetVersion, {background("ID"), Settings.VersionText}));
    SendXML(FormatStanza(stanza::GetConfirm, {background("CONFIRM")}));
    SendXML(FormatStanza(stanza::GetRoster, {background("roster")}));
    SendXML(FormatStanza(stanza::GetGroups, {background("PRIV")}));

    parser.reset();
    ReconnectWanted = true;
    // A later failure is a failure again, not a silent retry.
    ReconnectAttempt = false;
}

void TSession::ShowErrorStanza(ParserPtr parser)
{
    const std::string hint = trayHint_;
    SetTrayIcon("WARN", "ombrix (ERROR)");
    const std::string text = parser ? ErrorText(*parser) : std::string();
    parser.reset();
    ui_.ShowErrorWindow(text);
    SetTrayIcon("NORMAL", hint);
    ReconnectWanted = false;
}

} // namespace ombrix
