#pragma once
// What the session asks of its windows. The main window implements it with
// the login, error and certificate windows; tests script it. Calls come on
// the main thread; the Ask/Show calls are modal.

#include <string>

namespace ombrix {

struct TCertInfo;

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
