#pragma once
// For tests against the reference service: alice and bob, each in the
// other's roster; the stored login the client's logic connects with; and a
// wait whose generous limit only stops a wait for what never comes.

#include "core/Settings.h"
#include "support/RefServer.h"

#include <QTest>

#include <functional>

namespace ombrix::test {

inline constexpr const char* AliceAndBob = "user alice wonderland\n"
                                           "item bob | Bob | both | Friends\n"
                                           "user bob builder\n"
                                           "item alice | Alice | both | Friends\n";

inline bool WaitFor(const std::function<bool()>& done)
{
    return QTest::qWaitFor(done, 30000);
}

// The account ConnectWithStoredLogin logs in with: user@localhost/home, plain TCP.
inline void UseAccount(int port, const char* user, const char* password)
{
    Settings.ServerName = "localhost";
    Settings.ServerPort = port;
    Settings.UseSLL = false;
    Settings.DefaultResource = "home";
    Settings.DefaultUser = user;
    Settings.AccountPassword = password;
}

inline void UseAccount(const RefServer& server, const char* user, const char* password)
{
    UseAccount(server.port(), user, password);
}

} // namespace ombrix::test
