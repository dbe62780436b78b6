/*
 * Turns the logic's requests into widgets on the main form. Questions and errors are modal,
 * plain-text boxes parented to the form, while library messages and transfer notices open without
 * blocking. Most methods reach the logic through form_.Logic() and do nothing, or return null,
 * while it is absent (set-up mode, a failed start, or shutdown). The adapter keeps some window
 * state of its own: one reusable registration form, one notice box per transfer text number, and a
 * desktop notifier that is made at the first notification.
 */
#include "app/MainWindowUi.h"

#include "app/MainForm.h"
#include "app/Subsystems.h"
#include "directory/forms/SearchForm.h"
#include "directory/forms/UserInfo.h"
#include "history/forms/HistoryForm.h"
#include "messaging/Messaging.h"
#include "messaging/forms/MessageForm.h"
#include "messaging/forms/SoundPlayer.h"
#include "core/Settings.h"
#include "platform/MessageTarget.h"
#include "platform/DataFolders.h"
#include "platform/QtText.h"
#include "platform/gui/Fonts.h"
#include "roster/RosterMessages.h"
#include "platform/gui/Desktop.h"
#include "platform/gui/DesktopNotifier.h"
#include "platform/gui/Icons.h"
#include "platform/gui/RosterImages.h"
#include "plugins/PluginHost.h"
#include "plugins/forms/PluginMenus.h"
#include "roster/OwnPresence.h"
#include "roster/Roster.h"
#include "roster/RosterModel.h"
#include "roster/forms/ContactList.h"
#include "roster/forms/PresEditForm.h"
#include "roster/forms/SubscribeForm.h"
#include "roster/forms/TitleBar.h"
#include "session/forms/CertTrustForm.h"
#include "session/forms/ErrorForm.h"
#include "session/forms/InfoForm.h"
#include "session/forms/LoginForm.h"
#include "session/forms/RegForm.h"

#include <QFileInfo>
#include <QGuiApplication>
#include <QLabel>
#include <QMessageBox>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QToolButton>
#include <QUrl>

namespace ombrix {

// The form is held by reference and every method goes through it, so the form must outlive this
// adapter.
TMainWindowUi::TMainWindowUi(TMainForm& form) : form_(form) {}

TMainWindowUi::~TMainWindowUi() = default;

// ---- the session --------------------------------------------------------------

TLoginAnswer TMainWindowUi::AskLogin(const std::string& user, const std::string& resource)
{
    // The dialog's three choices map one to one onto the session's answer, so Cancelled becomes
    // Cancel.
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

void TMainWindowUi::ShowConnectionError(const std::string& text)
{
    // Plain text, so the message is shown exactly as given and is never read as rich-text markup.
    QMessageBox box(QMessageBox::Warning, QStringLiteral("ombrix"), Qs(text), QMessageBox::Ok, &form_);
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

bool TMainWindowUi::AskTrustCertificate(const TCertInfo& cert, const std::string& text)
{
    return TCertTrustForm::Ask(cert, text, &form_);
}

void TMainWindowUi::ShowErrorWindow(const std::string& text)
{
    TErrorForm::ShowError(Qs(text), &form_);
}

// ---- the preferences ------------------------------------------------------------

void TMainWindowUi::LanguageChanged()
{
    form_.ApplyLanguage();
}

void TMainWindowUi::ApplyFonts()
{
    form_.ApplyFonts();
}

void TMainWindowUi::SetListFontSize(int points)
{
    // Only the point size changes; the family and style of the list's current font stay. In set-up
    // mode there is no list, and nothing happens.
    if (TContactList* list = form_.ContactList()) {
        QFont font = list->font();
        font.setPointSize(points);
        list->setFont(font);
    }
}

void TMainWindowUi::RebuildList()
{
    // The rebuild is posted rather than run now. It happens later through the form's message
    // target, after the current call has returned.
    platform::MessageTarget::Post(form_.Messages().Id(), TRebuildListMsg());
}

TRegResult TMainWindowUi::AskRegistration(const TRegLayout* form, const std::string& reason)
{
    // The form is made once and reused. With delete-on-close turned off, closing the dialog keeps
    // it for the next ask, and only CloseRegistration disposes of it.
    if (!regForm_) {
        regForm_ = new TRegForm(&form_);
        regForm_->setAttribute(Qt::WA_DeleteOnClose, false);
    }
    // A null layout leaves the fields built by an earlier call in place.
    if (form)
        regForm_->BuildFields(*form);
    regForm_->SetReason(reason);
    TRegResult result;
    // The form may be deleted while exec's event loop runs, because CloseRegistration schedules
    // its deletion. The entries are read only if the guarded pointer still holds the form and the
    // dialog was accepted.
    QPointer<TRegForm> window = regForm_;
    result.Ok = window->exec() == QDialog::Accepted;
    if (window && result.Ok)
        result.Entries = window->Entries();
    return result;
}

void TMainWindowUi::CloseRegistration()
{
    if (regForm_) {
        regForm_->hide();
        // The deletion is deferred because the form may still be inside its own exec when this is
        // called.
        regForm_->deleteLater();
    }
    // Cleared even when it was already null, so the next AskRegistration builds a fresh form.
    regForm_ = nullptr;
}

void TMainWindowUi::ShowMessage(const std::string& text)
{
    QMessageBox box(QMessageBox::Information, QStringLiteral("ombrix"), Qs(text), QMessageBox::Ok, &form_);
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

void TMainWindowUi::SetupEvent(TSetupEvent event)
{
    // The event reaches a wizard only while one has set the callback; otherwise it is dropped.
    if (form_.OnSetupEvent)
        form_.OnSetupEvent(event);
}

void TMainWindowUi::SetCaption(const std::string& text)
{
    form_.TitleBar()->SetCaption(Qs(text));
}

void TMainWindowUi::SetApplicationTitle(const std::string& text)
{
    form_.setWindowTitle(Qs(text));
}

void TMainWindowUi::SetTrayIcon(const std::string& iconName, const std::string& hint)
{
    form_.SetTrayIcon(Qs(iconName), Qs(hint));
}

void TMainWindowUi::SetTrayAnimation(bool on)
{
    form_.SetTrayAnimation(on);
}

void TMainWindowUi::SetContactList(bool shown, bool enabled)
{
    // In set-up mode there is no list, so only the label's visibility changes.
    if (TContactList* list = form_.ContactList()) {
        list->setVisible(shown);
        list->setEnabled(enabled);
    }
    // The label shows exactly when the list is hidden.
    form_.ListLabel()->setVisible(!shown);
}

void TMainWindowUi::ClearContactList()
{
    TSubsystems* logic = form_.Logic();
    if (!logic)
        return;
    // The rows are cleared at once, before the deferred refresh below.
    logic->Roster().Rows().Clear();
    // The session sets the new presence right after this; show it once it has.
    QTimer::singleShot(0, &form_, [f = &form_] {
        if (TSubsystems* l = f->Logic())
            l->Presence().RefreshPresenceDisplay();
    });
}

void TMainWindowUi::SetListLabel(const std::string& text)
{
    form_.ListLabel()->setText(Qs(text));
}

void TMainWindowUi::AddStatusLine(const std::string& text)
{
    // The line is added only while the status window exists.
    if (TInfoForm* status = TInfoForm::Instance())
        status->AddStatusLine(Qs(text));
}

// ---- the inbox ------------------------------------------------------------------

void TMainWindowUi::SetCurrentContact(const std::string& jid)
{
    TSubsystems* logic = form_.Logic();
    // A jid missing from the model passes null on to the list.
    if (TContactList* list = form_.ContactList(); list && logic)
        list->SetCurrentContact(logic->Model().FindUser(jid));
}

void TMainWindowUi::PlaySound(const std::string& file)
{
    form_.Sound()->Play(file);
}

bool TMainWindowUi::MainWindowInBackground() const
{
    // "In the background" means the form is hidden (for example in the tray) or another
    // application is active.
    return !form_.isVisible() || QGuiApplication::applicationState() != Qt::ApplicationActive;
}

// The desktop's notification service, else the tray's balloon.
void TMainWindowUi::Notify(const TNotice& notice)
{
    if (!notifier_) {
        notifier_ = std::make_unique<platform::DesktopNotifier>();
        // The app icon is the packaged picture as a file URL if that file exists, else the bare
        // name "ombrix".
        const QString picture = platform::DataPath(QStringLiteral("pictures/ombrix.svg"));
        notifier_->SetAppIcon(QFileInfo::exists(picture) ? QUrl::fromLocalFile(picture).toString()
                                                         : QStringLiteral("ombrix"));
        // Returning false tells the notifier that no balloon was shown: there is no tray, the tray
        // is hidden, or the platform shows no tray messages. A balloon stays for 5000 ms.
        notifier_->SetBalloon([this](const QString& title, const QString& text) {
            QSystemTrayIcon* tray = form_.TrayIcon();
            if (!tray || !tray->isVisible() || !QSystemTrayIcon::supportsMessages())
                return false;
            tray->showMessage(title, text, platform::IconByName(QStringLiteral("MESSAGE")), 5000);
            return true;
        });
        // The click is connected only when the notifier is made, and only to the tray present at
        // that moment.
        if (QSystemTrayIcon* tray = form_.TrayIcon())
            QObject::connect(tray, &QSystemTrayIcon::messageClicked, notifier_.get(),
                             &platform::DesktopNotifier::BalloonClicked);
    }
    // The jid is copied into the click handler; the stanza is captured as a pointer, not as a copy
    // of the parser.
    notifier_->Notify(Qs(notice.Title), Qs(notice.Text),
                      [this, jid = notice.Jid, stanza = notice.Stanza] { OpenNotified(jid, stanza); });
}

void TMainWindowUi::OpenNotified(const std::string& jid, const TXMLParser* stanza)
{
    // The window comes forward first, so the message opens over a visible contact list.
    BringMainWindowForward();
    // The logic is gone while the client shuts down.
    if (TSubsystems* logic = form_.Logic())
        logic->Messaging().ReadMessage(jid, stanza);
}

// ---- the roster -----------------------------------------------------------------

bool TMainWindowUi::AskYesNo(const std::string& text)
{
    QMessageBox box(QMessageBox::Question, QStringLiteral("ombrix"), Qs(text), QMessageBox::Yes | QMessageBox::No,
                    &form_);
    box.setTextFormat(Qt::PlainText);
    // Any answer other than Yes, such as closing the box, counts as No.
    return box.exec() == QMessageBox::Yes;
}

std::optional<std::string> TMainWindowUi::AskStatus(const std::string& initial)
{
    return TPresEditForm::Execute(initial, &form_);
}

void TMainWindowUi::StopTrayAnimation()
{
    form_.SetTrayAnimation(false);
}

void TMainWindowUi::ShowStanza(const std::string& jid, const TXMLParser& stanza)
{
    TSubsystems* logic = form_.Logic();
    if (!logic)
        return;
    // A jid that is not in the model shows nothing.
    if (TNCUserRec* contact = logic->Model().FindUser(jid))
        logic->Messaging().ShowStanza(*contact, &stanza, true);
}

void TMainWindowUi::SetPresenceIcon(const std::string& iconName, const std::string& hint)
{
    form_.TitleBar()->IconButton->setIcon(platform::IconByName(Qs(iconName)));
    form_.TitleBar()->IconButton->setToolTip(Qs(hint));
}

// ---- messaging ------------------------------------------------------------------

IReadWindow* TMainWindowUi::NewReadWindow()
{
    TSubsystems* logic = form_.Logic();
    // Returns null while the logic is absent.
    return logic ? new TMessageForm(logic->Messaging()) : nullptr;
}

void TMainWindowUi::ShowSubscription(const std::string&, const TXMLParser& stanza)
{
    if (TSubsystems* logic = form_.Logic())
        TSubscribeForm::OpenSubscriptionRequest(stanza, logic->Edits());
}

std::string TMainWindowUi::TrayHint() const
{
    // Returns an empty hint when there is no tray.
    return form_.TrayIcon() ? StdString(form_.TrayIcon()->toolTip()) : std::string();
}

std::string TMainWindowUi::TrayIconName() const
{
    return StdString(form_.TrayIconName());
}

std::string TMainWindowUi::Caption() const
{
    return StdString(form_.TitleBar()->Caption());
}

void TMainWindowUi::BringMainWindowForward()
{
    // The form is shown and marked as shown before a library gets its chance to bring it to the
    // front.
    form_.show();
    form_.WindowShown = true;
    // A library may bring the window forward itself.
    if (form_.Logic() && form_.Logic()->Plugins().BringToFront())
        return;
    platform::ForceForeground(&form_);
}

// ---- plug-ins ------------------------------------------------------------------

void TMainWindowUi::ShowPluginMessage(const std::string& text)
{
    // Not modal: it may come from inside a library's call.
    auto* box = new QMessageBox(QMessageBox::Information, QStringLiteral("ombrix"), Qs(text), QMessageBox::Ok, &form_);
    // The box deletes itself when closed, and open() returns at once instead of running a loop.
    box->setTextFormat(Qt::PlainText);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}

int TMainWindowUi::AddPluginImage(const std::string& pngPath)
{
    return platform::AddPluginImage(Qs(pngPath));
}

void TMainWindowUi::ModuleMenuItemAdded(std::size_t index)
{
    if (TPluginMenus* menus = form_.PluginMenus())
        menus->ModuleItemAdded(index);
    // The button is enabled even while the menus are still null.
    form_.ModulesButton()->setEnabled(true);
}

void TMainWindowUi::PluginMenusChanged()
{
    // A change rebuilds the contact items and refreshes the module items together.
    if (TPluginMenus* menus = form_.PluginMenus()) {
        menus->RebuildContactItems();
        menus->RefreshModuleItems();
    }
}

// ---- transfers ------------------------------------------------------------------

void TMainWindowUi::ShowTransferNotice(int textNumber, const std::string& text)
{
    // Never modal: a failing transfer must not stop the window's messages.
    QPointer<QMessageBox>& box = notices_[textNumber];
    if (!box) {
        box = new QMessageBox(QMessageBox::Warning, QStringLiteral("ombrix"), QString(), QMessageBox::Ok, &form_);
        box->setObjectName(QStringLiteral("transferNotice%1").arg(textNumber));
        box->setTextFormat(Qt::PlainText);
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->setWindowModality(Qt::NonModal);
    }
    box->setText(Qs(text));
    box->show();
    box->raise();
}

QMessageBox* TMainWindowUi::TransferNotice(int textNumber) const
{
    const auto it = notices_.find(textNumber);
    // Returns null both for a number never shown and for a box already closed.
    return it == notices_.end() ? nullptr : it->second.data();
}

// ---- history and directory ----------------------------------------------------

void TMainWindowUi::OpenHistory(const std::string& jid)
{
    if (TSubsystems* logic = form_.Logic())
        logic->History().Open(jid);
}

IHistoryWindow* TMainWindowUi::NewHistoryWindow(const std::string& caption)
{
    TSubsystems* logic = form_.Logic();
    if (!logic)
        return nullptr;
    // The icon lookup keeps a reference to the plug-in host, so the host must outlive the window.
    auto* window = new THistoryForm(logic->History(), caption);
    TPluginHost& host = logic->Plugins();
    window->ModuleIcon = [&host](const std::string& moduleId) { return host.MessageIconFor(moduleId); };
    // The same banner as the message windows'.
    if (TMessageForm::MakeBanner)
        window->SetBanner(TMessageForm::MakeBanner(window->BannerPanel));
    return window;
}

void TMainWindowUi::ShowHistoryMessage(const std::string& text)
{
    // History messages reuse the directory's information box.
    ShowDirectoryMessage(text);
}

bool TMainWindowUi::AskHistoryQuestion(const std::string& text)
{
    QMessageBox box(QMessageBox::Question, QStringLiteral("ombrix"), Qs(text), QMessageBox::Yes | QMessageBox::No,
                    &form_);
    box.setTextFormat(Qt::PlainText);
    // No is the default button, so pressing Enter declines.
    box.setDefaultButton(QMessageBox::No);
    return box.exec() == QMessageBox::Yes;
}

IUserInfoWindow* TMainWindowUi::NewUserInfoWindow()
{
    TSubsystems* logic = form_.Logic();
    return logic ? new TUserInfo(logic->Profiles()) : nullptr;
}

ISearchWindow* TMainWindowUi::NewSearchWindow()
{
    TSubsystems* logic = form_.Logic();
    return logic ? new TSearchForm(logic->Search()) : nullptr;
}

void TMainWindowUi::ShowDirectoryMessage(const std::string& text)
{
    QMessageBox box(QMessageBox::Information, QStringLiteral("ombrix"), Qs(text), QMessageBox::Ok, &form_);
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

void TMainWindowUi::RepaintContactList()
{
    // Does nothing while the logic is absent.
    if (TSubsystems* logic = form_.Logic())
        logic->Roster().Rows().RepaintAll();
}

} // namespace ombrix
