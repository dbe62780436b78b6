#pragma once
// The contact-list window. It brings the process-wide facilities up and down
// in their order (settings, language texts, the channel to other clients,
// the shared memory block), owns the logic (TSubsystems) and builds the
// windows around it; TMainWindowUi is what the logic sees of it. A close
// hides it to the tray; Quit ends the client.

#include "session/SessionUi.h"

#include <QPointer>
#include <QRect>
#include <QWidget>

#include <functional>
#include <memory>
#include <string>

class QAction;
class QLabel;
class QMenu;
class QSystemTrayIcon;
class QTimer;
class QToolButton;
class QVBoxLayout;

namespace ombrix {

class TContactList;
class TContactListTray;
class TContactMenu;
class TMainMenu;
class TMainWindowUi;
class TMessaging;
class TOwnPresence;
class TPluginMenus;
class TShareMessageHandler;
class TRoster;
class TRosterModel;
class TSession;
class TSoundPlayer;
class TSubsystems;
class TTitleBar;

namespace platform {
class InstanceChannel;
class MessageTarget;
class ModuleActionHandOver;
class SharedBlock;
}

class TMainForm : public QWidget {
    Q_OBJECT
public:
    explicit TMainForm(QWidget* parent = nullptr);
    ~TMainForm() override;

    static constexpr QRect BuiltInGeometry{190, 111, 131, 299};
    // The frame around the window's parts, by which it is sized.
    static constexpr int ResizeGrip = 3;

    // The window shows itself rather than sitting in the tray.
    bool WindowShown = false;
    // The first-run wizard, while it runs: what the session tells it.
    std::function<void(TSetupEvent)> OnSetupEvent;

    platform::MessageTarget& Messages() { return *messages_; }

    void SetTrayIcon(const QString& iconName, const QString& hint);
    QString TrayIconName() const;
    QSystemTrayIcon* TrayIcon() const;
    QMenu* MainMenu() const;

    // Menu commands.
    void OnConnect();
    void OnDisconnect();
    void OnQuit();
    void OnShowStatusWindow();
    void Setupombrixclient1Click();
    // Local help beside the executable, else the manual on the service's site.
    void Help1Click();
    void AboutOmbrixclient1Click();

    // How the user is told, once at exit, that the settings could not be
    // saved; a warning box unless replaced (tests record it).
    void SetSaveFailureNotice(std::function<void(const QString&)> notice) { notifySaveFailure_ = std::move(notice); }

    // The logic; null only in set-up mode (and when it failed to come up).
    TSubsystems* Logic() const { return logic_.get(); }
    TSession* Session() const;
    TRosterModel* Model() const;
    QLabel* ListLabel() const { return listLabel_; }
    // The drawn contact list; null in set-up mode.
    TContactList* ContactList() const { return contactList_; }
    TTitleBar* TitleBar() const { return titleBar_; }
    TSoundPlayer* Sound() const { return sound_; }
    void SetTrayAnimation(bool on);

    // Re-labels menus and captions from the language texts.
    void ApplyLanguage();
    // The settings' fonts: the dialog font here, the list font on the list.
    void ApplyFonts();

    // Places the window at the top right of the work area.
    void DockToWorkArea();

    // Whether a close only hides the window (a tray exists to bring it back).
    bool CloseHidesToTray() const;

    // Opens a web address in the desktop's browser: http and https only.
    // Tests put a recorder here.
    std::function<void(const std::string& url)> OpenWeb = &TMainForm::OpenWebPage;
    static void OpenWebPage(const std::string& url);

    // A module action file handed over by "/DO"; the last one received.
    const std::string& ModuleActionFile() const { return moduleActionFile_; }
    platform::SharedBlock* SharedMemory() const { return sharedBlock_.get(); }
    // The libraries' items in the contact menu and the "modules" menu; null
    // until the logic is up.
    TPluginMenus* PluginMenus() const { return pluginMenus_; }
    QToolButton* ModulesButton() const { return modulesButton_; }
    TContactMenu* ContactMenu() const { return contactMenu_; }

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void FormCreate();
    void FormDestroy();
    void RestoreGeometry();
    // The narrowest the window may be sized: its bottom buttons and 10 pixels.
    void UpdateMinimumWidth();
    void SaveGeometry();
    void BuildWindow();
    void BuildMenus();
    // One start-up step; a failure is recorded and the next step still runs.
    void Guarded(const char* what, const std::function<void()>& step);
    // A message from another client (or an outside program); its answer goes back.
    std::intptr_t ChannelMessage(const std::string& name, std::intptr_t wParam, std::intptr_t lParam, int senderPid);
    // The windows of the roster and of messaging, around the logic.
    void BuildContactList();
    void BindMessaging();
    // The libraries: their menu items, their contact filter, then loading them.
    void BindPlugins();
    // The message windows' banners, the portal and module links, transfers in the list's hint.
    void BindBanners();
    // "Message history", "Edit user" and "Add user / search".
    void BindDirectory();

    std::unique_ptr<platform::MessageTarget> messages_;
    std::unique_ptr<platform::InstanceChannel> channel_;
    std::unique_ptr<platform::ModuleActionHandOver> moduleAction_;
    std::unique_ptr<platform::SharedBlock> sharedBlock_;
    std::string moduleActionFile_;
    std::unique_ptr<TMainWindowUi> ui_;
    std::unique_ptr<TSubsystems> logic_;
    std::unique_ptr<TShareMessageHandler> share_;
    TPluginMenus* pluginMenus_ = nullptr;
    std::function<void(const QString&)> notifySaveFailure_;
    TSoundPlayer* sound_ = nullptr;
    QMenu* presenceMenu_ = nullptr; // the presence icon's menu
    QVBoxLayout* layout_ = nullptr;
    TTitleBar* titleBar_ = nullptr;
    TContactList* contactList_ = nullptr;
    QLabel* listLabel_ = nullptr; // under the list: "offline" while it is hidden
    QToolButton* menuButton_ = nullptr; // main menu
    QToolButton* modulesButton_ = nullptr;  // modules
    TMainMenu* mainMenu_ = nullptr;
    TContactMenu* contactMenu_ = nullptr;
    TContactListTray* tray_ = nullptr;
    bool storedPasswordReady_ = false;
    bool terminating_ = false;
    bool destroyed_ = false;
};

} // namespace ombrix
