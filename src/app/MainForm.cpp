#include "app/MainForm.h"

#include "core/LangUnit.h"
#include "core/Log.h"
#include "core/Settings.h"
#include "core/WindowMessages.h"
#include "platform/gui/Fonts.h"
#include "platform/InstanceChannel.h"
#include "platform/MessageTarget.h"
#include "platform/ModuleActionHandOver.h"
#include "platform/RegistrySettings.h"
#include "platform/SharedBlock.h"
#include "platform/gui/Desktop.h"
#include "platform/gui/Icons.h"
#include "messaging/Messaging.h"
#include "messaging/forms/MessageForm.h"
#include "messaging/forms/SoundPlayer.h"
#include "roster/OwnPresence.h"
#include "roster/RosterModel.h"
#include "roster/Roster.h"
#include "roster/RosterUi.h"
#include "roster/RosterEdits.h"
#include "roster/forms/ContactList.h"
#include "roster/forms/ContactMenu.h"
#include "roster/forms/MainMenu.h"
#include "roster/forms/ContactListTray.h"
#include "roster/forms/PresenceMenus.h"
#include "roster/forms/SubscribeForm.h"
#include "roster/forms/TitleBar.h"
#include "roster/forms/PresEditForm.h"
#include "session/IDRegList.h"
#include "session/Session.h"
#include "session/SessionUi.h"
#include "session/forms/CertTrustForm.h"
#include "session/forms/ErrorForm.h"
#include "session/forms/InfoForm.h"
#include "session/forms/LoginForm.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <csignal>
#include <exception>
#include <stdexcept>

namespace ombrix {

namespace {

QString qs(const std::string& s)
{
    return QString::fromStdString(s);
}


} // namespace

// The session's view of the main window and of the windows it opens.
class TMainForm::SessionUi final : public ISessionUi {
public:
    explicit SessionUi(TMainForm& form) : form_(form) {}

    TLoginAnswer AskLogin(const std::string& user, const std::string& resource) override
    {
        const TLoginForm::TLoginResult r = TLoginForm::Ask(&form_, user, resource);
        TLoginAnswer answer;
        answer.User = r.User;
        answer.Password = r.Password;
        answer.Resource = r.Resource;
        switch (r.Choice) {
        case TLoginForm::TLoginChoice::Login: answer.Choice = TLoginAnswer::Login; break;
        case TLoginForm::TLoginChoice::Register: answer.Choice = TLoginAnswer::Register; break;
        case TLoginForm::TLoginChoice::Cancelled: answer.Choice = TLoginAnswer::Cancel; break;
        }
        return answer;
    }
    void ShowConnectionError(const std::string& text) override
    {
        QMessageBox box(QMessageBox::Warning, QStringLiteral("ombrix"), qs(text), QMessageBox::Ok, &form_);
        box.setTextFormat(Qt::PlainText);
        box.exec();
    }
    bool AskTrustCertificate(const TCertInfo& cert, const std::string& text) override
    {
        return TCertTrustForm::Ask(cert, text, &form_);
    }
    void ShowErrorWindow(const std::string& text) override { TErrorForm::ShowError(qs(text), &form_); }
    void SetCaption(const std::string& text) override { form_.titleBar_->SetCaption(qs(text)); }
    void SetApplicationTitle(const std::string& text) override { form_.setWindowTitle(qs(text)); }
    void SetTrayIcon(const std::string& iconName, const std::string& hint) override
    {
        form_.SetTrayIcon(qs(iconName), qs(hint));
    }
    void SetTrayAnimation(bool on) override { form_.SetTrayAnimation(on); }
    void SetContactList(bool shown, bool enabled) override
    {
        if (form_.contactList_) {
            form_.contactList_->setVisible(shown);
            form_.contactList_->setEnabled(enabled);
        }
        form_.listLabel_->setVisible(!shown);
    }
    void ClearContactList() override
    {
        if (!form_.roster_)
            return;
        form_.roster_->Rows().Clear();
        // The session sets the new presence right after this; show it once it has.
        QTimer::singleShot(0, &form_, [f = &form_] {
            if (f->presence_)
                f->presence_->RefreshPresenceDisplay();
        });
    }
    void SetListLabel(const std::string& text) override { form_.listLabel_->setText(qs(text)); }
    void AddStatusLine(const std::string& text) override
    {
        if (TInfoForm* status = TInfoForm::Instance())
            status->AddStatusLine(qs(text));
    }

private:
    TMainForm& form_;
};

// The roster's view of the main window.
class TMainForm::RosterUi final : public IRosterUi {
public:
    explicit RosterUi(TMainForm& form) : form_(form) {}

    bool AskYesNo(const std::string& text) override
    {
        QMessageBox box(QMessageBox::Question, QStringLiteral("ombrix"), qs(text), QMessageBox::Yes | QMessageBox::No,
                        &form_);
        box.setTextFormat(Qt::PlainText);
        return box.exec() == QMessageBox::Yes;
    }
    std::optional<std::string> AskStatus(const std::string& initial) override
    {
        return TPresEditForm::Execute(initial, &form_);
    }
    void StopTrayAnimation() override { form_.SetTrayAnimation(false); }
    void PlaySound(const std::string& file) override { form_.sound_->Play(file); }
    void UpdateTrayIcon() override
    {
        if (form_.messaging_)
            form_.messaging_->UpdateTrayIcon();
    }
    void ShowStanza(const std::string& jid, const TXMLParser& stanza) override
    {
        if (TNCUserRec* contact = FindUser(jid); contact && form_.messaging_)
            form_.messaging_->ShowStanza(*contact, &stanza, true);
    }
    void SetCurrentContact(const std::string& jid) override
    {
        if (form_.contactList_)
            form_.contactList_->SetCurrentContact(FindUser(jid));
    }
    void SetPresenceIcon(const std::string& iconName, const std::string& hint) override
    {
        form_.titleBar_->IconButton->setIcon(platform::IconByName(qs(iconName)));
        form_.titleBar_->IconButton->setToolTip(qs(hint));
    }

private:
    TMainForm& form_;
};

// What messaging asks of the main window.
class TMainForm::MessagingUi final : public IMessagingUi {
public:
    explicit MessagingUi(TMainForm& form) : form_(form) {}

    IReadWindow* NewReadWindow() override { return new TMessageForm(*form_.messaging_); }
    void ShowSubscription(const std::string&, const TXMLParser& stanza) override
    {
        const StanzaSend send = [f = &form_](const std::string& text) { return f->session_ && f->session_->SendXML(text); };
        TSubscribeForm::OpenSubscriptionRequest(stanza, send, [f = &form_](TNCUserRec& c) {
            if (f->roster_)
                f->roster_->RepaintContact(c);
        });
    }
    void SetTrayIcon(const std::string& iconName, const std::string& hint) override
    {
        form_.SetTrayIcon(qs(iconName), qs(hint));
    }
    std::string TrayHint() const override
    {
        return form_.TrayIcon() ? form_.TrayIcon()->toolTip().toStdString() : std::string();
    }
    std::string Caption() const override { return form_.titleBar_->Caption().toStdString(); }
    void BringMainWindowForward() override
    {
        form_.show();
        form_.WindowShown = true;
        platform::ForceForeground(&form_);
    }
    bool MainWindowInBackground() const override
    {
        return !form_.isVisible() || QGuiApplication::applicationState() != Qt::ApplicationActive;
    }
    void Notify(const std::string& title, const std::string& text) override
    {
        if (QSystemTrayIcon* tray = form_.TrayIcon(); tray && tray->isVisible() && QSystemTrayIcon::supportsMessages())
            tray->showMessage(qs(title), qs(text), platform::IconByName(QStringLiteral("MESSAGE")), 5000);
    }
    void PlaySound(const std::string& file) override { form_.sound_->Play(file); }
    void SetCurrentContact(const std::string& jid) override
    {
        if (form_.contactList_)
            form_.contactList_->SetCurrentContact(FindUser(jid));
    }
    void RepaintList() override
    {
        if (form_.roster_)
            form_.roster_->RebuildList();
    }
    void RepaintContact(const TNCUserRec& contact) override
    {
        if (form_.roster_)
            form_.roster_->RepaintContact(contact);
    }

private:
    TMainForm& form_;
};

TMainForm::TMainForm(QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint), messages_(std::make_unique<platform::MessageTarget>())
{
    setAttribute(Qt::WA_QuitOnClose, false);
    setGeometry(BuiltInGeometry);
    BuildWindow();
    FormCreate();
}

TMainForm::~TMainForm()
{
    FormDestroy();
}

void TMainForm::Guarded(const char* what, const std::function<void()>& step)
{
    try {
        step();
    } catch (const std::exception& e) {
        DebugText(std::string("TMainForm.FormCreate EXCEPTION (") + what + "): " + e.what());
    } catch (...) {
        DebugText(std::string("TMainForm.FormCreate EXCEPTION (") + what + ")");
    }
}

void TMainForm::BuildWindow()
{
    layout_ = new QVBoxLayout(this);
    layout_->setContentsMargins(1, 1, 1, 1);
    layout_->setSpacing(0);

    // Title line in place of the caption bar; the list goes below it once the roster exists.
    titleBar_ = new TTitleBar(this);
    titleBar_->SetCaption(QStringLiteral("ombrix"));
    connect(titleBar_, &TTitleBar::closeClicked, this, &QWidget::close);
    connect(titleBar_, &TTitleBar::dockClicked, this, [this] { DockToWorkArea(); });
    layout_->addWidget(titleBar_);

    listLabel_ = new QLabel(qs(LangText(12)), this);
    listLabel_->setObjectName("listLabel");
    listLabel_->setAlignment(Qt::AlignCenter);
    layout_->addWidget(listLabel_, 1);

    BuildMenus();

    // Bottom bar: the main menu button, and the modules button that plug-ins fill.
    auto* bottom = new QWidget(this);
    bottom->setObjectName("bottomBar");
    bottom->setFixedHeight(24);
    auto* bottomLayout = new QHBoxLayout(bottom);
    bottomLayout->setContentsMargins(0, 0, 0, 0);
    bottomLayout->setSpacing(2);
    menuButton_ = new QToolButton(bottom);
    menuButton_->setObjectName("menuButton");
    menuButton_->setIcon(platform::IconByName(QStringLiteral("NORMAL")));
    menuButton_->setAutoRaise(true);
    menuButton_->setFixedSize(22, 22);
    connect(menuButton_, &QToolButton::clicked, this, [this] {
        const QRect screen = platform::WorkArea(this);
        mainMenu_->Menu->popup(
            MainMenuPosition(menuButton_->mapToGlobal(QPoint()), menuButton_->height(), screen.bottom()));
    });
    bottomLayout->addWidget(menuButton_);
    modulesButton_ = new QToolButton(bottom);
    modulesButton_->setObjectName("modulesButton");
    modulesButton_->setText(qs(LangText(236)));
    modulesButton_->setPopupMode(QToolButton::InstantPopup);
    modulesButton_->setMenu(new QMenu(modulesButton_));
    modulesButton_->setEnabled(false);                // until a module adds an item
    modulesButton_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    bottomLayout->addWidget(modulesButton_);
    layout_->addWidget(bottom);
}

void TMainForm::BuildMenus()
{
    mainMenu_ = new TMainMenu(this);
    mainMenu_->CurrentShow = [this] { return session_ ? session_->CurrentShow() : PresOffline; };
    mainMenu_->Bind(mainMenu_->ConnectAction, [this] { OnConnect(); });
    mainMenu_->Bind(mainMenu_->DisconnectAction, [this] { OnDisconnect(); });
    mainMenu_->Bind(mainMenu_->StatusWindowAction, [this] { OnShowStatusWindow(); });
    mainMenu_->Bind(mainMenu_->QuitAction, [this] { OnQuit(); });
    presenceMenu_ = new QMenu(this);
    contactMenu_ = new TContactMenu(this);
}

QString TMainForm::TrayIconName() const
{
    return tray_ ? tray_->IconName() : QString();
}

QSystemTrayIcon* TMainForm::TrayIcon() const
{
    return tray_ ? tray_->Icon() : nullptr;
}

QMenu* TMainForm::MainMenu() const
{
    return mainMenu_->Menu;
}

void TMainForm::SetTrayAnimation(bool on)
{
    if (tray_)
        tray_->SetAnimation(on);
}

void TMainForm::FormCreate()
{
    ReadVersion();
    // Each subsystem comes up on its own: one failing must not keep the next from existing.
    Guarded("sockets", [] { std::signal(SIGPIPE, SIG_IGN); });
    Guarded("settings", [this] {
        storedPasswordReady_ = platform::LoadRegistrySettings().Password == platform::SecretStatus::Ok;
    });
    WindowShown = true;
    Guarded("language", [] {
        SetLanguageRoot(QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("lang")).toStdString());
        LoadLanguage();
    });
    Guarded("window messages", [this] {
        moduleAction_ = std::make_unique<platform::ModuleActionHandOver>();
        channel_ = std::make_unique<platform::InstanceChannel>(
            [this](const std::string& name, std::intptr_t w, std::intptr_t l) { ChannelMessage(name, w, l); });
        if (!channel_->Listen())
            throw std::runtime_error("no channel to other clients");
    });
    Guarded("roster lists", [] { InitRoster(); });
    Guarded("shared memory", [this] {
        sharedBlock_ = std::make_unique<platform::SharedBlock>();
        if (!sharedBlock_->Open())
            throw std::runtime_error("Unable to create Mutex!");
    });

    // Closing quits only in a debug session, and that is never carried over.
    mainMenu_->DebugWindowAction->setVisible(false);
    Settings.Debug = false;

    RestoreGeometry();

    tray_ = new TContactListTray(*this, WindowShown, mainMenu_->Menu, this);
    SetTrayIcon(QStringLiteral("SLEEP"), QStringLiteral("ombrix"));
    if (!Settings.SetupMode)
        tray_->Icon()->show();
    if (Settings.SetupMode)
        return;

    sessionUi_ = std::make_unique<SessionUi>(*this);
    session_ = std::make_unique<TSession>(*messages_, *sessionUi_);
    sound_ = new TSoundPlayer(this);
    Guarded("roster", [this] { BuildRoster(); });
    Guarded("messaging", [this] { BuildMessaging(); });
    if (Settings.FAutoLogin) {
        // Without the stored password (no keyring) the login window asks for it.
        if (storedPasswordReady_)
            session_->ConnectWithStoredLogin();
        else
            session_->Connect();
    }

    ApplyLanguage();
    platform::MessageTarget::Post(messages_->Id(), {WM_REBUILDLIST, 0, 0, nullptr});

    setFont(platform::ToQFont(Settings.DialogFont));
    if (contactList_)
        contactList_->setFont(platform::ToQFont(Settings.ListFont));
}

void TMainForm::BuildRoster()
{
    rosterUi_ = std::make_unique<RosterUi>(*this);
    const StanzaSend send = [this](const std::string& stanza) { return session_ && session_->SendXML(stanza); };
    presence_ = std::make_unique<TOwnPresence>(*session_, send, *rosterUi_);
    roster_ = std::make_unique<TRoster>(*messages_, send, *rosterUi_, *presence_);
    roster_->Attach(session_->Router());
    // WM_REBUILDLIST and WM_UPDATEUSER belong to the roster; the end of a session is ours to pass on.
    messages_->On(WM_SESSIONENDED, [this](platform::PostedMessage&) {
        if (!roster_ || !session_)
            return;
        roster_->SessionEnded(session_->ReconnectWanted());
        presence_->RefreshPresenceDisplay();
        if (messaging_)
            messaging_->UpdateTrayIcon();
    });

    contactList_ = new TContactList(roster_->Rows(), this);
    contactList_->setObjectName("ActiveUsers");
    contactList_->setVisible(false);
    layout_->insertWidget(layout_->indexOf(listLabel_), contactList_, 1);
    contactList_->OnRebuild = [this] { platform::MessageTarget::Post(messages_->Id(), {WM_REBUILDLIST, 0, 0, nullptr}); };
    contactList_->OnContextMenu = [this](const QPoint& at) { contactMenu_->Popup(*contactList_, at); };

    contactMenu_->Bind(contactMenu_->SubscribeAction,
                       [this, send] { TSubscribeForm::OpenOwnRequest(contactList_->CurrentContact(), send, this); });
    contactMenu_->Bind(contactMenu_->UnsubscribeAction, [this, send] { Unsubscribe(contactList_->CurrentContact(), send); });
    contactMenu_->Bind(contactMenu_->RemoveFromRosterAction,
                       [this, send] { RemoveFromRoster(contactList_->CurrentContact(), send); });
    contactMenu_->Bind(contactMenu_->GroupColorAction, [this] {
        if (ChooseGroupColor(contactList_->CurrentGroup(), this))
            roster_->Rows().RepaintAll();
    });
    contactMenu_->Bind(contactMenu_->RemoveUnwantedAction, [this] {
        RemoveUnwantedUsers();
        roster_->RebuildList();
    });
    contactMenu_->OnPresence = [this](PresenceCode code) {
        TNCUserRec* contact = contactList_->CurrentContact();
        TGroupRec* group = contactList_->CurrentGroup();
        if (code == PresOffline)
            presence_->ShowOfflineTo(contact, group);
        else
            presence_->ShowPresenceTo(contact, group, code);
    };
    contactMenu_->OnSubscriptionRequest = [this, send](TNCUserRec&, const TXMLParser& stanza) {
        TSubscribeForm::OpenSubscriptionRequest(stanza, send, [this](TNCUserRec& c) { roster_->RepaintContact(c); });
    };

    mainMenu_->OnPresence = [this](PresenceCode code) { presence_->SetGlobalPresence(code); };
    connect(titleBar_, &TTitleBar::iconPressed, this,
            [this](Qt::MouseButton button, Qt::KeyboardModifiers modifiers, const QPoint& at) {
                PopupIconMenu(*presenceMenu_, *presence_, IconMenuDetailMode(button, modifiers), at);
            });
    presence_->RefreshPresenceDisplay();
}

void TMainForm::BuildMessaging()
{
    messagingUi_ = std::make_unique<MessagingUi>(*this);
    const StanzaSend send = [this](const std::string& stanza) { return session_ && session_->SendXML(stanza); };
    messaging_ = std::make_unique<TMessaging>(*messages_, send, *messagingUi_, *session_);
    messaging_->Attach(session_->Router());
    if (contactList_) {
        contactList_->OnReadMessage = [this](TNCUserRec& contact, const TXMLParser& stanza) {
            messaging_->ReadMessage(contact.JID, &stanza);
        };
        contactList_->OnNewMessage = [this](TNCUserRec& contact) { TMessageForm::Compose(*messaging_, contact); };
    }
    contactMenu_->OnReadStanza = [this](TNCUserRec& contact, const TXMLParser& stanza) {
        messaging_->ReadMessage(contact.JID, &stanza);
    };
    contactMenu_->Bind(contactMenu_->SendMessageAction, [this] {
        if (TNCUserRec* contact = contactList_ ? contactList_->CurrentContact() : nullptr)
            TMessageForm::Compose(*messaging_, *contact);
    });
    tray_->HasLastMessage = [this] { return messaging_ && messaging_->LastMessage() != nullptr; };
    tray_->OpenLastMessage = [this] { messaging_->OpenLastMessage(); };
}

void TMainForm::ApplyLanguage()
{
    mainMenu_->ApplyLanguage();
    Settings.NoGroupText = LangText(181);
}

void TMainForm::ChannelMessage(const std::string& name, std::intptr_t wParam, std::intptr_t lParam)
{
    if (name == platform::QuitAllMessage) {
        if (wParam == 0)
            OnQuit();
    } else if (name == platform::ModuleActionMessage && moduleAction_) {
        if (auto path = moduleAction_->Collect(wParam, lParam)) {
            moduleActionFile_ = *path;
            DebugText("module action file received");
        }
    }
}

void TMainForm::RestoreGeometry()
{
    platform::TWindowGeometry g;
    if (platform::LoadMainFormGeometry(g))
        setGeometry(g.Left, g.Top, g.Width, g.Height);
}

void TMainForm::SaveGeometry()
{
    const QRect r = geometry();
    platform::SaveMainFormGeometry({r.x(), r.y(), r.width(), r.height()});
}

void TMainForm::FormDestroy()
{
    if (destroyed_)
        return;
    destroyed_ = true;
    // Disconnects; the reader and connect threads end promptly once the socket is closed.
    // Open message windows refer to the messaging logic: they go first.
    for (QWidget* window : QApplication::topLevelWidgets())
        if (auto* message = qobject_cast<TMessageForm*>(window))
            delete message;
    messaging_.reset();
    roster_.reset();
    presence_.reset();
    session_.reset();
    sessionUi_.reset();
    rosterUi_.reset();
    messagingUi_.reset();
    // Saving below may wait in a local event loop (keyring): nothing queued
    // for the window may run against the objects already gone.
    messages_.reset();
    DoneIDRegList();
    try {
        DoneRoster();
    } catch (...) {
        DebugText("TMainForm.FormDestroy EXCEPTION");
    }
    channel_.reset();
    sharedBlock_.reset();
    try {
        if (!platform::SaveRegistrySettings())
            DebugText("TMainForm.FormDestroy - settings not saved");
    } catch (...) {
        DebugText("TMainForm.FormDestroy EXCEPTION");
    }
    SaveGeometry();
    UnloadLanguage();
}

void TMainForm::SetTrayIcon(const QString& iconName, const QString& hint)
{
    if (tray_)
        tray_->SetIcon(iconName, hint);
}

bool TMainForm::CloseHidesToTray() const
{
    return tray_ && tray_->Icon()->isVisible() && TContactListTray::Available();
}

void TMainForm::closeEvent(QCloseEvent* event)
{
    if (!Settings.Debug && !terminating_ && CloseHidesToTray()) {
        event->ignore();
        hide();
        WindowShown = false;
        return;
    }
    // Without a tray a hidden window could never come back, so closing quits.
    event->accept();
    terminating_ = true;
    QCoreApplication::quit();
}

void TMainForm::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    const QRect area = platform::WorkArea(this);
    if (y() < area.top() || area.right() < x())
        DockToWorkArea();
}

void TMainForm::DockToWorkArea()
{
    const QRect area = platform::WorkArea(this);
    const int listWidth = roster_ ? DockWidth(roster_->Rows(), contactList_->font(), Settings.smallimages,
                                              modulesButton_->width(), menuButton_->width())
                                  : width() - 30;
    setGeometry(DockedGeometry(geometry(), area, listWidth));
}

void TMainForm::OnConnect()
{
    if (session_)
        session_->Connect();
}

void TMainForm::OnDisconnect()
{
    if (session_)
        session_->Disconnect();
}

void TMainForm::OnQuit()
{
    OnDisconnect();
    terminating_ = true;
    QCoreApplication::quit();
}

void TMainForm::OnShowStatusWindow()
{
    if (TInfoForm* status = TInfoForm::Instance()) {
        status->show();
        status->raise();
    }
}

} // namespace ombrix
