#pragma once
// What the session asks of its windows. The main window implements it with
// the login, error and certificate windows; tests script it. Calls come on
// the main thread; the Ask/Show calls are modal.

#include "session/RegFields.h"

#include <string>
#include <vector>

namespace ombrix {

struct TCertInfo;

// What the registration window closed with.
struct TRegResult {
    bool Ok = false; // "Continue..."; false when closed
    std::vector<TRegEntry> Entries;
};

// What the first-run wizard hears of the session while it runs.
enum class TSetupEvent {
    ConnectFailed,      // back to the connection settings
    Registered,         // the account exists: on to the welcome page
    RegistrationFailed, // cancelled or not accepted: back to the choice
    ShowWizard,         // an error was shown: the wizard comes back as it was
};

struct TLoginAnswer {
    enum Kind { Cancel, Login, Register };
    Kind Choice = Cancel;
    std::string User;
    std::string Password;
    std::string Resource;
};

class ISessionUi {
public:
    virtual ~ISessionUi() = default;

    // The login window, filled with these values and an empty password.
    virtual TLoginAnswer AskLogin(const std::string& user, const std::string& resource) = 0;
    // A message box saying why the server could not be reached.
    virtual void ShowConnectionError(const std::string& text) = 0;
    // The server's certificate failed verification: true trusts it from now on.
    virtual bool AskTrustCertificate(const TCertInfo& cert, const std::string& text) = 0;
    // The error window with the text of a server error.
    virtual void ShowErrorWindow(const std::string& text) = 0;

    // The registration window, modal. form: the server's form for a new
    // window; null to show the open one again, with its entries, and reason
    // (the server's refusal) when there is one.
    virtual TRegResult AskRegistration(const TRegLayout* /*form*/, const std::string& /*reason*/) { return {}; }
    // Frees the registration window, if there is one.
    virtual void CloseRegistration() {}
    // A plain message box.
    virtual void ShowMessage(const std::string& /*text*/) {}
    // Only while the first-run wizard runs (Settings.SetupMode).
    virtual void SetupEvent(TSetupEvent /*event*/) {}

    virtual void SetCaption(const std::string& /*text*/) {}
    virtual void SetApplicationTitle(const std::string& /*text*/) {}
    virtual void SetTrayIcon(const std::string& /*iconName*/, const std::string& /*hint*/) {}
    virtual void SetTrayAnimation(bool /*on*/) {}
    // The contact list control; the module toolbar follows its visibility.
    virtual void SetContactList(bool /*shown*/, bool /*enabled*/) {}
    virtual void ClearContactList() {}
    virtual void SetListLabel(const std::string& /*text*/) {}
    virtual void AddStatusLine(const std::string& /*text*/) {}
};

} // namespace ombrix
