// TSession, the login: the login (or registration) request sent after the
// server's stream header, and what follows a successful login. The
// connection's lifecycle is in Session.cpp.

#include "session/Session.h"

#include "core/AsciiCase.h"
#include "core/LangText.h"
#include "core/Log.h"
#include "core/OmbrixUtils.h"
#include "core/Settings.h"
#include "session/IDRegList.h"
#include "session/RegFields.h"
#include "session/StanzaRouter.h"
#include "session/SessionUi.h"
#include "session/StanzaFormat.h"

namespace ombrix {

bool TSession::ServerSender(const std::string& from) const
{
    return from.empty() || EqualsNoCase(from, Settings.ServerName) || from == BareJid(state_.OwnJid);
}

bool TSession::AnswersPendingRequest(const std::string& id, const std::string& from) const
{
    const std::optional<std::string> peer = IDRegList().PendingPeer(id);
    if (!peer)
        return false;
    if (ServerSender(from) || (!state_.OwnJid.empty() && BareJid(from) == BareJid(state_.OwnJid)))
        return true;
    return !peer->empty() && (from == *peer || BareJid(from) == *peer);
}

void TSession::PrepareLogin(const std::string& user, const std::string& password, const std::string& resource)
{
    const std::string id = NewId("LOGIN");
    state_.LoginStanza = FormatStanza(stanza::Login, {id, user, password, resource});
    RegisterRequest(id, [this](ParserPtr p) { AfterLogin(std::move(p)); }, this);
    state_.OwnJid = user + "@" + Settings.ServerName + "/" + resource;
}

void TSession::PrepareRegistration()
{
    state_.LoginStanza = FormatStanza(stanza::RegisterForm, {NewId("REG")});
}

void TSession::Register()
{
    // One connection at a time: the new one asks for the form afresh.
    if (socket_ && socket_->Connected())
        Disconnect();
    PrepareRegistration();
    ui_.SetTrayAnimation(true);
    StartConnect();
}

void TSession::OnRegisterInfo(ParserPtr parser)
{
    const bool error = EqualsNoCase(FromWire(parser->TagAttrAt(0, "type")), "error");
    TRegResult result;
    if (!regOpen_) {
        if (error) {
            // Refused before any form was shown (registration closed): nothing to correct.
            const std::string text = ErrorText(*parser);
            parser.reset();
            ui_.ShowErrorWindow(text);
            RegistrationEnded();
            return;
        }
        const TRegLayout layout = BuildFields(*parser);
        parser.reset();
        regOpen_ = true;
        result = ui_.AskRegistration(&layout, {});
    } else {
        // The form again, or the submission refused with the query: the
        // same window with the user's entries, and why.
        const std::string reason = error ? ErrorText(*parser) : std::string();
        parser.reset();
        result = ui_.AskRegistration(nullptr, reason);
    }
    if (!regOpen_)
        return; // the connection failed meanwhile and the window went with it

    if (result.Ok) {
        const TRegAnswer answer = BuildRegAnswer(result.Entries);
        if (!answer.Answer.empty()) {
            if (answer.HasUser)
                Settings.DefaultUser = answer.User;
            if (answer.HasPassword)
                Settings.AccountPassword = answer.Password;
            PrepareLogin(answer.User, answer.Password, "ombrix1");
            const std::string id = NewId("REGOK");
            RegisterRequest(id, [this](ParserPtr p) { OnRegisterOk(std::move(p)); }, this);
            SendXML(FormatStanza(stanza::RegisterSetStart, {id}) + answer.Answer + stanza::RegisterSetEnd);
            return;
        }
        ui_.ShowMessage(LangText(30));
    }
    RegistrationEnded();
}

void TSession::RegistrationEnded()
{
    Disconnect();
    regOpen_ = false;
    ui_.CloseRegistration();
    if (Settings.SetupMode)
        ui_.SetupEvent(TSetupEvent::RegistrationFailed);
}

void TSession::OnRegisterOk(ParserPtr parser)
{
    parser.reset();
    if (Settings.SetupMode) {
        // The wizard goes on to its welcome page; no login follows there.
        regOpen_ = false;
        ui_.CloseRegistration();
        ui_.SetupEvent(TSetupEvent::Registered);
        return;
    }
    SendXML(state_.LoginStanza);
}

void TSession::StreamHeaderReceived(ParserPtr parser)
{
    SetTrayIcon("NORMAL", "ombrix (logging)");
    SendXML(state_.LoginStanza);
    parser.reset();
}

void TSession::AfterLogin(ParserPtr parser)
{
    DebugText("Logged in.");
    if (regOpen_) {
        regOpen_ = false;
        ui_.CloseRegistration();
    }
    const std::string& own = state_.OwnJid;
    ui_.SetCaption(JidUser(own));
    ui_.SetApplicationTitle("ombrix - " + own);
    SetContactList(true, true);
    SetTrayIcon("NORMAL", "ombrix (" + own + ")");
    // Before the requests: what is owed (confirmations) must reach the
    // server before it hands out what waits for this account.
    if (hooks_.LoggedIn)
        hooks_.LoggedIn();

    // A server without one of these services refuses it: that is no error of the user's.
    const auto background = [](const char* tag) {
        std::string id = NewId(tag);
        RegisterBackgroundRequest(id);
        return id;
    };
    SendXML(FormatStanza(stanza::GetSettings, {background("PRIV")}));
    const int port = listenPort_ ? listenPort_(state_.LocalIP) : Settings.LocalPort;
    SendXML(FormatStanza(stanza::SetAddress, {background("ip"), state_.LocalIP, std::to_string(port)}));
    SendXML(FormatStanza(stanza::GetWebSession, {background("ID")}));
    SendXML(FormatStanza(stanza::SetVersion, {background("ID"), Settings.VersionText}));
    SendXML(FormatStanza(stanza::GetConfirm, {background("CONFIRM")}));
    SendXML(FormatStanza(stanza::GetRoster, {background("roster")}));
    SendXML(FormatStanza(stanza::GetGroups, {background("PRIV")}));

    parser.reset();
    state_.ReconnectWanted = true;
    // A later failure is a failure again, not a silent retry.
    state_.ReconnectAttempt = false;
    state_.LoggedIn = true;
    if (loginHook_)
        loginHook_();
}

void TSession::ShowErrorStanza(ParserPtr parser)
{
    const std::string hint = trayHint_;
    SetTrayIcon("WARN", "ombrix (ERROR)");
    const std::string text = parser ? ErrorText(*parser) : std::string();
    parser.reset();
    ui_.ShowErrorWindow(text);
    SetTrayIcon("NORMAL", hint);
    state_.ReconnectWanted = false;
    if (regOpen_)
        Register(); // the form again, over a new connection
    else if (Settings.SetupMode)
        ui_.SetupEvent(TSetupEvent::ShowWizard);
}

} // namespace ombrix
