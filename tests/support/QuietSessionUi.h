#pragma once
// A session UI for end-to-end tests that runs with stored logins: it answers
// nothing and shows nothing.

#include "session/SessionUi.h"

namespace ombrix::test {

struct QuietSessionUi : ISessionUi {
    TLoginAnswer AskLogin(const std::string&, const std::string&) override { return {}; }
    void ShowConnectionError(const std::string&) override {}
    bool AskTrustCertificate(const TCertInfo&, const std::string&) override { return false; }
    void ShowErrorWindow(const std::string&) override {}
};

} // namespace ombrix::test
