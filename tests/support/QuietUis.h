#pragma once
// Windows for tests that run the client's logic without them: they answer
// nothing and show nothing (logins come from the stored account).

#include "messaging/MessagingUi.h"
#include "roster/RosterUi.h"
#include "session/SessionUi.h"

namespace ombrix::test {

struct QuietSessionUi : ISessionUi {
    TLoginAnswer AskLogin(const std::string&, const std::string&) override { return {}; }
    void ShowConnectionError(const std::string&) override {}
    bool AskTrustCertificate(const TCertInfo&, const std::string&) override { return false; }
    void ShowErrorWindow(const std::string&) override {}
};

struct QuietRosterUi : IRosterUi {
    bool AskYesNo(const std::string&) override { return false; }
    std::optional<std::string> AskStatus(const std::string&) override { return std::nullopt; }
};

struct QuietMessagingUi : IMessagingUi {
    IReadWindow* NewReadWindow() override { return nullptr; }
};

} // namespace ombrix::test
