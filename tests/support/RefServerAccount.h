#pragma once
// Settings that log a client in to the reference service as one of its
// accounts, without TLS, with the resource "home".

#include "core/Settings.h"
#include "support/RefServer.h"

namespace ombrix::test {

inline void UseAccount(const RefServer& server, const char* user, const char* password)
{
    Settings.ServerName = "localhost";
    Settings.ServerPort = server.port();
    Settings.UseSLL = false;
    Settings.DefaultResource = "home";
    Settings.DefaultUser = user;
    Settings.AccountPassword = password;
}

} // namespace ombrix::test
