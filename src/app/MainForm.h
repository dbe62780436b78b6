#pragma once
// The contact-list window: owner of the session and of every subsystem's
// lifetime. A close hides it to the tray; Quit ends the client.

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
class TMessaging;
class TSoundPlayer;
class TOwnPresence;
class TRoster;
class TSession;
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

    // The window shows itself rather than sitting in the tray.
    bool WindowShown = false;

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

    // The session with the server; null only in set-up mode.
    TSession* Session() const { return session_.get(); }
    QLabel* ListLabel() const { return listLabel_; }
    // The drawn contact list; null in set-up mode.
    TContactList* ContactList() const { return contactList_; }
    TRoster* Roster() const { return roster_.get(); }
    TMessaging* Messaging() const { return messaging_.get(); }
    TOwnPresence* OwnPresence() const { return presence_.get(); }

    // Re-labels menus and captions from the language texts.
    void ApplyLanguage();

    // Places the window at the top right of the work area.
    void DockToWorkArea();

    // Whether a close only hides the window (a tray exists to bring it back).
    bool CloseHidesToTray() const;

    // A module action file handed over by "/DO"; the last one received.
    const std::string& ModuleActionFile() const { return moduleActionFile_; }
    platform::SharedBlock* SharedMemory() const { return sharedBlock_.get(); }

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void FormCreate();
    void FormDestroy();
    void RestoreGeometry();
    void SaveGeometry();
    void BuildWindow();
    void BuildMenus();
    // One start-up step; a failure is recorded and the next step still runs.
    void Guarded(const char* what, const std::function<void()>& step);
    void ChannelMessage(const std::string& name, std::intptr_t wParam, std::intptr_t lParam);
    void SetTrayAnimation(bool on);

    class SessionUi;
    class RosterUi;
    class MessagingUi;
    void BuildMessaging();
    void BuildRoster();

    std::unique_ptr<platform::MessageTarget> messages_;
    std::unique_ptr<platform::InstanceChannel> channel_;
    std::unique_ptr<platform::ModuleActionHandOver> moduleAction_;
    std::unique_ptr<platform::SharedBlock> sharedBlock_;
    std::string moduleActionFile_;
    std::unique_ptr<SessionUi> sessionUi_;
    std::unique_ptr<TSession> session_;
    std::unique_ptr<RosterUi> rosterUi_;
    std::unique_ptr<TOwnPresence> presence_;
    std::unique_ptr<TRoster> roster_;
    std::unique_ptr<MessagingUi> messagingUi_;
    std::unique_ptr<TMessaging> messaging_;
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
