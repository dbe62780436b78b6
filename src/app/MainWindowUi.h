#pragma once
// TMainWindowUi: what the logic asks of the main window and of the windows
// it opens, in one adapter: the session's (login, error and certificate
// windows, caption, tray, the list's visibility), the roster's (questions,
// the status window, the presence icon) and messaging's (read windows, the
// subscription window, notifications). The logic stays widget-free behind
// ISessionUi, IRosterUi, IMessagingUi, IPluginsUi and ITransferUi; the history and
// directory windows come through IHistoryUi and IDirectoryUi.

#include "directory/DirectoryUi.h"
#include "history/HistoryUi.h"
#include "messaging/MessagingUi.h"
#include "plugins/PluginsUi.h"
#include "prefs/PrefsUi.h"
#include "roster/RosterUi.h"
#include "session/SessionUi.h"
#include "session/forms/RegForm.h"
#include "transfer/TransferUi.h"

#include <QPointer>

#include <map>

#include <memory>

class QMessageBox;

namespace ombrix {

namespace platform {
class DesktopNotifier;
}
class TMainForm;

class TMainWindowUi final : public ISessionUi,
                            public IRosterUi,
                            public IMessagingUi,
                            public IPluginsUi,
                            public ITransferUi,
                            public IHistoryUi,
                            public IDirectoryUi,
                            public IPrefsUi {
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
    TRegResult AskRegistration(const TRegLayout* form, const std::string& reason) override;
    void CloseRegistration() override;
    void ShowMessage(const std::string& text) override;
    void SetupEvent(TSetupEvent event) override;
    TRegForm* RegistrationWindow() const { return regForm_; }

    // IPrefsUi
    void LanguageChanged() override;
    void ApplyFonts() override;
    void SetListFontSize(int points) override;
    void RebuildList() override;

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
    void OpenHistory(const std::string& jid) override;

    // IHistoryUi
    IHistoryWindow* NewHistoryWindow(const std::string& caption) override;
    void ShowHistoryMessage(const std::string& text) override;
    bool AskHistoryQuestion(const std::string& text) override;

    // IDirectoryUi
    IUserInfoWindow* NewUserInfoWindow() override;
    ISearchWindow* NewSearchWindow() override;
    void ShowDirectoryMessage(const std::string& text) override;
    void RepaintContactList() override;

    // IPluginsUi
    void ShowPluginMessage(const std::string& text) override;
    int AddPluginImage(const std::string& pngPath) override;
    void ModuleMenuItemAdded(std::size_t index) override;
    void PluginMenusChanged() override;
    // ITransferUi
    void ShowTransferNotice(int textNumber, const std::string& text) override;
    QMessageBox* TransferNotice(int textNumber) const;

private:
    // A notification's click: the contact list as from the tray, then the stanza.
    void OpenNotified(const std::string& jid, const TXMLParser* stanza);

    TMainForm& form_;
    std::map<int, QPointer<QMessageBox>> notices_;
    QPointer<TRegForm> regForm_;
    // Made at the first notification; its clicks die with it, so none outlives this.
    std::unique_ptr<platform::DesktopNotifier> notifier_;
};

} // namespace ombrix
