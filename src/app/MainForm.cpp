/*
 * Builds the client's frameless main window and brings up everything behind it: title line,
 * contact list, menus, tray icon, and the subsystems object holding session, roster, messaging and
 * plug-ins. FormCreate starts each part inside Guarded so one failure is logged and the rest still
 * come up; the Bind methods then wire menu actions and list callbacks to the subsystems, checking
 * for parts that may be missing. Other client instances reach the window through the instance
 * channel, answered by ChannelMessage. FormDestroy tears down dependents before what they refer
 * to, then saves settings and geometry.
 */
#include "app/MainForm.h"
#include "platform/gui/EdgeResize.h"
#include "xml/XmlParserRegistry.h"

#include "app/MainWindowUi.h"
#include "app/Subsystems.h"
#include "banners/BannerThreads.h"
#include "banners/Portal.h"
#include "banners/forms/BannerWidget.h"
#include "core/LangText.h"
#include "core/Log.h"
#include "core/Settings.h"
#include "core/WindowMessages.h"
#include "directory/Profiles.h"
#include "directory/UserSearch.h"
#include "history/History.h"
#include "messaging/Messaging.h"
#include "messaging/forms/MessageForm.h"
#include "messaging/forms/SoundPlayer.h"
#include "platform/DataFolders.h"
#include "platform/InstanceChannel.h"
#include "platform/MessageTarget.h"
#include "platform/ModuleActionHandOver.h"
#include "platform/QtText.h"
#include "platform/RegistrySettings.h"
#include "platform/SharedBlock.h"
#include "platform/gui/Desktop.h"
#include "platform/gui/Fonts.h"
#include "platform/gui/Icons.h"
#include "plugins/ModuleAction.h"
#include "plugins/PluginFolders.h"
#include "plugins/PluginHost.h"
#include "plugins/ShareMessageHandler.h"
#include "plugins/forms/PluginMenus.h"
#include "plugins/forms/PluginSetupPages.h"
#include "core/AsciiCase.h"
#include "prefs/Prefs.h"
#include "prefs/forms/SetupForm.h"
#include "session/forms/AboutForm.h"
#include "roster/OwnPresence.h"
#include "roster/Roster.h"
#include "roster/RosterEdits.h"
#include "roster/RosterMessages.h"
#include "roster/RosterModel.h"
#include "roster/forms/ContactList.h"
#include "roster/forms/ContactListTray.h"
#include "roster/forms/ContactMenu.h"
#include "roster/forms/MainMenu.h"
#include "roster/forms/PresenceMenus.h"
#include "roster/forms/SubscribeForm.h"
#include "roster/forms/TitleBar.h"
#include "session/IDRegList.h"
#include "session/Session.h"
#include "session/forms/InfoForm.h"
#include "transfer/Transfers.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

#include <csignal>
#include <exception>
#include <stdexcept>

namespace ombrix {

TMainForm::TMainForm(QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint), messages_(std::make_unique<platform::MessageTarget>())
{
    // FormDestroy calls this only when saving the settings produced a reason text.
    notifySaveFailure_ = [](const QString& text) {
        QMessageBox::warning(nullptr, QStringLiteral("ombrix"), text);
    };
    // Closing this window does not quit through Qt's last-window rule; closeEvent decides between
    // hiding to the tray and quitting.
    setAttribute(Qt::WA_QuitOnClose, false);
    // The built-in geometry holds until FormCreate restores a stored one.
    setGeometry(BuiltInGeometry);
    BuildWindow();
    FormCreate();
}

TMainForm::~TMainForm()
{
    FormDestroy();
}

// Runs one start-up step and logs any exception with the step's name instead of passing it on.
void TMainForm::Guarded(const char* what, const std::function<void()>& step)
{
    try {
        step();
    } catch (const std::exception& e) {
        DebugText(std::string("Start-up: ") + what + " failed: " + e.what());
    } catch (...) {
        // One step failing must not keep the window from coming up.
        DebugText(std::string("Start-up: ") + what + " failed.");
    }
}

void TMainForm::BuildWindow()
{
    layout_ = new QVBoxLayout(this);
    // The margin is the frame the user sizes the window by.
    layout_->setContentsMargins(ResizeGrip, ResizeGrip, ResizeGrip, ResizeGrip);
    new platform::TEdgeResize(*this, ResizeGrip);
    layout_->setSpacing(0);

    // Title line in place of the caption bar; the list goes below it once the roster exists.
    titleBar_ = new TTitleBar(this);
    titleBar_->SetCaption(QStringLiteral("ombrix"));
    connect(titleBar_, &TTitleBar::closeClicked, this, &QWidget::close);
    connect(titleBar_, &TTitleBar::dockClicked, this, [this] { DockToWorkArea(); });
    layout_->addWidget(titleBar_);

    // The placeholder label fills the list area; the contact list is later inserted just above it
    // and takes over the stretch.
    listLabel_ = new QLabel(LangQs(12), this);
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
    // The popup position is computed from the button's global top-left corner, its height and the
    // bottom of the work area.
    connect(menuButton_, &QToolButton::clicked, this, [this] {
        const QRect screen = platform::WorkArea(this);
        mainMenu_->Menu->popup(
            MainMenuPosition(menuButton_->mapToGlobal(QPoint()), menuButton_->height(), screen.bottom()));
    });
    bottomLayout->addWidget(menuButton_);
    modulesButton_ = new QToolButton(bottom);
    modulesButton_->setObjectName("modulesButton");
    modulesButton_->setText(LangQs(236));
    modulesButton_->setPopupMode(QToolButton::InstantPopup);
    modulesButton_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon); // the current item's image
    modulesButton_->setMenu(new QMenu(modulesButton_));
    modulesButton_->setEnabled(false);                // until a module adds an item
    modulesButton_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    bottomLayout->addWidget(modulesButton_);
    layout_->addWidget(bottom);
    UpdateMinimumWidth();
}

void TMainForm::UpdateMinimumWidth()
{
    // The modules button's size hint depends on its text and font, so this is rerun after both
    // change.
    setMinimumWidth(MinimumWindowWidth(menuButton_->width(), modulesButton_->sizeHint().width()));
}

void TMainForm::BuildMenus()
{
    mainMenu_ = new TMainMenu(this);
    // Without the subsystems the menu shows the offline state.
    mainMenu_->CurrentShow = [this] { return logic_ ? logic_->Session().CurrentShow() : PresOffline; };
    mainMenu_->Bind(mainMenu_->ConnectAction, [this] { OnConnect(); });
    mainMenu_->Bind(mainMenu_->DisconnectAction, [this] { OnDisconnect(); });
    mainMenu_->Bind(mainMenu_->StatusWindowAction, [this] { OnShowStatusWindow(); });
    mainMenu_->Bind(mainMenu_->QuitAction, [this] {
        // A library may keep the client from closing.
        if (logic_ && !logic_->Plugins().QueryClose())
            return;
        OnQuit();
    });
    mainMenu_->Bind(mainMenu_->SetupAction, [this] { Setupombrixclient1Click(); });
    mainMenu_->Bind(mainMenu_->HelpAction, [this] { Help1Click(); });
    mainMenu_->Bind(mainMenu_->AboutAction, [this] { AboutOmbrixclient1Click(); });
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
        // Only a stored password whose status is Ok lets the automatic login use it; otherwise the
        // login window asks.
        storedPasswordReady_ = platform::LoadRegistrySettings().Password == platform::SecretStatus::Ok;
    });
    WindowShown = true;
    Guarded("language", [] {
        SetLanguageRoot(StdString(platform::DataPath(QStringLiteral("lang"))));
        LoadLanguage();
    });
    Guarded("window messages", [this] {
        moduleAction_ = std::make_unique<platform::ModuleActionHandOver>();
        channel_ = std::make_unique<platform::InstanceChannel>(
            platform::InstanceChannel::AnsweringHandler([this](const platform::InstanceChannel::Message& m) {
                return ChannelMessage(m.Name, m.WParam, m.LParam, m.SenderPid);
            }));
        // A failed Listen throws, so Guarded logs the step as failed and start-up goes on.
        if (!channel_->Listen())
            throw std::runtime_error("no channel to other clients");
    });
    Guarded("shared memory", [this] {
        sharedBlock_ = std::make_unique<platform::SharedBlock>();
        if (!sharedBlock_->Open())
            throw std::runtime_error("Unable to create Mutex!");
    });

    // Closing quits only in a debug session, and that is never carried over.
    mainMenu_->DebugWindowAction->setVisible(false);
    Settings.Debug = false;

    // A stored position and size replace the built-in geometry when present.
    RestoreGeometry();

    // The tray exists before the subsystems are bound, since BindMessaging hands it callbacks.
    tray_ = new TContactListTray(*this, WindowShown, mainMenu_->Menu, this);
    SetTrayIcon(QStringLiteral("SLEEP"), QStringLiteral("ombrix"));
    // In set-up mode the wizard registers through this window's session,
    // which stays hidden: no tray icon, no login of its own.
    if (!Settings.SetupMode)
        tray_->Icon()->show();

    // The one window-side object is passed for each of the interfaces TSubsystems takes.
    ui_ = std::make_unique<TMainWindowUi>(*this);
    sound_ = new TSoundPlayer(this);
    Guarded("logic", [this] {
        logic_ = std::make_unique<TSubsystems>(*messages_, TSubsystemUis{*ui_, *ui_, *ui_, ui_.get(), ui_.get(), ui_.get(), ui_.get(), ui_.get()});
    });
    // If the subsystems failed to come up, no bindings are made and no login starts; the window
    // still appears.
    if (logic_) {
        // The contact list comes first: later bindings check contactList_ and skip the list's
        // callbacks when this step failed.
        Guarded("contact list", [this] { BuildContactList(); });
        Guarded("messaging", [this] { BindMessaging(); });
        Guarded("plug-ins", [this] { BindPlugins(); });
        Guarded("banners", [this] { BindBanners(); });
        Guarded("history and directory", [this] { BindDirectory(); });
        if (Settings.FAutoLogin && !Settings.SetupMode) {
            // Without the stored password (no keyring) the login window asks for it.
            if (storedPasswordReady_)
                logic_->Session().ConnectWithStoredLogin();
            else
                logic_->Session().Connect();
        }
    }

    // Language is applied after the plug-ins are loaded, so they receive the current language code
    // too.
    ApplyLanguage();
    // The list rebuild is posted and runs from the event loop, not during construction.
    platform::MessageTarget::Post(messages_->Id(), TRebuildListMsg());
    ApplyFonts();
}

void TMainForm::ApplyFonts()
{
    setFont(platform::ToQFont(Settings.DialogFont));
    if (contactList_)
        contactList_->setFont(platform::ToQFont(Settings.ListFont));
    // The bottom buttons' texts and font are final now.
    UpdateMinimumWidth();
}

void TMainForm::BuildContactList()
{
    TRoster& roster = logic_->Roster();
    TRosterEdits& edits = logic_->Edits();
    TOwnPresence& presence = logic_->Presence();
    contactList_ = new TContactList(roster.Rows(), this);
    contactList_->setObjectName("ActiveUsers");
    contactList_->setVisible(false);
    // Inserted at the label's index, so the list sits above the placeholder and gets the stretch
    // factor 1.
    layout_->insertWidget(layout_->indexOf(listLabel_), contactList_, 1);
    contactList_->OnRebuild = [this] { platform::MessageTarget::Post(messages_->Id(), TRebuildListMsg()); };
    contactList_->OnContextMenu = [this](const QPoint& at) { contactMenu_->Popup(*contactList_, at); };

    contactMenu_->Bind(contactMenu_->SubscribeAction,
                       [this, &edits] { TSubscribeForm::OpenOwnRequest(contactList_->CurrentContact(), edits, this); });
    contactMenu_->Bind(contactMenu_->UnsubscribeAction, [this, &edits] { edits.Unsubscribe(contactList_->CurrentContact()); });
    contactMenu_->Bind(contactMenu_->RemoveFromRosterAction,
                       [this, &edits] { edits.RemoveFromRoster(contactList_->CurrentContact()); });
    contactMenu_->Bind(contactMenu_->GroupColorAction, [this, &roster] {
        // The list is repainted and the groups saved only when a colour was actually chosen.
        if (ChooseGroupColor(contactList_->CurrentGroup(), this)) {
            roster.Rows().RepaintAll();
            logic_->Prefs().SaveGroups();
        }
    });
    contactMenu_->Bind(contactMenu_->RemoveUnwantedAction, [&roster] { roster.RemoveUnwantedUsers(); });
    contactMenu_->OnPresence = [this, &presence](PresenceCode code) {
        TNCUserRec* contact = contactList_->CurrentContact();
        TGroupRec* group = contactList_->CurrentGroup();
        // Offline goes out through its own call; every other code is sent with the chosen contact
        // and group.
        if (code == PresOffline)
            presence.ShowOfflineTo(contact, group);
        else
            presence.ShowPresenceTo(contact, group, code);
    };
    contactMenu_->OnSubscriptionRequest = [&edits](TNCUserRec&, const TXMLParser& stanza) {
        TSubscribeForm::OpenSubscriptionRequest(stanza, edits);
    };

    mainMenu_->OnPresence = [&presence](PresenceCode code) { presence.SetGlobalPresence(code); };
    connect(titleBar_, &TTitleBar::iconPressed, this,
            [this, &presence](Qt::MouseButton button, Qt::KeyboardModifiers modifiers, const QPoint& at) {
                PopupIconMenu(*presenceMenu_, presence, IconMenuDetailMode(button, modifiers), at);
            });
    presence.RefreshPresenceDisplay();
}

void TMainForm::BindMessaging()
{
    TMessaging& messaging = logic_->Messaging();
    // The list callbacks are set only when the list was built; the menu and tray ones always are.
    if (contactList_) {
        contactList_->OnReadMessage = [&messaging](TNCUserRec& contact, const TXMLParser& stanza) {
            messaging.ReadMessage(contact.JID, &stanza);
        };
        contactList_->OnNewMessage = [&messaging](TNCUserRec& contact) { TMessageForm::Compose(messaging, contact); };
    }
    contactMenu_->OnReadStanza = [&messaging](TNCUserRec& contact, const TXMLParser& stanza) {
        messaging.ReadMessage(contact.JID, &stanza);
    };
    contactMenu_->Bind(contactMenu_->SendMessageAction, [this, &messaging] {
        if (TNCUserRec* contact = contactList_ ? contactList_->CurrentContact() : nullptr)
            TMessageForm::Compose(messaging, *contact);
    });
    tray_->HasLastMessage = [&messaging] { return messaging.LastMessage() != nullptr; };
    tray_->OpenLastMessage = [&messaging] { messaging.OpenLastMessage(); };
}

void TMainForm::BindPlugins()
{
    TPluginHost& host = logic_->Plugins();
    pluginMenus_ = new TPluginMenus(host, this);
    // Plug-in items get the selected contact, or null when there is no list.
    pluginMenus_->CurrentContact = [this]() -> const TNCUserRec* {
        return contactList_ ? contactList_->CurrentContact() : nullptr;
    };
    pluginMenus_->AttachContactMenu(contactMenu_->Menu, contactMenu_->ContactSeparatorAction);
    pluginMenus_->AttachModulesButton(modulesButton_);
    contactMenu_->Allows = [&host](const std::string& jid, const std::string& feature) {
        return host.ContactFilter().Allows(jid, feature);
    };
    contactMenu_->ModuleIcon = [&host](const std::string& moduleId) { return host.MessageIconFor(moduleId); };
    contactMenu_->OnPrepared = [this](const TContactMenuState& state) {
        // Plug-in items are shown only when the prepared menu allows them and the contact's id
        // still resolves in the model; otherwise they are hidden.
        const TNCUserRec* contact =
            state.PluginItems && logic_ ? logic_->Model().FindUserById(state.ContactUid) : nullptr;
        if (contact)
            pluginMenus_->ShowForContact(contact->JID);
        else
            pluginMenus_->HideContactItems();
    };
    // The share handler exists only when the shared block was created.
    if (sharedBlock_)
        share_ = std::make_unique<TShareMessageHandler>(
            host, logic_->PluginEnvironment(), *sharedBlock_, [this](std::intptr_t lParam) {
                // The request is answered from the event loop; share_ is checked again because
                // FormDestroy may have reset it before the timer fires.
                QTimer::singleShot(0, this, [this, lParam] {
                    if (share_)
                        share_->ShareMessage(2, lParam);
                });
            });
    // Plug-ins load last, after their menus, filters and icon lookups are attached.
    logic_->LoadPlugins(TPluginFolders::Default());
}

void TMainForm::BindBanners()
{
    TSubsystems& logic = *logic_;
    // MakeBanner is static and captures the subsystems, so FormDestroy clears it before they go.
    TMessageForm::MakeBanner = [this, &logic](QWidget* parent) -> QWidget* {
        // The built-in banner leads to the service's web site until a downloaded one says otherwise.
        return new TBannerWidget(logic.Banners(), Settings.PortalUrl, Settings.BannerInterval, OpenWeb, parent);
    };
    mainMenu_->Bind(mainMenu_->WebPortalAction, [this, &logic] { OpenWeb(logic.PortalUrl()); });
    mainMenu_->Bind(mainMenu_->DownloadPluginsAction, [this] { OpenWeb(Settings.ModulesUrl); });
    if (contactList_)
        contactList_->TransferHint = [&logic](const TNCUserRec& contact) {
            return logic.Transfers().TransferHint(contact.JID);
        };
}

void TMainForm::OpenWebPage(const std::string& url)
{
    // Anything IsWebUrl rejects is only logged and never handed to the desktop.
    if (!IsWebUrl(url)) {
        DebugText("Not a web address; not opened.");
        return;
    }
    QDesktopServices::openUrl(QUrl(QString::fromStdString(url)));
}

void TMainForm::BindDirectory()
{
    // An empty address stands for no selected contact; the history and profile actions then do
    // nothing.
    const auto current = [this]() -> std::string {
        const TNCUserRec* contact = contactList_ ? contactList_->CurrentContact() : nullptr;
        return contact ? contact->JID : std::string();
    };
    THistory& history = logic_->History();
    TProfiles& profiles = logic_->Profiles();
    TUserSearch& search = logic_->Search();
    contactMenu_->Bind(contactMenu_->HistoryAction, [current, &history] {
        if (const std::string jid = current(); !jid.empty())
            history.Open(jid);
    });
    contactMenu_->Bind(contactMenu_->EditUserAction, [current, &profiles] {
        if (const std::string jid = current(); !jid.empty())
            profiles.OpenContact(jid);
    });
    mainMenu_->Bind(mainMenu_->AddContactAction, [&search] { search.Open(); });
}

void TMainForm::ApplyLanguage()
{
    mainMenu_->ApplyLanguage();
    Settings.NoGroupText = LangText(181);
    if (logic_)
        logic_->Plugins().ApplyLanguage(Settings.LanguageCode);
}

std::intptr_t TMainForm::ChannelMessage(const std::string& name, std::intptr_t wParam, std::intptr_t lParam,
                                        int senderPid)
{
    if (name == platform::QuitAllMessage) {
        // Only a quit request with wParam 0 quits; any other value is ignored.
        if (wParam == 0)
            OnQuit();
    } else if (name == platform::ModuleActionMessage && moduleAction_) {
        // Collect yields a path or nothing; a path is kept and, when the subsystems exist, run
        // through the plug-ins with message composing as its callback.
        if (auto path = moduleAction_->Collect(wParam, lParam, senderPid)) {
            moduleActionFile_ = *path;
            DebugText("A module action file was received.");
            if (logic_) {
                TMessaging& messaging = logic_->Messaging();
                RunModuleAction(logic_->Plugins(), logic_->PluginEnvironment(), *path,
                                [&messaging](TNCUserRec& contact) { TMessageForm::Compose(messaging, contact); });
            }
        }
    } else if (name == platform::ShareMessageName && share_) {
        // A share request without an answer returns 0, as does every other message.
        return share_->ShareMessage(wParam, lParam).value_or(0);
    }
    return 0;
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
    // destroyed_ makes every call after the first do nothing.
    if (destroyed_)
        return;
    destroyed_ = true;
    // Disconnects; the reader and connect threads end promptly once the socket is closed.
    // Open message windows refer to the messaging logic: they go first.
    for (QWidget* window : QApplication::topLevelWidgets())
        if (auto* message = qobject_cast<TMessageForm*>(window))
            delete message;
    // The libraries' menus and the shared block's handler refer to the host.
    share_.reset();
    // These callbacks capture the plug-in host, which goes with the subsystems just below.
    contactMenu_->OnPrepared = nullptr;
    contactMenu_->Allows = nullptr;
    contactMenu_->ModuleIcon = nullptr;
    delete pluginMenus_;
    pluginMenus_ = nullptr;
    TMessageForm::MakeBanner = nullptr;
    // The subsystems go before the window-side UI object they were given references to.
    logic_.reset();
    ui_.reset();
    // Saving below may wait in a local event loop (keyring): nothing queued
    // for the window may run against the objects already gone.
    messages_.reset();
    // Every owner of a parser is gone now: what is left was never released.
    DoneXmlParsers();
    DoneIDRegList();
    channel_.reset();
    sharedBlock_.reset();
    // why stays empty unless saving gave a reason or threw; only a non-empty reason reaches the
    // user.
    std::string why;
    try {
        if (!platform::SaveRegistrySettings(&why))
            DebugText("The settings were not saved: " + why);
    } catch (const std::exception& e) {
        why = e.what();
        DebugText(std::string("Saving the settings failed: ") + e.what());
    }
    // Changes lost without a word would surprise the user at the next start.
    if (!why.empty() && notifySaveFailure_)
        notifySaveFailure_(QStringLiteral("The settings could not be saved (%1). Changes made in this session "
                                          "will be missing at the next start.")
                               .arg(Qs(why)));
    // Geometry and language are handled after the settings, since saving may need the event loop.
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
    // Needs a visible tray icon on a platform with a tray; in set-up mode the icon stays hidden,
    // so closing quits.
    return tray_ && tray_->Icon()->isVisible() && TContactListTray::Available();
}

void TMainForm::closeEvent(QCloseEvent* event)
{
    // Debug sessions and a quit already under way always close for real.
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
    // Re-docks when the top edge is above the work area or the left edge lies right of it.
    if (y() < area.top() || area.right() < x())
        DockToWorkArea();
}

void TMainForm::DockToWorkArea()
{
    const QRect area = platform::WorkArea(this);
    // Example: without subsystems or list and with a 250-pixel-wide window, the docked width is
    // 220.
    const int listWidth = logic_ && contactList_
                              ? DockWidth(logic_->Roster().Rows(), contactList_->font(), Settings.smallimages,
                                          modulesButton_->width(), menuButton_->width())
                              : width() - 30;
    setGeometry(DockedGeometry(geometry(), area, listWidth));
}

TSession* TMainForm::Session() const
{
    return logic_ ? &logic_->Session() : nullptr;
}

TRosterModel* TMainForm::Model() const
{
    return logic_ ? &logic_->Model() : nullptr;
}

void TMainForm::OnConnect()
{
    if (logic_)
        logic_->Session().Connect();
}

void TMainForm::OnDisconnect()
{
    if (logic_)
        logic_->Session().Disconnect();
}

void TMainForm::OnQuit()
{
    OnDisconnect();
    // Set before quitting so the close that follows is not turned into hiding to the tray.
    terminating_ = true;
    QCoreApplication::quit();
}

void TMainForm::Setupombrixclient1Click()
{
    const PresenceCode show = logic_ ? logic_->Session().CurrentShow() : PresOffline;
    // Unknown presence counts as not connected, like offline.
    const bool connected = show != PresOffline && show != PresUnknown;
    // The libraries' pages live as long as the window that shows them.
    std::unique_ptr<TPluginSetupPages> pluginPages;
    if (logic_)
        pluginPages = std::make_unique<TPluginSetupPages>(logic_->Plugins());
    // pluginPages is declared before form, so the form is destroyed first and never outlives its
    // pages.
    TSetupForm form(connected, this, pluginPages ? SetupPageProviders{pluginPages.get()} : NoSetupPageProviders());
    form.SetPreferencesRead(logic_ && logic_->Prefs().SettingsRead());
    if (logic_)
        form.SetOwnProfileOpener([this] { logic_->Profiles().OpenOwnProfile(); });
    // The image size and language are remembered to tell after the dialog whether they changed.
    const bool smallImages = Settings.smallimages;
    const std::string language = Settings.LanguageCode;
    if (form.exec() != QDialog::Accepted)
        return;
    if (logic_ && form.SavesPreferences())
        logic_->Prefs().SaveSettings();
    // The language is reloaded only when its code changed, compared without regard to case.
    if (!EqualsNoCase(Settings.LanguageCode, language)) {
        LoadLanguage();
        ApplyLanguage();
    }
    ApplyFonts();
    if (contactList_ && Settings.smallimages != smallImages) {
        QFont font = contactList_->font();
        // Example: small images on gives 8 - 1 = 7 points, off gives 8.
        font.setPointSize(8 - (Settings.smallimages ? 1 : 0));
        contactList_->setFont(font);
    }
    platform::MessageTarget::Post(messages_->Id(), TRebuildListMsg());
    form.ApplyPages();
}

void TMainForm::Help1Click()
{
    // The manual shipped with the client, else the one on the service's site.
    platform::OpenHelp(QUrl(QString::fromLatin1(DefaultPortalUrl) + QStringLiteral("manual2/")));
}

void TMainForm::AboutOmbrixclient1Click()
{
    // Without subsystems the window shows a default-constructed security record.
    TAboutForm::Open(logic_ ? logic_->Session().Security() : TConnectionSecurity{}, this);
}

void TMainForm::OnShowStatusWindow()
{
    // Nothing opens when no status window instance exists.
    if (TInfoForm* status = TInfoForm::Instance()) {
        status->show();
        status->raise();
    }
}

} // namespace ombrix
