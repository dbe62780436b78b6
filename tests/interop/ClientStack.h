#pragma once
// One account of the real client against a real server: a session with its
// router, the roster and the own presence, wired as the main window wires
// them, with scripted windows. The roster model is process-wide, so a
// process holds one stack at a time.

#include "core/Settings.h"
#include "core/WindowMessages.h"
#include "net/SSLSocketCln.h"
#include "platform/MessageTarget.h"
#include "roster/OwnPresence.h"
#include "roster/RosterModel.h"
#include "roster/RosterSync.h"
#include "roster/RosterUi.h"
#include "session/Session.h"
#include "session/SessionUi.h"

#include <QCoreApplication>
#include <QTest>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ombrix::test {

struct InteropSessionUi : ISessionUi {
    bool trustAnswer = false;
    std::vector<std::string> errorWindows;
    std::vector<std::string> connectionErrors;
    std::vector<std::string> trustQuestions; // the certificate's SHA-256 each time
    int loginWindows = 0;

    TLoginAnswer AskLogin(const std::string&, const std::string&) override
    {
        ++loginWindows;
        return {};
    }
    void ShowConnectionError(const std::string& text) override { connectionErrors.push_back(text); }
    bool AskTrustCertificate(const TCertInfo& cert, const std::string&) override
    {
        trustQuestions.push_back(cert.Sha256);
        return trustAnswer;
    }
    void ShowErrorWindow(const std::string& text) override { errorWindows.push_back(text); }
};

struct InteropRosterUi : IRosterUi {
    std::vector<std::string> questions;
    std::optional<std::string> status;

    bool AskYesNo(const std::string& text) override
    {
        questions.push_back(text);
        return true;
    }
    std::optional<std::string> AskStatus(const std::string&) override { return status; }
};

struct Account {
    int port = 0;
    int tlsPort = 0;
    std::string caFile;
    bool tls = false;
    std::string user;
    std::string password;
};

// Fresh settings and an empty roster model for this account.
inline void UseAccount(const Account& a)
{
    InitDefaults();
    InitRoster();
    Settings.ServerName = "localhost";
    Settings.ServerPort = a.port;
    Settings.ServerPortSSL = a.tlsPort;
    Settings.UseSLL = a.tls;
    Settings.CAFile = a.caFile;
    Settings.DefaultUser = a.user;
    Settings.AccountPassword = a.password;
    Settings.DefaultResource = "interop";
}

// Generous: two cores may be busy with other builds.
inline bool WaitFor(const std::function<bool()>& done, int ms = 15000)
{
    return QTest::qWaitFor(done, ms);
}

class ClientStack {
public:
    ClientStack()
    {
        session = std::make_unique<TSession>(target, sessionUi);
        presence = std::make_unique<TOwnPresence>(session->CurrentShow, session->SavedShow,
                                                  session->InitialPresencePending, send, rosterUi);
        roster = std::make_unique<TRoster>(target, send, rosterUi, *presence);
        roster->Attach(session->Router());
        target.On(WM_SESSIONENDED, [this](platform::PostedMessage&) { roster->SessionEnded(session->ReconnectWanted); });
    }
    ~ClientStack()
    {
        // The end of the stream may still be queued; the roster goes first.
        target.On(WM_SESSIONENDED, [](platform::PostedMessage&) {});
        session.reset();
        roster.reset();
        QCoreApplication::processEvents();
        ClearUserList();
    }
    ClientStack(const ClientStack&) = delete;
    ClientStack& operator=(const ClientStack&) = delete;

    // The stored login of an automatic connect.
    void Connect()
    {
        session->UseStoredLogin = true;
        session->Connect1Click();
    }
    // Logged in once the login result has shown the contact list.
    bool LoggedIn() const { return session->ContactListShown(); }
    void Disconnect()
    {
        session->Disconnect1Click();
    }
    bool Ended() const { return !session->ReaderRunning() && !session->Connecting(); }

    // The row of a contact, or -1.
    int RowOf(const std::string& jid) const
    {
        const TNCUserRec* contact = FindUser(jid);
        for (int i = 0; contact && i < roster->Rows().Count(); ++i)
            if (roster->Rows().ContactAt(i) == contact)
                return i;
        return -1;
    }

    platform::MessageTarget target;
    InteropSessionUi sessionUi;
    InteropRosterUi rosterUi;
    std::unique_ptr<TSession> session;
    StanzaSend send = [this](const std::string& s) { return session->SendXML(s); };
    std::unique_ptr<TOwnPresence> presence;
    std::unique_ptr<TRoster> roster;
};

} // namespace ombrix::test
