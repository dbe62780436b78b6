// Account set-up end to end against the reference service: the wizard
// registers through the real registration window, the account then logs in;
// preferences saved by one client reach the next; the groups go out before
// the stream's end; the about window over TLS.

#include "app/InstallForm.h"
#include "app/MainForm.h"
#include "core/LangText.h"
#include "core/Settings.h"
#include "interop/ClientStack.h"
#include "prefs/Prefs.h"
#include "session/forms/AboutForm.h"
#include "session/forms/RegForm.h"
#include "support/RefServer.h"
#include "support/ScopedEnv.h"
#include "support/Screenshot.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

namespace ombrix {
namespace {

using test::RefServer;

// One RefServer serves the whole suite with two configured accounts; each test gets a fresh
// temporary home named through OMBRIX_HOME and an account aimed at the server's plain and TLS
// ports.
class AccountE2eTest : public ::testing::Test {
protected:
    // Created once per suite, so whatever one test registers or stores on the server is still
    // there for later tests.
    static void SetUpTestSuite() { server = new RefServer("user alice wonderland\nuser bob builder\n"); }
    static void TearDownTestSuite()
    {
        delete server;
        server = nullptr;
    }
    void SetUp() override
    {
        // If the server failed to start, every test fails here with its error text.
        ASSERT_TRUE(server->started()) << server->error();
        ASSERT_TRUE(home.isValid());
        // The variable is set only after the temporary directory is checked as valid.
        env.emplace("OMBRIX_HOME", home.path().toStdString());
        account.port = server->port();
        account.tlsPort = server->tlsPort();
    }
    // SetupMode is global Settings state that the wizard turns on; resetting it keeps it from
    // reaching the next test.
    void TearDown() override { Settings.SetupMode = false; }

    static RefServer* server;
    QTemporaryDir home;
    std::optional<test::ScopedEnv> env;
    test::Account account;
};

RefServer* AccountE2eTest::server = nullptr;

TEST_F(AccountE2eTest, WizardRegistersAfterARefusedNameAndTheAccountLogsIn)
{
    test::UseAccount(account);
    TWizardWindows windows;
    std::vector<TSetupPages> setups;
    // Stands in for the setup pages: the connection page points at the test server without TLS,
    // and any other page turns on auto-login.
    windows.RunSetup = [&](TSetupPages p) {
        setups.push_back(p);
        if (p == TSetupPages::Connection) {
            Settings.ServerName = "localhost";
            Settings.ServerPort = server->port();
            Settings.UseSLL = false;
        } else {
            Settings.FAutoLogin = true; // "connect at start"
        }
    };
    auto wizard = std::make_unique<TInstallForm>(windows);
    QSignalSpy finished(wizard.get(), &TInstallForm::finished);
    wizard->Start();
    wizard->show();

    // The user at the registration window: a taken name first, then a free one.
    QStringList reasons;
    int shown = 0;
    QTimer user;
    // Polls every 20 ms for the registration window as the active modal widget; each visit records
    // the reason label's text, empty while the label is hidden, and enters the taken name first
    // and a free one second.
    QObject::connect(&user, &QTimer::timeout, &user, [&] {
        auto* form = qobject_cast<TRegForm*>(QApplication::activeModalWidget());
        if (!form || !form->isVisible())
            return;
        reasons << (form->ReasonLabel()->isHidden() ? QString() : form->ReasonLabel()->text());
        auto* name = form->findChild<QLineEdit*>("username");
        auto* password = form->findChild<QLineEdit*>("password1");
        ASSERT_TRUE(name && password);
        name->setText(++shown == 1 ? "alice" : "walter");
        // The password holds "&" and "<", which have to survive escaping on the way to the server.
        password->setText("w&lt<1");
        if (shown == 1)
            test::Screenshot(*form, "wizard-registration");
        form->ContinueButton()->click();
    });
    user.start(20);
    wizard->NextButton()->click(); // new user
    // Page 2 with the wizard visible again means registration succeeded.
    ASSERT_TRUE(QTest::qWaitFor([&] { return wizard->Page() == 2 && wizard->isVisible(); }, 30000));
    user.stop();
    // Two visits: no reason on the first, the refusal of the taken name on the second.
    ASSERT_EQ(reasons.size(), 2);
    EXPECT_TRUE(reasons[0].isEmpty());
    EXPECT_FALSE(reasons[1].isEmpty()); // the service's conflict text, in the same window
    test::Screenshot(*wizard, "wizard-welcome");
    wizard->NextButton()->click();
    ASSERT_EQ(finished.count(), 1);
    // The connection page ran at start and local settings after the welcome page, nothing else.
    EXPECT_EQ(setups, (std::vector<TSetupPages>{TSetupPages::Connection, TSetupPages::LocalSettings}));
    const auto accounts = server->accounts();
    EXPECT_NE(std::find(accounts.begin(), accounts.end(), "walter"), accounts.end());
    EXPECT_EQ(Settings.DefaultUser, "walter");
    EXPECT_TRUE(Settings.FAutoLogin);
    // The wizard is destroyed before the client starts, so the login relies only on what Settings
    // kept.
    wizard.reset();

    // A normal start with what the wizard kept.
    test::ClientStack client;
    client.Connect();
    ASSERT_TRUE(test::WaitFor([&] { return client.LoggedIn(); }, 30000));
    EXPECT_EQ(client.session->OwnJid(), "walter@localhost/" + Settings.DefaultResource);
}

TEST_F(AccountE2eTest, SavedPreferencesReachTheNextClientAndGroupsGoOutBeforeTheEnd)
{
    account.user = "bob";
    account.password = "builder";
    test::UseAccount(account);
    {
        test::ClientStack first;
        // Clears the server's record for this account before the first client connects.
        server->clear("bob");
        first.Connect();
        ASSERT_TRUE(test::WaitFor([&] { return first.LoggedIn() && first.logic->Prefs().GroupsRead(); }, 30000));
        Settings.subyes = false;
        Settings.LanguageCode = "eng";
        Settings.ListFont.Name = "Mono & Co";
        first.logic->Prefs().SaveSettings();
        first.Disconnect();
        ASSERT_TRUE(test::WaitFor([&] { return first.Ended(); }, 30000));
        const auto sent = server->sent("bob");
        // The stanza sent just before the stream's end must be the groups set, proving the groups
        // go out before the stream closes.
        const auto end = std::find(sent.begin(), sent.end(), "</stream:stream>");
        ASSERT_NE(end, sent.end());
        ASSERT_NE(end, sent.begin());
        EXPECT_NE((end - 1)->find("<ombrix xmlns=\"client:groups\">"), std::string::npos) << *(end - 1);
        EXPECT_NE((end - 1)->find("type=\"set\""), std::string::npos);
    }
    // Reloading the account restores the default subyes, so the second client's read of the saved
    // preferences is what turns it off.
    test::UseAccount(account);
    ASSERT_TRUE(Settings.subyes);
    test::ClientStack second;
    second.Connect();
    ASSERT_TRUE(test::WaitFor([&] { return second.logic->Prefs().SettingsRead(); }, 30000));
    EXPECT_FALSE(Settings.subyes);
    EXPECT_EQ(Settings.ListFont.Name, "Mono & Co");
}

TEST_F(AccountE2eTest, AboutIsValidOnlyForAVerifiedTlsConnection)
{
    account.user = "alice";
    account.password = "wonderland";
    account.tls = true;
    struct Case {
        const char* what;
        bool caFile;
        bool valid;
    };
    // With the server's certificate as CA file the chain verifies; with only a pinned SHA-256 the
    // connection is accepted but not verified, and the about window must report it invalid.
    for (const Case c : {Case{"the service's certificate as CA file", true, true}, Case{"a pinned fingerprint", false, false}}) {
        SCOPED_TRACE(c.what);
        account.caFile = c.caFile ? server->certPath() : std::string();
        test::UseAccount(account);
        if (!c.caFile)
            Settings.TrustedFingerprints = {server->sha256()};
        test::ClientStack client;
        client.Connect();
        ASSERT_TRUE(test::WaitFor([&] { return client.LoggedIn(); }, 30000));
        const TConnectionSecurity security = client.session->Security();
        EXPECT_TRUE(security.Tls);
        TAboutForm about(security);
        EXPECT_EQ(about.CertificateValid(), c.valid);
        // The fingerprint field shows SHA-256 in both cases.
        EXPECT_EQ(about.Value("fp")->text().toStdString(), security.Cert.Sha256);
        if (c.valid) {
            about.resize(420, 380);
            test::Screenshot(about, "about-tls");
        }
        client.Disconnect();
        // Each case waits for its session to end before the next one connects.
        ASSERT_TRUE(test::WaitFor([&] { return client.Ended(); }, 30000));
    }
}

} // namespace
} // namespace ombrix
