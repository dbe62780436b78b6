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
#include "session/SessionUi.h"
#include "session/StanzaFormat.h"

namespace ombrix {

bool TSession::ServerSender(const std::string& from) const
{
    return from.empty() || EqualsNoCase(from, Settings.ServerName) || from == BareJid(state_.OwnJid);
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

void TSession::StreamHeaderReceived(ParserPtr parser)
{
    SetTrayIcon("NORMAL", "ombrix (logging)");
    SendXML(state_.LoginStanza);
    parser.reset();
}

void TSession::AfterLogin(ParserPtr parser)
{
    DebugText("Logged in.");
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
    SendXML(FormatStanza(stanza::SetAddress,
                         {background("ip"), state_.LocalIP, std::to_string(Settings.LocalPort)}));
    SendXML(FormatStanza(stanza::GetWebSession, {background("ID")}));
    SendXML(FormatStanza(stanza::SetVersion, {background("ID"), Settings.VersionText}));
    SendXML(FormatStanza(stanza::GetConfirm, {background("CONFIRM")}));
    SendXML(FormatStanza(stanza::GetRoster, {background("roster")}));
    SendXML(FormatStanza(stanza::GetGroups, {background("PRIV")}));

    parser.reset();
    state_.ReconnectWanted = true;
    // A later failure is a failure again, not a silent retry.
    state_.ReconnectAttempt = false;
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
}

} // namespace ombrix
