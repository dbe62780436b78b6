#pragma once
// One account of the real client against a real server: the client's logic
// (TSubsystems, wired as in the main window) with scripted windows.

#include "app/Subsystems.h"
#include "core/Settings.h"
#include "core/WindowMessages.h"
#include "messaging/Messaging.h"
#include "net/SSLSocketCln.h"
#include "platform/MessageTarget.h"
#include "roster/OwnPresence.h"
#include "roster/RosterModel.h"
#include "roster/Roster.h"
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

// Fresh settings for this account.
inline void UseAccount(const Account& a)
{
    InitDefaults();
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

// Read windows on demand: the factory makes them (none without one).
struct InteropMessagingUi : IMessagingUi {
    std::function<IReadWindow*()> factory;
    IReadWindow* NewReadWindow() override { return factory ? factory() : nullptr; }
};

class ClientStack {
public:
    ClientStack()
        : logic(std::make_unique<TSubsystems>(target, TSubsystemUis{sessionUi, rosterUi, messagingUi})),
          session(&logic->Session()), presence(&logic->Presence()), roster(&logic->Roster()),
          messaging(&logic->Messaging())
    {
    }
    ~ClientStack()
    {
        logic.reset();
        QCoreApplication::processEvents();
    }
    ClientStack(const ClientStack&) = delete;
    ClientStack& operator=(const ClientStack&) = delete;

    // The stored login of an automatic connect.
    void Connect() { session->ConnectWithStoredLogin(); }
    // Logged in once the login result has shown the contact list.
    bool LoggedIn() const { return session->ContactListShown(); }
    void Disconnect() { session->Disconnect(); }
    bool Ended() const { return !session->ReaderRunning() && !session->Connecting(); }
    TRosterModel& Model() { return logic->Model(); }
    bool send(const std::string& stanza) { return logic->Send(stanza); }

    // The row of a contact, or -1.
    int RowOf(const std::string& jid)
    {
        const TNCUserRec* contact = Model().FindUser(jid);
        for (int i = 0; contact && i < roster->Rows().Count(); ++i)
            if (roster->Rows().ContactAt(i) == contact)
                return i;
        return -1;
    }

    platform::MessageTarget target;
    InteropSessionUi sessionUi;
    InteropRosterUi rosterUi;
    InteropMessagingUi messagingUi;
    std::unique_ptr<TSubsystems> logic;
    TSession* session;
    TOwnPresence* presence;
    TRoster* roster;
    TMessaging* messaging;
};

} // namespace ombrix::test
