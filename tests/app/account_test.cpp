// Account set-up windows offscreen: the first-run wizard's steps, the
// registration window built from a form, the about window, and which start
// runs the wizard.

#include "app/CommandLine.h"
#include "app/InstallForm.h"
#include "app/MainForm.h"
#include "app/Subsystems.h"
#include "core/LangText.h"
#include "core/Settings.h"
#include "directory/Profiles.h"
#include "prefs/forms/SetupForm.h"
#include "session/Session.h"
#include "session/forms/AboutForm.h"
#include "session/forms/RegForm.h"
#include "support/ScopedEnv.h"
#include "support/Screenshot.h"
#include "xml/XMLParser.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace ombrix {
namespace {

// Modal message boxes are answered as they come: what they said is kept.
struct MessageBoxCloser {
    QStringList texts;
    QTimer timer;
    // Polls every 20 ms; the timer keeps firing inside a modal box's own event loop, so each box
    // is accepted and the test goes on.
    MessageBoxCloser()
    {
        QObject::connect(&timer, &QTimer::timeout, &timer, [this] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                texts << box->text();
                box->accept();
            }
        });
        timer.start(20);
    }
};

// Only a lone /setup argument starts the setup wizard, and an extra argument falls back to the
// main window; the wizard runs before the main window only for a plain start without stored
// settings.
TEST(StartUp, WizardRunsForSetupAloneOrWithoutStoredSettings)
{
    struct Case {
        std::vector<std::string> args;
        bool stored;
        StartKind kind;
        bool wizardFirst;
    };
    const Case cases[] = {
        {{"/setup"}, true, StartKind::SetupWizard, false},
        {{"/setup", "x"}, true, StartKind::MainWindow, false},
        {{}, true, StartKind::MainWindow, false},
        {{}, false, StartKind::MainWindow, true},
        {{"/setup"}, false, StartKind::SetupWizard, false},
    };
    for (const Case& c : cases) {
        const StartDecision d = DecideStart(c.args);
        EXPECT_EQ(d.Kind, c.kind);
        EXPECT_EQ(RunsWizardFirst(d, c.stored), c.wizardFirst);
    }
}

class WizardTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(home.isValid());
        env.emplace("OMBRIX_HOME", home.path().toStdString());
        // Save also writes the autostart entry: never the user's own.
        xdg.emplace("XDG_CONFIG_HOME", (home.path() + "/config").toStdString());
        // Settings is global, so each test starts from the defaults.
        InitDefaults();
    }
    void TearDown() override { Settings.SetupMode = false; }

    // Builds and starts a wizard whose setup pages are a callback that records each page and
    // points at a closed loopback port, and whose existing-account prompt counts its calls and
    // returns existingAnswer.
    std::unique_ptr<TInstallForm> Started()
    {
        TWizardWindows windows;
        windows.RunSetup = [this](TSetupPages p) {
            setups.push_back(p);
            // What the user enters on the connection page: a server that is not there.
            Settings.ServerName = "127.0.0.1";
            Settings.ServerPort = closedPort;
            Settings.UseSLL = false;
        };
        // The comma operator counts the call and then yields the current answer.
        windows.AskExistingAccount = [this] { return ++loginsAsked, existingAnswer; };
        auto wizard = std::make_unique<TInstallForm>(windows);
        // The spy exists before Start, so a finish during start would also be counted.
        finished = std::make_unique<QSignalSpy>(wizard.get(), &TInstallForm::finished);
        wizard->Start();
        wizard->show();
        return wizard;
    }

    QTemporaryDir home;
    std::optional<test::ScopedEnv> env, xdg;
    std::vector<TSetupPages> setups;
    int loginsAsked = 0;
    bool existingAnswer = true;
    int closedPort = 1; // nothing listens on port 1 of the loopback
    std::unique_ptr<QSignalSpy> finished;
};

// Starting runs the connection page, then shows page 1 with new user preselected; the main window
// and its tray icon are created but stay hidden.
TEST_F(WizardTest, StartsWithTheConnectionThenTheChoiceWithAHiddenMainWindow)
{
    auto wizard = Started();
    EXPECT_EQ(setups, std::vector<TSetupPages>{TSetupPages::Connection});
    EXPECT_EQ(wizard->Step, 1);
    EXPECT_EQ(wizard->Page(), 1);
    EXPECT_TRUE(Settings.SetupMode);
    ASSERT_NE(wizard->MainForm(), nullptr);
    EXPECT_NE(wizard->MainForm()->Session(), nullptr); // it registers through this session
    EXPECT_FALSE(wizard->MainForm()->isVisible());
    EXPECT_FALSE(wizard->MainForm()->TrayIcon()->isVisible());
    EXPECT_TRUE(wizard->NewUserButton()->isChecked());
    EXPECT_EQ(wizard->windowTitle(), QString::fromStdString(LangText(97)));
    test::Screenshot(*wizard, "wizard-choice");
}

TEST_F(WizardTest, StepsAsTheUserAndTheSessionDriveThem)
{
    struct Case {
        const char* what;
        std::function<void(TInstallForm&)> act;
        int step;
        int page;
        std::vector<TSetupPages> setups; // after the first connection page
        bool finished;
    };
    // A refused login for an existing user leaves step and page at 1 and runs no setup page.
    const Case cases[] = {
        {"existing user: local settings, then the end",
         [](TInstallForm& w) { w.ExistingUserButton()->setChecked(true); w.NextButton()->click(); }, 5, 3,
         {TSetupPages::LocalSettings}, true},
        {"existing user who cancels the login stays at the choice",
         [this](TInstallForm& w) { existingAnswer = false; w.ExistingUserButton()->setChecked(true); w.NextButton()->click(); },
         1, 1, {}, false},
        {"registered: the welcome page, then local settings",
         [](TInstallForm& w) {
             w.SetupEvent(TSetupEvent::Registered);
             EXPECT_EQ(w.Page(), 2);
             EXPECT_TRUE(w.isVisible());
             w.NextButton()->click();
         },
         5, 3, {TSetupPages::LocalSettings}, true},
        {"registration cancelled or refused: back to the choice",
         [](TInstallForm& w) { w.hide(); w.SetupEvent(TSetupEvent::RegistrationFailed); EXPECT_TRUE(w.isVisible()); }, 1, 1,
         {}, false},
        {"cancel ends it", [](TInstallForm& w) { w.CancelButton()->click(); }, 1, 1, {}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        setups.clear();
        existingAnswer = true;
        auto wizard = Started();
        // Cleared after Started so only pages run by the case's action are compared.
        setups.clear();
        c.act(*wizard);
        EXPECT_EQ(wizard->Step, c.step);
        EXPECT_EQ(wizard->Page(), c.page);
        EXPECT_EQ(setups, c.setups);
        EXPECT_EQ(finished->count(), c.finished ? 1 : 0);
        // Finishing ends setup mode and drops the main form.
        if (c.finished) {
            EXPECT_FALSE(Settings.SetupMode);
            EXPECT_EQ(wizard->MainForm(), nullptr);
        }
    }
}

TEST_F(WizardTest, ANewUserWhoseServerCannotBeReachedGetsTheConnectionPageAgain)
{
    auto wizard = Started();
    // Accepts the connection-failure message box; declared after the wizard, it is destroyed
    // first.
    MessageBoxCloser boxes;
    setups.clear();
    // For a new user the wizard connects to fetch the registration form and hides itself
    // meanwhile.
    wizard->NextButton()->click(); // new user: connect for the form
    EXPECT_FALSE(wizard->isVisible());
    // The connection page runs again once the connection fails.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !setups.empty(); }, 30000));
    EXPECT_EQ(setups, std::vector<TSetupPages>{TSetupPages::Connection});
    EXPECT_EQ(boxes.texts.size(), 1);
    EXPECT_EQ(wizard->Step, 1);
    EXPECT_EQ(wizard->Page(), 1);
    EXPECT_TRUE(wizard->isVisible());
}

TEST_F(WizardTest, SetupFromTheMainMenuOfflineShowsTheConnectionAndSavesLocally)
{
    TMainForm form;
    bool sawForm = false;
    QTimer user;
    // Fires inside the setup form's modal loop; sawForm limits the checks to the first tick that
    // finds the form.
    QObject::connect(&user, &QTimer::timeout, &user, [&] {
        auto* setup = qobject_cast<TSetupForm*>(QApplication::activeModalWidget());
        if (!setup || sawForm)
            return;
        sawForm = true;
        // Opened offline from the main menu, only the connection page shows and saving stays
        // local.
        EXPECT_TRUE(setup->PageShown(TSetupForm::ConnectionPage));
        EXPECT_FALSE(setup->PageShown(TSetupForm::MySettingsPage));
        EXPECT_FALSE(setup->SavesPreferences());
        // The own profile opens from here, in its own window (its page waits
        // for the server's copy; the button itself is live).
        EXPECT_TRUE(setup->OwnProfileButton->isEnabledTo(setup->PageWidget(TSetupForm::MySettingsPage)));
        emit setup->OwnProfileButton->clicked();
        TProfiles& profiles = form.Logic()->Profiles();
        EXPECT_NE(profiles.Window(), nullptr);
        EXPECT_TRUE(profiles.OwnProfile());
        // The profile window is deleted while form, whose logic it reports to, still exists;
        // Profiles then no longer holds it.
        delete dynamic_cast<QWidget*>(profiles.Window()); // while the logic it tells is there
        EXPECT_EQ(profiles.Window(), nullptr);
        // Persist is replaced by a stub that reports success.
        setup->Persist = [] { return true; };
        setup->CheckSub->setChecked(false);
        setup->EditSvrName->setText("other.example.org");
        setup->SaveButton->click();
    });
    user.start(20);
    // Returns only after the modal setup form closes, so the saved values can be checked straight
    // after.
    form.Setupombrixclient1Click();
    EXPECT_TRUE(sawForm);
    EXPECT_EQ(Settings.ServerName, "other.example.org");
    EXPECT_FALSE(Settings.subyes);
}

TEST(RegFormWindow, BuildsTheFormAndReturnsWhatWasEntered)
{
    TXMLParser form;
    // A registration result with four fields; the option field's choices follow it as o elements.
    form.NextParse("<iq type=\"result\" id=\"1\"><query xmlns=\"jabber:iq:register\">"
                   "<username type=\"text\" show=\"User &lt;b&gt;name&lt;/b&gt;\" order=\"1\" length=\"20\" required=\"1\"/>"
                   "<password1 type=\"password\" show=\"Password\" order=\"2\" length=\"20\" required=\"1\"/>"
                   "<country type=\"country\" show=\"Country\" order=\"3\"/>"
                   "<sex type=\"option\" show=\"Sex\" order=\"4\" length=\"15\"/><o value=\"0\">not telling</o><o value=\"2\">male</o>"
                   "</query></iq>");
    TRegForm window;
    window.BuildFields(BuildFields(form));
    // The reason text holds markup, to check that the label does not render it.
    window.SetReason("User exists <b>really</b>");
    ASSERT_EQ(window.FieldControls().size(), 4u);
    auto* country = qobject_cast<QComboBox*>(window.FieldControls()[2].second);
    ASSERT_NE(country, nullptr);
    // The list is checked by count and exact positions because an index is what the server
    // receives.
    EXPECT_EQ(country->count(), 267);
    EXPECT_EQ(country->itemText(0), "staty...");
    EXPECT_EQ(country->itemText(1), "Afghanistan");
    EXPECT_EQ(country->itemText(266), "Zimbabwe");
    EXPECT_EQ(country->findText("Korea"), 131);
    EXPECT_EQ(country->itemText(132), "Korea"); // twice: the server stores the index
    EXPECT_EQ(window.ReasonLabel()->textFormat(), Qt::PlainText);
    // The label shows the server's markup as text.
    bool literal = false;
    // The username label shows its entity-decoded markup as literal text.
    for (QLabel* l : window.Fields()->findChildren<QLabel*>())
        literal = literal || l->text() == "User <b>name</b>";
    EXPECT_TRUE(literal);

    qobject_cast<QLineEdit*>(window.FieldControls()[0].second)->setText("neo");
    country->setCurrentIndex(0);
    // Item 1 of the option field yields its value 2, not its position.
    qobject_cast<QComboBox*>(window.FieldControls()[3].second)->setCurrentIndex(1);
    window.resize(360, 420);
    test::Screenshot(window, "registration-window");
    const std::vector<TRegEntry> entries = window.Entries();
    EXPECT_EQ(entries[0].Text, "neo");
    EXPECT_EQ(entries[1].Control, TRegControl::Password);
    // Country index 0 is reported as selected 0.
    EXPECT_EQ(entries[2].Selected, 0);
    EXPECT_EQ(entries[3].Value, 2);
    EXPECT_EQ(qobject_cast<QLineEdit*>(window.FieldControls()[1].second)->echoMode(), QLineEdit::Password);
}

TEST(AboutWindow, ValidOnlyForAVerifiedChainAndFieldsShownAsText)
{
    TConnectionSecurity tls;
    tls.Connected = tls.Tls = tls.Verified = true;
    tls.Cert.Subject = {{"C", "CZ"}, {"O", "<b>Org</b>"}, {"CN", "chat.example.org"}, {"Email", "admin@example.org"}};
    tls.Cert.Issuer = {{"CN", "bad host/<x>"}, {"Email", "not an address"}};
    tls.Cert.Sha256 = std::string(64, 'a');
    tls.Cert.Md5 = "md5";
    // Same certificate, but not verified, as with a pinned fingerprint.
    TConnectionSecurity pinned = tls;
    pinned.Verified = false;
    TConnectionSecurity plain;
    plain.Connected = true;
    const TConnectionSecurity offline;

    struct Case {
        const char* what;
        const TConnectionSecurity& security;
        bool valid;
        bool filled;
    };
    for (const Case& c : {Case{"verified", tls, true, true}, Case{"pinned", pinned, false, true},
                          Case{"plain", plain, false, false}, Case{"offline", offline, false, false}}) {
        SCOPED_TRACE(c.what);
        TAboutForm about(c.security);
        EXPECT_EQ(about.CertificateValid(), c.valid);
        // The validity text is one of two language strings, chosen by validity.
        EXPECT_EQ(about.Value("valid")->text(), QString::fromStdString(LangText(c.valid ? 228 : 229)));
        EXPECT_EQ(about.Pages()->currentIndex(), 0);
        EXPECT_EQ(about.Pages()->tabPosition(), QTabWidget::South);
        for (QLabel* image : about.findChildren<QLabel*>("CertImage"))
            EXPECT_EQ(image->property("cert").toString(), c.valid ? "CERT_OK" : "CERT_BAD");
        // Without TLS every certificate field stays empty.
        if (!c.filled) {
            for (const char* key : {"sc", "so", "surl", "fp", "im"})
                EXPECT_TRUE(about.Value(key)->text().isEmpty()) << key;
            continue;
        }
        // The country value ends with a comma.
        EXPECT_EQ(about.Value("sc")->text(), "CZ,");
        EXPECT_EQ(about.Value("so")->textFormat(), Qt::PlainText);
        EXPECT_EQ(about.Value("so")->text(), "<b>Org</b>");
        EXPECT_EQ(about.Value("fp")->text(), QString(64, 'a')); // SHA-256, not MD5
        // A well-formed host and address become links, which needs rich text.
        EXPECT_EQ(about.Value("surl")->textFormat(), Qt::RichText);
        EXPECT_TRUE(about.Value("surl")->text().contains("href=\"http://chat.example.org\""));
        EXPECT_TRUE(about.Value("sm")->text().contains("href=\"mailto:admin@example.org\""));
        // Not well-formed: plain text, no link.
        EXPECT_EQ(about.Value("iurl")->textFormat(), Qt::PlainText);
        EXPECT_EQ(about.Value("iurl")->text(), "bad host/<x>");
        EXPECT_EQ(about.Value("im")->textFormat(), Qt::PlainText);
    }
    TAboutForm offlineWindow(offline);
    offlineWindow.resize(420, 380);
    test::Screenshot(offlineWindow, "about-offline");
}

} // namespace
} // namespace ombrix
