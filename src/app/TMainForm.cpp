/*
 * Implements the client's main window: a frameless tool window with a title bar, a contact list
 * that appears above a placeholder label once the roster exists, and a bottom bar with the main
 * menu button and the modules button. Three nested adapters implement the interfaces through which
 * the session, roster and messaging logic reach this window's widgets: SessionUi, RosterUi and
 * MessagingUi. FormCreate brings up settings, language, the channel to other instances, shared
 * memory and the tray, then the session, roster and messaging. Each guarded step logs its
 * exception and lets the next one run. FormDestroy takes the logic down before the queue and saves
 * settings and geometry; closing hides to the tray when one is usable, and quits otherwise.
 */
#include "app/TMainForm.h"

#include "core/LangText.h"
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
#include "messaging/forms/TMessageForm.h"
#include "messaging/forms/TSoundPlayer.h"
#include "roster/OwnPresence.h"
#include "roster/RosterModel.h"
#include "roster/RosterSync.h"
#include "roster/RosterUi.h"
#include "roster/RosterEdits.h"
#include "roster/forms/ContactList.h"
#include "roster/forms/ContactListMenus.h"
#include "roster/forms/ContactListTray.h"
#include "roster/forms/PresenceMenus.h"
#include "roster/forms/TSubsribeForm.h"
#include "roster/forms/TitleBar.h"
#include "roster/forms/TPresEditForm.h"
#include "session/IDRegList.h"
#include "session/Session.h"
#include "session/SessionUi.h"
#include "session/forms/TCertTrustForm.h"
#include "session/forms/TErrorForm.h"
#include "session/forms/TInfoForm.h"
#include "session/forms/TLoginForm.h"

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

    // Copies the login form's result into the session's answer type; a Choice outside the three
    // cases leaves answer.Choice at its default.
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
        // Plain text, so the server's message is shown literally and not read as rich text.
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
        // ActiveUsers stays null until BuildRoster succeeds. The label is toggled either way, so
        // it shows in the list's place whenever the list is hidden.
        if (form_.ActiveUsers) {
            form_.ActiveUsers->setVisible(shown);
            form_.ActiveUsers->setEnabled(enabled);
        }
        form_.Label1->setVisible(!shown);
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
    void SetListLabel(const std::string& text) override { form_.Label1->setText(qs(text)); }
    void AddStatusLine(const std::string& text) override
    {
        // Dropped when no status window instance exists.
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
        // Any result other than Yes, including closing the box, counts as no.
        return box.exec() == QMessageBox::Yes;
    }
    std::optional<std::string> AskStatus(const std::string& initial) override
    {
        return TPresEditForm::Execute(initial, &form_);
    }
    void StopTrayAnimation() override { form_.SetTrayAnimation(false); }
    // sound_ is created in FormCreate before BuildRoster makes this adapter, so it exists whenever
    // this is called.
    void PlaySound(const std::string& file) override { form_.sound_->Play(file); }
    void UpdateTrayIcon() override
    {
        if (form_.messaging_)
            form_.messaging_->UpdateTrayIcon();
    }
    void ShowStanza(const std::string& jid, const TXMLParser& stanza) override
    {
        // Shown only when jid names a known contact and messaging exists.
        if (TNCUserRec* contact = FindUser(jid); contact && form_.messaging_)
            form_.messaging_->ShowStanza(*contact, &stanza, true);
    }
    void SetCurrentContact(const std::string& jid) override
    {
        if (form_.ActiveUsers)
            form_.ActiveUsers->SetCurrentContact(FindUser(jid));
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

    // A new message window on each call; FormDestroy deletes those still open before messaging_ is
    // reset.
    IReadWindow* NewReadWindow() override { return new TMessageForm(*form_.messaging_); }
    void ShowSubscription(const std::string&, const TXMLParser& stanza) override
    {
        // Checks session_ at call time, so sending fails instead of reaching a destroyed session.
        const StanzaSend send = [f = &form_](const std::string& text) { return f->session_ && f->session_->SendXML(text); };
        TSubsribeForm::OpenSubscriptionRequest(stanza, send, [f = &form_](TNCUserRec& c) {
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
        // Empty when there is no tray icon.
        return form_.TrayIcon() ? form_.TrayIcon()->toolTip().toStdString() : std::string();
    }
    std::string Caption() const override { return form_.titleBar_->Caption().toStdString(); }
    void BringMainWindowForward() override
    {
        form_.show();
        // WindowShown is kept in step with the window's visibility, as closeEvent does when
        // hiding.
        form_.WindowShown = true;
        platform::ForceForeground(&form_);
    }
    bool MainWindowInBackground() const override
    {
        // Background means either hidden or the application not being the active one.
        return !form_.isVisible() || QGuiApplication::applicationState() != Qt::ApplicationActive;
    }
    void Notify(const std::string& title, const std::string& text) override
    {
        // A balloon appears only when the tray icon exists, is visible and the platform supports
        // messages; it stays for 5000 ms.
        if (QSystemTrayIcon* tray = form_.TrayIcon(); tray && tray->isVisible() && QSystemTrayIcon::supportsMessages())
            tray->showMessage(qs(title), qs(text), platform::IconByName(QStringLiteral("MESSAGE")), 5000);
    }
    void PlaySound(const std::string& file) override { form_.sound_->Play(file); }
    void SetCurrentContact(const std::string& jid) override
    {
        if (form_.ActiveUsers)
            form_.ActiveUsers->SetCurrentContact(FindUser(jid));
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

// messages_ is created in the initializer list, so the queue exists before BuildWindow and
// FormCreate use it.
TMainForm::TMainForm(QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint), messages_(std::make_unique<platform::MessageTarget>())
{
    // Closing this window does not by itself end the application; closeEvent decides between
    // hiding and quitting.
    setAttribute(Qt::WA_QuitOnClose, false);
    setGeometry(BuiltInGeometry);
    BuildWindow();
    FormCreate();
}

TMainForm::~TMainForm()
{
    FormDestroy();
}

// Runs one start-up step and logs any exception under the step's name, so FormCreate carries on
// with the next step.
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

    Label1 = new QLabel(qs(LangText(12)), this);
    Label1->setObjectName("Label1");
    Label1->setAlignment(Qt::AlignCenter);
    // Stretch factor 1 lets the label fill the space that the contact list takes later.
    layout_->addWidget(Label1, 1);

    BuildMenus();

    // Bottom bar: the main menu button, and the modules button that plug-ins fill.
    auto* bottom = new QWidget(this);
    bottom->setObjectName("PannelBottom");
    bottom->setFixedHeight(24);
    auto* bottomLayout = new QHBoxLayout(bottom);
    bottomLayout->setContentsMargins(0, 0, 0, 0);
    bottomLayout->setSpacing(2);
    SpeedButton4 = new QToolButton(bottom);
    SpeedButton4->setObjectName("SpeedButton4");
    SpeedButton4->setIcon(platform::IconByName(QStringLiteral("NORMAL")));
    SpeedButton4->setAutoRaise(true);
    SpeedButton4->setFixedSize(22, 22);
    // MainMenuPosition gets the button's global corner, its height and the work area's bottom to
    // place the main menu.
    connect(SpeedButton4, &QToolButton::clicked, this, [this] {
        const QRect screen = platform::WorkArea(this);
        mainMenu_->PopupMenu2->popup(
            MainMenuPosition(SpeedButton4->mapToGlobal(QPoint()), SpeedButton4->height(), screen.bottom()));
    });
    bottomLayout->addWidget(SpeedButton4);
    ToolButton1 = new QToolButton(bottom);
    ToolButton1->setObjectName("ToolButton1");
    ToolButton1->setText(qs(LangText(236)));
    ToolButton1->setPopupMode(QToolButton::InstantPopup);
    ToolButton1->setMenu(new QMenu(ToolButton1)); // PopupMenu4
    ToolButton1->setEnabled(false);                // until a module adds an item
    ToolButton1->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    bottomLayout->addWidget(ToolButton1);
    layout_->addWidget(bottom);
}

void TMainForm::BuildMenus()
{
    mainMenu_ = new TMainMenu(this);
    // Falls back to 1 while there is no session, for example in setup mode.
    mainMenu_->CurrentShow = [this] { return session_ ? session_->CurrentShow : 1; };
    mainMenu_->Bind(mainMenu_->Connect1, [this] { Connect1Click(); });
    mainMenu_->Bind(mainMenu_->Disconnect1, [this] { Disconnect1Click(); });
    mainMenu_->Bind(mainMenu_->Showstatuswindow1, [this] { Showstatuswindow1Click(); });
    mainMenu_->Bind(mainMenu_->Quitombrixclient1, [this] { Quitombrixclient1Click(); });
    PopupMenu3 = new QMenu(this);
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
    return mainMenu_->PopupMenu2;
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
        // True only when the stored password loaded with status Ok; it later decides whether
        // auto-login uses it.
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
        // A failed Listen becomes an exception that Guarded logs, and start-up continues.
        if (!channel_->Listen())
            throw std::runtime_error("no channel to other clients");
    });
    Guarded("roster lists", [] { InitRoster(); });
    Guarded("shared memory", [this] {
        sharedBlock_ = std::make_unique<platform::SharedBlock>();
        // A failed Open is reported the same way through Guarded.
        if (!sharedBlock_->Open())
            throw std::runtime_error("Unable to create Mutex!");
    });

    // Closing quits only in a debug session, and that is never carried over.
    mainMenu_->Showdebugwindow1->setVisible(false);
    // Debug makes closeEvent quit instead of hiding, so clearing it here restores hide-to-tray on
    // every start.
    Settings.Debug = false;

    RestoreGeometry();

    // The tray exists in both modes, but its icon is shown only outside setup mode.
    tray_ = new TContactListTray(*this, WindowShown, mainMenu_->PopupMenu2, this);
    SetTrayIcon(QStringLiteral("SLEEP"), QStringLiteral("ombrix"));
    if (!Settings.SetupMode)
        tray_->Icon()->show();
    // Setup mode stops here: no session, roster or messaging, and none of the language, list and
    // font steps below.
    if (Settings.SetupMode)
        return;

    // The adapter must exist before the session, which is given a reference to it.
    sessionUi_ = std::make_unique<SessionUi>(*this);
    session_ = std::make_unique<TSession>(*messages_, *sessionUi_);
    sound_ = new TSoundPlayer(this);
    // Roster before messaging, because BuildMessaging hooks into ActiveUsers, which BuildRoster
    // creates; if the roster fails, messaging is still built, without the list hooks.
    Guarded("roster", [this] { BuildRoster(); });
    Guarded("messaging", [this] { BuildMessaging(); });
    if (Settings.FAutoLogin) {
        // Without the stored password (no keyring) the login window asks for it.
        session_->UseStoredLogin = storedPasswordReady_;
        session_->Connect1Click();
    }

    ApplyLanguage();
    // Posted rather than called, so the list is rebuilt from the event loop once creation has
    // finished.
    platform::MessageTarget::Post(messages_->Id(), {WM_REBUILDLIST, 0, 0, nullptr});

    setFont(platform::ToQFont(Settings.DialogFont));
    // ActiveUsers is null when the roster step failed.
    if (ActiveUsers)
        ActiveUsers->setFont(platform::ToQFont(Settings.ListFont));
}

void TMainForm::BuildRoster()
{
    rosterUi_ = std::make_unique<RosterUi>(*this);
    // Checks session_ at call time, so it returns false once FormDestroy has reset the session.
    const StanzaSend send = [this](const std::string& stanza) { return session_ && session_->SendXML(stanza); };
    // Presence works on the session's own show and presence fields, passed by reference.
    presence_ = std::make_unique<TOwnPresence>(session_->CurrentShow, session_->SavedShow,
                                               session_->InitialPresencePending, send, *rosterUi_);
    roster_ = std::make_unique<TRoster>(*messages_, send, *rosterUi_, *presence_);
    roster_->Attach(session_->Router());
    // WM_REBUILDLIST and WM_UPDATEUSER belong to the roster; the end of a session is ours to pass on.
    messages_->On(WM_SESSIONENDED, [this](platform::PostedMessage&) {
        // Ignored once the roster or the session is gone.
        if (!roster_ || !session_)
            return;
        roster_->SessionEnded(session_->ReconnectWanted);
        presence_->RefreshPresenceDisplay();
        if (messaging_)
            messaging_->UpdateTrayIcon();
    });

    ActiveUsers = new TContactList(roster_->Rows(), this);
    ActiveUsers->setObjectName("ActiveUsers");
    ActiveUsers->setVisible(false);
    // Inserted at the label's index, so the list sits directly above the label with the same
    // stretch.
    layout_->insertWidget(layout_->indexOf(Label1), ActiveUsers, 1);
    // Requests from the list go through the queue as WM_REBUILDLIST, the same way as the one
    // FormCreate posts.
    ActiveUsers->OnRebuild = [this] { platform::MessageTarget::Post(messages_->Id(), {WM_REBUILDLIST, 0, 0, nullptr}); };
    ActiveUsers->OnContextMenu = [this](const QPoint& at) { contactMenu_->Popup(*ActiveUsers, at); };

    contactMenu_->Bind(contactMenu_->Subscribe1,
                       [this, send] { TSubsribeForm::Subscribe1Click(ActiveUsers->CurrentContact(), send, this); });
    contactMenu_->Bind(contactMenu_->Unsbuscribe1, [this, send] { Unsbuscribe1Click(ActiveUsers->CurrentContact(), send); });
    contactMenu_->Bind(contactMenu_->Removefromroster1,
                       [this, send] { Removefromroster1Click(ActiveUsers->CurrentContact(), send); });
    contactMenu_->Bind(contactMenu_->Groupcolor1, [this] {
        if (Groupcolor1Click(ActiveUsers->CurrentGroup(), this))
            roster_->Rows().RepaintAll();
    });
    contactMenu_->Bind(contactMenu_->Mark1, [this] {
        RemoveUnwantedUsers();
        roster_->RebuildList();
    });
    contactMenu_->OnPresence = [this](int tag) {
        TNCUserRec* contact = ActiveUsers->CurrentContact();
        TGroupRec* group = ActiveUsers->CurrentGroup();
        // Tag 1 goes to Offline1Click; any other tag is passed to Online1Click unchanged.
        if (tag == 1)
            presence_->Offline1Click(contact, group);
        else
            presence_->Online1Click(contact, group, tag);
    };
    contactMenu_->OnSubscriptionRequest = [this, send](TNCUserRec&, const TXMLParser& stanza) {
        TSubsribeForm::OpenSubscriptionRequest(stanza, send, [this](TNCUserRec& c) { roster_->RepaintContact(c); });
    };

    mainMenu_->OnPresence = [this](int tag) { presence_->Online2Click(tag); };
    connect(titleBar_, &TTitleBar::iconPressed, this,
            [this](Qt::MouseButton button, Qt::KeyboardModifiers modifiers, const QPoint& at) {
                PopupIconMenu(*PopupMenu3, *presence_, IconMenuDetailMode(button, modifiers), at);
            });
    // Shows the starting presence once the title bar and menus are wired.
    presence_->RefreshPresenceDisplay();
}

void TMainForm::BuildMessaging()
{
    messagingUi_ = std::make_unique<MessagingUi>(*this);
    const StanzaSend send = [this](const std::string& stanza) { return session_ && session_->SendXML(stanza); };
    messaging_ = std::make_unique<TMessaging>(*messages_, send, *messagingUi_, session_->CurrentShow);
    messaging_->Attach(session_->Router());
    // The list hooks are set only when the roster step created the list.
    if (ActiveUsers) {
        ActiveUsers->OnReadMessage = [this](TNCUserRec& contact, const TXMLParser& stanza) {
            messaging_->Readmessage1Click(contact.JID, &stanza);
        };
        ActiveUsers->OnNewMessage = [this](TNCUserRec& contact) { TMessageForm::Compose(*messaging_, contact); };
    }
    contactMenu_->OnReadStanza = [this](TNCUserRec& contact, const TXMLParser& stanza) {
        messaging_->Readmessage1Click(contact.JID, &stanza);
    };
    contactMenu_->Bind(contactMenu_->Sendmessage1, [this] {
        // Composes only when there is a list with a current contact.
        if (TNCUserRec* contact = ActiveUsers ? ActiveUsers->CurrentContact() : nullptr)
            TMessageForm::Compose(*messaging_, *contact);
    });
    // Reports no last message while messaging does not exist.
    tray_->HasLastMessage = [this] { return messaging_ && messaging_->LastMessage() != nullptr; };
    tray_->OpenLastMessage = [this] { messaging_->TrayIconDblClick(); };
}

void TMainForm::ApplyLanguage()
{
    mainMenu_->ApplyLanguage();
    // Read from the loaded language, so it follows LoadLanguage in FormCreate.
    Settings.NoGroupText = LangText(181);
}

void TMainForm::ChannelMessage(const std::string& name, std::intptr_t wParam, std::intptr_t lParam)
{
    if (name == platform::QuitAllMessage) {
        // A quit request acts only when wParam is 0; other values are ignored.
        if (wParam == 0)
            Quitombrixclient1Click();
    } else if (name == platform::ModuleActionMessage && moduleAction_) {
        // Collect yields a path only when the hand-over is complete; the path is kept in
        // moduleActionFile_.
        if (auto path = moduleAction_->Collect(wParam, lParam)) {
            moduleActionFile_ = *path;
            DebugText("module action file received");
        }
    }
}

void TMainForm::RestoreGeometry()
{
    platform::TWindowGeometry g;
    // The built-in geometry stays when nothing saved can be loaded.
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
    // Makes teardown run once, even if FormDestroy is reached again.
    if (destroyed_)
        return;
    destroyed_ = true;
    // Disconnects; the reader and connect threads end promptly once the socket is closed.
    // Open message windows refer to the messaging logic: they go first.
    for (QWidget* window : QApplication::topLevelWidgets())
        if (auto* message = qobject_cast<TMessageForm*>(window))
            delete message;
    // The logic goes before the session it holds references to, and the adapters go after the
    // objects that call them.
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
    // An exception from DoneRoster is logged, so the settings and geometry below are still saved.
    try {
        DoneRoster();
    } catch (...) {
        DebugText("TMainForm.FormDestroy EXCEPTION");
    }
    channel_.reset();
    sharedBlock_.reset();
    try {
        // A failed save is only logged.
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
    // Hiding is allowed only if the tray exists, its icon is visible and
    // TContactListTray::Available() is true, so the window can be brought back.
    return tray_ && tray_->Icon()->isVisible() && TContactListTray::Available();
}

void TMainForm::closeEvent(QCloseEvent* event)
{
    // terminating_, set when quitting, keeps the quit's own close from being turned into a hide.
    if (!Settings.Debug && !terminating_ && CloseHidesToTray()) {
        event->ignore();
        hide();
        WindowShown = false;
        return;
    }
    // Without a tray a hidden window could never come back, so closing quits.
    event->accept();
    // Set so that any later close is accepted instead of hidden.
    terminating_ = true;
    QCoreApplication::quit();
}

void TMainForm::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    const QRect area = platform::WorkArea(this);
    // Docks when the top edge is above the work area or the left edge lies past its right; for
    // example, x = 2000 with an area ending at 1919 docks.
    if (y() < area.top() || area.right() < x())
        DockToWorkArea();
}

void TMainForm::DockToWorkArea()
{
    const QRect area = platform::WorkArea(this);
    // Without a roster the width falls back to the current width minus 30.
    const int listWidth = roster_ ? DockWidth(roster_->Rows(), ActiveUsers->font(), Settings.smallimages,
                                              ToolButton1->width(), SpeedButton4->width())
                                  : width() - 30;
    setGeometry(DockedGeometry(geometry(), area, listWidth));
}

void TMainForm::Connect1Click()
{
    if (session_)
        session_->Connect1Click();
}

void TMainForm::Disconnect1Click()
{
    if (session_)
        session_->Disconnect1Click();
}

void TMainForm::Quitombrixclient1Click()
{
    // Disconnects first, then marks the form as terminating so that closeEvent accepts the close
    // instead of hiding.
    Disconnect1Click();
    terminating_ = true;
    QCoreApplication::quit();
}

void TMainForm::Showstatuswindow1Click()
{
    // Nothing happens when no status window instance exists.
    if (TInfoForm* status = TInfoForm::Instance()) {
        status->show();
        status->raise();
    }
}

} // namespace ombrix
