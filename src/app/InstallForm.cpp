/*
 * Runs the first-run wizard as a state machine on Step: the connection setup window, a choice
 * between a new and an existing account, registration or login, the local settings window, then
 * close. Start enters set-up mode and creates the hidden main window, whose session registers and
 * reports back through SetupEvent, which moves Step and the shown page. The modal windows may
 * outlive the wizard, so each step checks a QPointer to itself before touching members.
 * FormDestroy, reached from closing or destruction, runs once, drops the main window, leaves
 * set-up mode and emits finished.
 */
#include "app/InstallForm.h"

#include "app/MainForm.h"
#include "core/LangText.h"
#include "core/Settings.h"
#include "platform/QtText.h"
#include "platform/gui/Fonts.h"
#include "prefs/forms/SetupForm.h"
#include "session/Session.h"
#include "session/forms/LoginForm.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace ombrix {

namespace {

// Page indexes follow the order of addWidget calls: 0 is the first text page, 1 the account
// choice, 2 and 3 the two later text pages.
QLabel* TextPage(const QString& text, QStackedWidget* pages)
{
    auto* label = new QLabel(text, pages);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignCenter);
    pages->addWidget(label);
    return label;
}

// The windows below belong to the wizard, which may go (a termination
// signal closes it) while they are open: they live on the heap and are
// checked after their event loop.
void RunSetupWindow(TSetupPages which, QWidget* parent)
{
    QPointer<TSetupForm> form = new TSetupForm(false, parent);
    form->ShowOnly(which == TSetupPages::Connection ? TSetupForm::ConnectionPage : TSetupForm::LocalPage);
    form->UseWizardButtons(LangQs(83), LangQs(26));
    form->exec(); // Save writes the settings itself
    // Deleting through a QPointer that went null deletes nothing, so a form already destroyed
    // along with the wizard is not freed twice.
    delete form.data();
}

bool AskExistingAccountWindow(QWidget* parent)
{
    QPointer<TLoginForm> login = new TLoginForm(parent);
    login->SetValues(Settings.DefaultUser, Settings.DefaultResource);
    login->RegisterButton()->hide();
    // The pointer is tested after exec returns and before any read, so a login window destroyed
    // during its event loop counts as cancelled and nothing is stored.
    const bool ok = login->exec() == TLoginForm::ResultOK && login;
    if (ok) {
        Settings.DefaultUser = login->UserName();
        Settings.AccountPassword = login->Password();
        Settings.DefaultResource = login->Resource();
    }
    delete login.data();
    return ok;
}

} // namespace

TInstallForm::TInstallForm(TWizardWindows windows, QWidget* parent)
    : QWidget(parent), windows_(std::move(windows)), pages_(new QStackedWidget(this)),
      newUser_(new QRadioButton(this)), existingUser_(new QRadioButton(this)), next_(new QPushButton(this)),
      cancel_(new QPushButton(this))
{
    // Windows supplied by the caller are kept; any left empty fall back to the real modal dialogs.
    if (!windows_.RunSetup)
        windows_.RunSetup = [this](TSetupPages which) { RunSetupWindow(which, this); };
    if (!windows_.AskExistingAccount)
        windows_.AskExistingAccount = [this] { return AskExistingAccountWindow(this); };

    setObjectName(QStringLiteral("InstallForm"));
    setFont(platform::ToQFont(Settings.DialogFont));
    resize(420, 260);

    TextPage(LangQs(98), pages_);
    auto* choice = new QWidget(pages_);
    auto* choiceLayout = new QVBoxLayout(choice);
    auto* choiceLabel = new QLabel(LangQs(99), choice);
    choiceLayout->addWidget(choiceLabel);
    // The radio buttons were created on the wizard itself and move onto the choice page here.
    newUser_->setParent(choice);
    existingUser_->setParent(choice);
    newUser_->setObjectName(QStringLiteral("NewUserButton"));
    existingUser_->setObjectName(QStringLiteral("ExistingUserButton"));
    newUser_->setChecked(true);
    choiceLayout->addWidget(newUser_);
    choiceLayout->addWidget(existingUser_);
    choiceLayout->addStretch(1);
    pages_->addWidget(choice);
    TextPage(LangQs(96), pages_);
    TextPage(LangQs(95), pages_);

    next_->setObjectName(QStringLiteral("NextButton"));
    cancel_->setObjectName(QStringLiteral("CancelButton"));
    next_->setDefault(true);
    connect(next_, &QPushButton::clicked, this, &TInstallForm::NextClick);
    connect(cancel_, &QPushButton::clicked, this, &TInstallForm::CancelClick);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(next_);
    buttons->addWidget(cancel_);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(pages_, 1);
    layout->addLayout(buttons);

    setWindowTitle(LangQs(97));
    newUser_->setText(LangQs(100));
    existingUser_->setText(LangQs(101));
    next_->setText(LangQs(83));
    cancel_->setText(LangQs(26));
}

TInstallForm::~TInstallForm()
{
    FormDestroy();
}

void TInstallForm::Start()
{
    // Set-up mode must be on before the main window exists: its FormCreate then keeps the tray
    // icon hidden and skips the automatic login.
    Settings.SetupMode = true;
    mainForm_ = std::make_unique<TMainForm>();
    mainForm_->OnSetupEvent = [this](TSetupEvent event) { SetupEvent(event); };
    Step = 0;
    ShowPage(0);
    // With creating_ set, step 0 leaves the wizard hidden after the connection window; a later
    // ConnectFailed clears it so the rerun shows the wizard.
    creating_ = true;
    NextClick();
}

int TInstallForm::Page() const
{
    return pages_->currentIndex();
}

void TInstallForm::ShowPage(int page)
{
    pages_->setCurrentIndex(page);
}

void TInstallForm::NextClick()
{
    switch (Step) {
    case 0: {
        hide();
        const QPointer<TInstallForm> self(this);
        windows_.RunSetup(TSetupPages::Connection);
        // The wizard may have been destroyed while the modal setup window ran; then none of its
        // members may be touched.
        if (!self)
            return;
        Step = 1;
        ShowPage(1);
        if (!creating_)
            show();
        creating_ = false;
        return;
    }
    case 1:
        // A new account: the wizard hides and waits for the session's Registered or
        // RegistrationFailed event, which shows page 2 or page 1 again.
        if (newUser_->isChecked()) {
            hide();
            if (TSession* session = mainForm_ ? mainForm_->Session() : nullptr)
                session->Register();
            return;
        }
        // An existing account: its name and password are kept, so that
        // "connect at start" has something to log in with.
        if (const QPointer<TInstallForm> self(this); !windows_.AskExistingAccount() || !self)
            return;
        [[fallthrough]];
    case 2:
        // Reached after a registration (page 2) or a successful existing login; page 3 is set
        // before the local settings window opens.
        ShowPage(3);
        Step = 3;
        [[fallthrough]];
    case 3: {
        hide();
        const QPointer<TInstallForm> self(this);
        windows_.RunSetup(TSetupPages::LocalSettings);
        if (!self)
            return;
        Step = 5;
    }
        [[fallthrough]];
    // Step 4 is never set; 5 and any other value close the wizard.
    case 5:
    default:
        close();
        return;
    }
}

void TInstallForm::CancelClick()
{
    close();
}

void TInstallForm::SetupEvent(TSetupEvent event)
{
    switch (event) {
    case TSetupEvent::ConnectFailed:
        // A failed connection goes back to the connection settings, and this time the wizard is
        // shown again afterwards.
        Step = 0;
        ShowPage(0);
        creating_ = false;
        NextClick();
        break;
    case TSetupEvent::Registered:
        ShowPage(2);
        Step = 2;
        show();
        break;
    case TSetupEvent::RegistrationFailed:
        ShowPage(1);
        Step = 1;
        show();
        break;
    case TSetupEvent::ShowWizard: show(); break;
    }
}

void TInstallForm::closeEvent(QCloseEvent* event)
{
    QWidget::closeEvent(event);
    FormDestroy();
}

void TInstallForm::FormDestroy()
{
    // Both closing and destruction arrive here; done_ turns the second call into a no-op, so
    // finished is emitted only once.
    if (done_)
        return;
    done_ = true;
    hide();
    // Destroying the main window disconnects and saves the settings.
    mainForm_.reset();
    Settings.SetupMode = false;
    emit finished();
}

} // namespace ombrix
