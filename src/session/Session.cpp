/*
 * Runs the one server connection on the main thread. A background connect thread and a stream
 * reader report back through messages posted to the main window's target, and each handler first
 * compares the attempt or reader serial so that a late message from a replaced thread is ignored.
 * Connect or ConnectWithStoredLogin leads to StartConnect; OnConnected takes the socket, starts
 * the reader and sends the stream header; received units wait in pending_ until the router hands
 * them to registered handlers. Every stream end (the user's disconnect, a server stream error or a
 * read fault) finishes in OnJabExit, which resets the session state and, when ReconnectWanted is
 * set, schedules ReconnectTimer after a random delay.
 */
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
#include "session/PendingRequest.h"
#include "session/SessionMessages.h"
#include "session/SessionUi.h"
#include "session/StanzaFormat.h"
#include "session/XmlClient.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <iterator>
#include <random>

namespace ombrix {

using platform::MessageTarget;

namespace {

constexpr int DefaultKeepAliveMs = 30000;
constexpr int RetryIntervalMs = 10000;
constexpr const char* CertNotTrustedText =
    "Can't connect to OMBRIX server securely: its certificate could not be verified (%s). "
    "Connect only if you trust this certificate.";

// Picks 1000 + 1000 * r with r uniform in 0..9, so the delay is one of 1000, 2000, ... 10000 ms; r
// = 3 gives 4000. The generator is seeded once per process.
int RandomReconnectDelay()
{
    static std::mt19937 gen{std::random_device{}()};
    std::uniform_int_distribution<int> r(0, 9);
    return 1000 + 1000 * r(gen);
}

// Stream errors after which the same login may well work again.
bool TemporaryStreamError(const std::string& condition)
{
    static const char* const temporary[] = {"system-shutdown", "connection-timeout", "reset",
                                            "internal-server-error", "remote-connection-failed",
                                            "resource-constraint"};
    // Exact, case-sensitive match against the list; any other condition, including
    // "undefined-condition", counts as final.
    return std::any_of(std::begin(temporary), std::end(temporary),
                       [&](const char* t) { return condition == t; });
}

// The server's words as one line of plain text, shortened.
std::string PlainLine(const std::string& text, std::size_t max = 120)
{
    // Each control byte becomes a single space, a run of spaces collapses to one, and leading
    // spaces are dropped. For example, "a\n\n b" becomes "a b": the first newline adds a space,
    // and the second newline and the blank are skipped because the line already ends in a space.
    std::string line;
    for (char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F) {
            if (!line.empty() && line.back() != ' ')
                line += ' ';
        } else if (!(c == ' ' && (line.empty() || line.back() == ' '))) {
            line += c;
        }
    }
    while (!line.empty() && line.back() == ' ')
        line.pop_back();
    if (line.size() <= max)
        return line;
    // Not inside a UTF-8 sequence.
    std::size_t end = max;
    // line.size() > max here, so line[end] is valid. Stepping back over continuation bytes lands
    // on the lead byte of the split character, and substr excludes it. With max 120 and a two-byte
    // character at 119 and 120, the cut keeps 119 bytes.
    while (end > 0 && (static_cast<unsigned char>(line[end]) & 0xC0) == 0x80)
        --end;
    return line.substr(0, end) + "...";
}

// Returns an empty string for None; OnJabExit calls it only for a real fault.
std::string FaultText(TStreamFault fault)
{
    switch (fault) {
    case TStreamFault::UnitTooLarge:
        return "Disconnected: the server sent a stanza larger than " + std::to_string(Settings.MaxStanzaBytes) +
               " bytes.";
    case TStreamFault::NotXml: return "Disconnected: the server sent data that is not XML.";
    case TStreamFault::None: break;
    }
    return {};
}

// Statuses 1 to 4 each get their own text; any other status, including 0 and negative ones, gets
// the same fallback text.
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

// Serial is the number every message of this attempt's thread carries; the handlers compare it
// with connect_->Serial.
struct TSession::Attempt {
    explicit Attempt(std::intptr_t serial) : Serial(serial) {}
    std::intptr_t Serial;
    std::unique_ptr<TConnectThread> Thread;
};

TSession::TSession(MessageTarget& target, ISessionUi& ui)
    : target_(target), ui_(ui), poster_(MessageTarget::PosterFor(target.Id())),
      reconnectDelay_(RandomReconnectDelay)
{
    // SendXML restarts this timer on every send, so a tick comes only after this much silence.
    keepAlive_.setInterval(DefaultKeepAliveMs);
    QObject::connect(&keepAlive_, &QTimer::timeout, &keepAlive_, [this] { KeepAliveTimer(); });
    reconnectTimer_.setSingleShot(true);
    QObject::connect(&reconnectTimer_, &QTimer::timeout, &reconnectTimer_, [this] { ReconnectTimer(); });

    // Each message type is bound to its handler through Handle; the destructor unbinds the same
    // twelve types.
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
    // An orderly end of the stream by the server means the loss is deliberate, so OnJabExit does
    // not reconnect.
    router_.OnElement("/stream:stream", [this](ParserPtr) { state_.ReconnectWanted = false; });
    router_.OnElement("stream:error", [this](ParserPtr p) { StreamError(std::move(p)); });
    router_.OnNamespace("jabber:iq:register", [this](ParserPtr p) { OnRegisterInfo(std::move(p)); });
    router_.OnNamespace("jabber:iq:echo", [this](ParserPtr p) {
        MessageTarget::Post(target_.Id(), TEchoMsg(std::move(p)));
    });
    // Each result is tried in turn: a window waiting for it, then a request the client sent on its
    // own, and only then the general dispatch by id.
    router_.OnResult([](ParserPtr p) {
        // A window's request answered without the payload it asked for.
        if (TPendingRequest::Offer(p))
            return;
        const std::string id = FromWire(p->TagAttrAt(0, "id"));
        if (TakeBackgroundRequest(id))
            return;
        DispatchResult(id, std::move(p));
    });
    router_.OnError([this](ParserPtr p) {
        if (errorFilter_ && errorFilter_(*p))
            return;
        // A window waits for this answer: the refusal is its to show.
        if (TPendingRequest::Offer(p))
            return;
        const std::string id = FromWire(p->TagAttrAt(0, "id"));
        if (TakeBackgroundRequest(id)) {
            DebugText("The server refused a request of the client's own: " + ErrorText(*p));
            return;
        }
        // Anyone can send an error: only the answer to a request the user
        // is waiting for, from where it went, may speak to the user.
        if (!AnswersPendingRequest(id, FromWire(p->TagAttrAt(0, "from")))) {
            DebugText("An error that answers no waiting request was ignored: " + ErrorText(*p));
            return;
        }
        ShowErrorStanza(std::move(p));
    });
    router_.SetServerSenderCheck([this](const std::string& from) { return ServerSender(from); });
}

template <class M>
void TSession::Handle(void (TSession::*handler)(M&))
{
    // The lambda captures the member pointer, so one template serves every message type whose
    // handler takes M&.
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

TConnectionSecurity TSession::Security() const
{
    TConnectionSecurity security;
    security.Connected = socket_ && socket_->Connected();
    if (!security.Connected)
        return security;
    // Only a TLS socket carries a certificate; over a plain socket Tls and Verified stay false and
    // Cert keeps its default.
    if (const auto* tls = dynamic_cast<const TSSLSocketCln*>(socket_.get())) {
        security.Tls = true;
        security.Cert = tls->Certificate();
        security.Verified = security.Cert.VerifyError == 0;
    }
    return security;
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
    // Read before stop(): remainingTime() gives -1 for an inactive timer, and the std::max in the
    // Cancel branch keeps the restart at zero or more.
    const int reconnectLeft = reconnectTimer_.remainingTime();
    reconnectTimer_.stop();
    ui_.SetTrayAnimation(true);
    if (state_.UseStoredLogin) {
        // A one-shot flag, cleared before use, so a later user Connect asks for the login again.
        state_.UseStoredLogin = false;
        PrepareLogin(Settings.DefaultUser, Settings.AccountPassword, Settings.DefaultResource);
        StartConnect();
        return;
    }
    const TLoginAnswer answer = ui_.AskLogin(Settings.DefaultUser, Settings.DefaultResource);
    switch (answer.Choice) {
    case TLoginAnswer::Login:
        // The entered account replaces the stored one before connecting, so a later automatic
        // reconnect uses the same login.
        Settings.DefaultUser = answer.User;
        Settings.DefaultResource = answer.Resource;
        Settings.AccountPassword = answer.Password;
        PrepareLogin(answer.User, answer.Password, answer.Resource);
        StartConnect();
        break;
    case TLoginAnswer::Register:
        Register();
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
    // A show saved at the end of the last session comes back once the new initial presence is out;
    // from then on SavedShow is Online again.
    if (state_.SavedShow != PresOnline)
        state_.CurrentShow = state_.SavedShow;
    state_.SavedShow = PresOnline;
    state_.InitialPresencePending = false;
}

void TSession::StartConnect()
{
    // At most one attempt exists at a time; connect_ is cleared only by OnConnErr, OnConnExit or
    // Shutdown.
    if (connect_) {
        DebugText("A connect was refused: an attempt is running.");
        return;
    }
    state_.InitialPresencePending = true;
    DebugText("Connecting to the server.");
    // The serial is raised before the thread starts, so every message the thread posts already
    // carries the new number.
    connect_ = std::make_unique<Attempt>(++attemptSerial_);
    connect_->Thread = std::make_unique<TConnectThread>(*poster_, TConnectParams::FromSettings(), connect_->Serial);
}

bool TSession::SendXML(const std::string& text)
{
    // Returns false without effect when there is nothing to send or no live socket, so callers may
    // send at any time.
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
    // The hook runs before the end tag, while the stream can still carry what it sends.
    if (beforeStreamEnd_ && socket_ && socket_->Connected())
        beforeStreamEnd_();
    SendXML(stanza::StreamEnd);
    // Cleared so that the OnJabExit this disconnect causes does not schedule a reconnect.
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
    // Resetting the attempt and the reader after Disconnect's cancel and stop requests is the
    // brief wait the header describes; the socket goes last because the reader reads from it.
    connect_.reset();
    reader_.reset();
    socket_.reset();
}

// ---- messages from the background threads ---------------------------------

void TSession::OnProxyOk(TProxyOkMsg& m)
{
    // A proxy handshake that succeeds counts as a connection: it is reposted as TConnectedMsg with
    // the same serial.
    if (connect_ && m.Attempt == connect_->Serial)
        MessageTarget::Post(target_.Id(), TConnectedMsg(connect_->Serial));
}

void TSession::OnConnected(TConnectedMsg& m)
{
    DebugText("The connection is up.");
    if (!connect_ || m.Attempt != connect_->Serial)
        return;
    // TakeSocket can return null; the attempt then stays until its exit message.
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
    // A new stream starts with no pending ending, so units from this connection are routed again.
    ending_.reset();
    ui_.ClearContactList();
    state_.LocalIP = socket_->LocalAddress();
    state_.CurrentShow = PresOnline;
    keepAlive_.start();
    // The reader serial is raised for each connection, so OnXmlOk and OnJabExit ignore messages of
    // an earlier reader. MaxStanzaBytes is clamped to at least 1 byte.
    reader_ = std::make_unique<TXmlClient>(*socket_, *poster_, ++readerSerial_, readLimit_,
                                           static_cast<std::size_t>(std::max(Settings.MaxStanzaBytes, 1)));
    // The header is sent only after the reader exists, so the server's answer is read.
    SendXML(FormatStanza(stanza::StreamHeader, {Settings.ServerName}));
}

void TSession::OnConnErr(TConnErrMsg& m)
{
    DebugText("The connection failed with status " + std::to_string(m.Status) + ".");
    if (!connect_ || m.Attempt != connect_->Serial)
        return;
    const int status = m.Status;
    // An automatic reconnect fails quietly: no error window, a retry after RetryIntervalMs, and
    // connect_ stays until its exit message clears it.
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
                // Fingerprints are compared in normalised form, but the certificate's own spelling
                // is stored, and only when it is not already in the list. A refused certificate
                // ends here with no error window.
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
    // A failed connect also closes an open registration window, since that window needs the
    // connection.
    if (regOpen_) {
        regOpen_ = false;
        ui_.CloseRegistration();
    }
    if (Settings.SetupMode)
        ui_.SetupEvent(TSetupEvent::ConnectFailed);
}

void TSession::OnConnExit(TConnExitMsg& m)
{
    DebugText("The connect thread ended.");
    if (!connect_ || m.Attempt != connect_->Serial)
        return;
    connect_.reset();
    // With no socket, the attempt ended without a connection, and the animation started by Connect
    // stops here.
    if (!socket_)
        ui_.SetTrayAnimation(false); // a cancelled attempt
}

void TSession::OnXmlData(TXmlDataMsg&)
{
    // The tray animates while the reader reports data and stops in OnXmlOk once the batch is
    // complete.
    ui_.SetTrayAnimation(true);
}

void TSession::OnXmlOk(TXmlOkMsg& m)
{
    ui_.SetTrayAnimation(false);
    if (ending_ || m.Reader != readerSerial_)
        return; // the stream is over or replaced: what follows its end is dropped
    // A handler may open a modal window whose event loop routes the next
    // batch; through the queue that one still comes after the rest of this one.
    for (ParserPtr& unit : m.TakeUnits())
        pending_.push_back(std::move(unit));
    // Routing takes units one at a time from the front of the queue; a stream error raised by one
    // unit sets ending_ and stops the loop, and the units after it are dropped.
    while (!pending_.empty() && !ending_) {
        ParserPtr unit = std::move(pending_.front());
        pending_.pop_front();
        router_.Route(std::move(unit));
    }
    if (ending_)
        pending_.clear();
}

void TSession::StreamError(ParserPtr parser)
{
    // The first element inside the error names the condition; "text" may explain it.
    std::string condition, text;
    // Index 0 is the stream:error element itself and closing tags start with "/", so the first
    // other child names the condition and "text" supplies the server's words.
    for (int i = 1; i < parser->Count(); ++i) {
        const std::string& name = parser->TagAt(i)->TagName;
        if (name.empty() || name[0] == '/')
            continue;
        if (name == "text")
            text = FromWire(parser->TagAt(i)->TagText);
        else if (condition.empty())
            condition = name;
    }
    parser.reset();
    if (condition.empty())
        condition = "undefined-condition";
    std::string line = "Disconnected by the server: " + PlainLine(condition, 40);
    if (const std::string said = PlainLine(text); !said.empty())
        line += " (\"" + said + "\")";
    DebugText("The server ended the stream with the error " + condition + ".");
    // Final: the same login would be refused again, or fight another one, unless the cause is passing.
    ending_ = TEnding{line, state_.ReconnectWanted && TemporaryStreamError(condition)};
    // Closing the socket ends the reader, and its exit message reaches OnJabExit, which applies
    // ending_.
    if (socket_)
        socket_->Close();
}

void TSession::OnJabExit(TJabExitMsg& m)
{
    DebugText("The stream reader has ended.");
    if (!reader_ || m.Reader != readerSerial_)
        return;
    // The serial check above ensures that only the current reader is waited for and released.
    reader_->Wait();
    reader_.reset();
    endReason_.clear();
    if (ending_) {
        endReason_ = ending_->Text;
        state_.ReconnectWanted = ending_->Reconnect;
        ending_.reset();
    } else if (m.Fault != TStreamFault::None) {
        endReason_ = FaultText(m.Fault); // a logged-in session is reconnected as after any loss
    }
    const std::string caption = LangText(12);
    ui_.SetCaption(caption);
    SetTrayIcon("SLEEP", caption);
    ui_.SetTrayAnimation(false);
    ui_.SetApplicationTitle(caption);
    socket_.reset();
    // The presence at the end is kept so that a reconnect restores it through InitialPresenceSent;
    // without a reconnect it returns to Online.
    state_.SavedShow = state_.CurrentShow;
    state_.CurrentShow = PresOffline;
    state_.LoggedIn = false;
    keepAlive_.stop();
    // The subsystems clear what belonged to the session (the roster rebuilds its rows).
    MessageTarget::Post(target_.Id(), TSessionEndedMsg());
    if (state_.ReconnectWanted) {
        SetContactList(listShown_, false);
        // The reconnect goes through the queue, after TSessionEndedMsg, so the subsystems clear
        // the old session before OnReconnect starts its timer.
        MessageTarget::Post(target_.Id(), TReconnectMsg());
    } else {
        ui_.SetListLabel(caption);
        SetContactList(false, listEnabled_);
        state_.SavedShow = PresOnline;
    }
    if (!endReason_.empty()) {
        // A stated reason replaces the plain caption set above as the list's label.
        ui_.SetListLabel(endReason_);
        AddStatusLine(endReason_);
    }
}

void TSession::OnEcho(TEchoMsg& m)
{
    // Offline, neither an echo answer nor a keep-alive is sent.
    if (state_.CurrentShow == PresOffline)
        return;
    if (m.Request) {
        // A server echo request is answered with its own id; a TEchoMsg without a request is the
        // keep-alive tick.
        SendXML(FormatStanza(stanza::EchoAnswer, {FromWire(m.Request->TagAttr("iq", "id"))}));
        return;
    }
    SendXML(stanza::KeepAlive);
}

void TSession::OnReconnect(TReconnectMsg&)
{
    DebugText("Reconnecting soon.");
    // The flag is used up here: a new loss must set it again before the next reconnect.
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
    // Posted rather than sent directly, so the tick passes OnEcho's offline check.
    MessageTarget::Post(target_.Id(), TEchoMsg());
    if (hooks_.KeepAliveTick)
        hooks_.KeepAliveTick();
}

void TSession::ReconnectTimer()
{
    // A shown and enabled list means a session is up again, so the pending reconnect is dropped.
    if (listShown_ && listEnabled_) {
        state_.ReconnectAttempt = false; // a session is up again: nothing to retry
        return;
    }
    // Marks the attempt as automatic, so that a failure in OnConnErr is retried after
    // RetryIntervalMs instead of shown.
    state_.ReconnectAttempt = true;
    ui_.SetTrayAnimation(true);
    ConnectWithStoredLogin();
}

} // namespace ombrix
