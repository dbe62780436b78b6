#pragma once
// A session UI for tests that run the client's logic without windows: it
// answers nothing and shows nothing (logins come from the stored account).

#include "session/SessionUi.h"

namespace ombrix::test {

struct QuietSessionUi : ISessionUi {
    TLoginAnswer AskLogin(const std::string&, const std::string&) override { return {}; }
    void ShowConnectionError(const std::string&) override {}
    bool AskTrustCertificate(const TCertInfo&, const std::string&) override { return false; }
    void ShowErrorWindow(const std::string&) override {}
};

} // namespace ombrix::test
