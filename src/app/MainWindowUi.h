#pragma once
// TMainWindowUi: what the logic asks of the main window and of the windows
// it opens, in one adapter: the session's (login, error and certificate
// windows, caption, tray, the list's visibility), the roster's (questions,
// the status window, the presence icon) and messaging's (read windows, the
// subscription window, notifications). The logic stays widget-free behind
// ISessionUi, IRosterUi and IMessagingUi.

#include "messaging/MessagingUi.h"
#include "roster/RosterUi.h"
#include "session/SessionUi.h"

#include <memory>

namespace ombrix {

namespace platform {
class DesktopNotifier;
}
class TMainForm;

class TMainWindowUi final : public ISessionUi, public IRosterUi, public IMessagingUi {
public:
    explicit TMainWindowUi(TMainForm& form);
    ~TMainWindowUi() override;

    // ISessionUi
    TLoginAnswer AskLogin(const std::string& user, const std::string& resource) override;
    void ShowConnectionError(const std::string& text) override;
    bool AskTrustCertificate(const TCertInfo& cert, const std::string& text) override;
    void ShowErrorWindow(const std::string& text) override;
    void SetCaption(const std::string& text) override;
    void SetApplicationTitle(const std::string& text) override;
    void SetTrayIcon(const std::string& iconName, const std::string& hint) override;
    void SetTrayAnimation(bool on) override;
    void SetContactList(bool shown, bool enabled) override;
    void ClearContactList() override;
    void SetListLabel(const std::string& text) override;
    void AddStatusLine(const std::string& text) override;

    // IInboxUi, for the roster and messaging alike
    void SetCurrentContact(const std::string& jid) override;
    void PlaySound(const std::string& file) override;
    bool MainWindowInBackground() const override;
    void Notify(const TNotice& notice) override;

    // IRosterUi
    bool AskYesNo(const std::string& text) override;
    std::optional<std::string> AskStatus(const std::string& initial) override;
    void StopTrayAnimation() override;
    void ShowStanza(const std::string& jid, const TXMLParser& stanza) override;
    void SetPresenceIcon(const std::string& iconName, const std::string& hint) override;

    // IMessagingUi
    IReadWindow* NewReadWindow() override;
    void ShowSubscription(const std::string& jid, const TXMLParser& stanza) override;
    std::string TrayHint() const override;
    std::string TrayIconName() const override;
    std::string Caption() const override;
    void BringMainWindowForward() override;

private:
    // A notification's click: the contact list as from the tray, then the stanza.
    void OpenNotified(const std::string& jid, const TXMLParser* stanza);

    TMainForm& form_;
    // Made at the first notification; its clicks die with it, so none outlives this.
    std::unique_ptr<platform::DesktopNotifier> notifier_;
};

} // namespace ombrix
