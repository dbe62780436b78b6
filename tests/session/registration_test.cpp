// Registration before login against the reference service: the form, the
// answer, the login on the same stream, refusals and giving up.

#include "session/Session.h"
#include "session/SessionUi.h"

#include "core/LangText.h"
#include "core/Settings.h"
#include "platform/MessageTarget.h"
#include "support/RefServer.h"

#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <regex>
#include <string>
#include <vector>

namespace ombrix {
namespace {

using test::RefServer;

// A scripted registration window. Each call to AskRegistration uses the next answer, and once they
// run out the default result is returned. Every reason, error, message and setup event is
// recorded, and a form is copied only when one is passed.
struct RegUi : ISessionUi {
    // One answer per showing of the registration window; none left: closed.
    std::vector<TRegResult> answers;
    std::vector<std::string> reasons, errors, messages;
    std::vector<TRegLayout> forms;
    int shown = 0, closed = 0;

    TLoginAnswer AskLogin(const std::string&, const std::string&) override { return {}; }
    void ShowConnectionError(const std::string& text) override { errors.push_back("conn: " + text); }
    bool AskTrustCertificate(const TCertInfo&, const std::string&) override { return false; }
    void ShowErrorWindow(const std::string& text) override { errors.push_back(text); }
    TRegResult AskRegistration(const TRegLayout* form, const std::string& reason) override
    {
        if (form)
            forms.push_back(*form);
        reasons.push_back(reason);
        // shown counts every showing, and its old value selects the answer, so the first showing
        // uses answers[0].
        const std::size_t i = static_cast<std::size_t>(shown++);
        return i < answers.size() ? answers[i] : TRegResult{};
    }
    void CloseRegistration() override { ++closed; }
    void ShowMessage(const std::string& text) override { messages.push_back(text); }
    void SetupEvent(TSetupEvent event) override { events.push_back(event); }
    std::vector<TSetupEvent> events;
};

// A filled-in form: the username, password1, country with index 0, and sex with its first entry
// chosen, which has value 1.
TRegResult Answer(const std::string& user, const std::string& password)
{
    TRegResult r;
    r.Ok = true;
    r.Entries = {{"username", TRegControl::Edit, user, -1, -1},
                 {"password1", TRegControl::Password, password, -1, -1},
                 {"country", TRegControl::Country, {}, 0, -1},
                 {"sex", TRegControl::Option, {}, 1, 1}};
    return r;
}

// One server serves the whole suite, so accounts registered by one test stay for the later ones,
// and each test registers a name of its own. Each test gets a new message target and a new session
// built on it and on this fixture's window.
class RegistrationTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { server = new RefServer("user alice wonderland\n"); }
    static void TearDownTestSuite()
    {
        delete server;
        server = nullptr;
    }
    void SetUp() override
    {
        ASSERT_TRUE(server->started()) << server->error();
        InitDefaults();
        Settings.ServerName = "localhost";
        Settings.ServerPort = server->port();
        Settings.UseSLL = false;
        Settings.DefaultResource = "home";
        target = std::make_unique<platform::MessageTarget>();
        session = std::make_unique<TSession>(*target, ui);
    }
    void TearDown() override
    {
        // Settings are shared by all tests, and one test turns SetupMode on, so it is reset for
        // the tests that follow.
        Settings.SetupMode = false;
        // The session is destroyed before the target it was built with. processEvents then runs
        // whatever is still queued after both are gone.
        session.reset();
        target.reset();
        QCoreApplication::processEvents();
    }
    bool WaitFor(const std::function<bool()>& done) { return QTest::qWaitFor(done, 30000); }
    bool HasAccount(const std::string& name)
    {
        for (const std::string& a : server->accounts())
            if (a == name)
                return true;
        return false;
    }

    static RefServer* server;
    RegUi ui;
    std::unique_ptr<platform::MessageTarget> target;
    std::unique_ptr<TSession> session;
};

RefServer* RegistrationTest::server = nullptr;

// The password contains &, < and ". It must be escaped exactly once both in the registration query
// and in the login that follows on the same stream. That login uses resource ombrix1, not the
// configured home. The stored settings keep the password as typed.
TEST_F(RegistrationTest, SubmissionIsEscapedOnceAndTheLoginUsesResourceOmbrix1)
{
    ui.answers = {Answer("carla", "p&ss<\"")};
    session->Register();
    ASSERT_TRUE(WaitFor([&] { return session->ContactListShown() && session->ContactListEnabled(); }));
    ASSERT_TRUE(HasAccount("carla"));
    const std::vector<std::string> query = server->registered("carla");
    ASSERT_EQ(query.size(), 1u);
    EXPECT_NE(query[0].find("<username>carla</username><password1>p&amp;ss&lt;&quot;</password1>"
                            "<country>0</country><sex>1</sex>"),
              std::string::npos)
        << query[0];
    const auto sent = server->sent("carla");
    bool regok = false, login = false;
    for (const std::string& u : sent) {
        // Request ids are 32 uppercase hexadecimal digits.
        regok = regok || std::regex_match(u, std::regex("<iq type=\"set\" id=\"[0-9A-F]{32}\"><query xmlns=\"jabber:iq:register\">"
                                                         "<username>carla</username>.*</query></iq>"));
        login = login || std::regex_match(u, std::regex(".*<username>carla</username><password>p&amp;ss&lt;&quot;</password>"
                                                        "<resource>ombrix1</resource>.*"));
    }
    EXPECT_TRUE(regok);
    EXPECT_TRUE(login);
    EXPECT_EQ(session->OwnJid(), "carla@localhost/ombrix1");
    EXPECT_EQ(Settings.DefaultUser, "carla");
    EXPECT_EQ(Settings.AccountPassword, "p&ss<\"");
    EXPECT_EQ(ui.closed, 1); // freed once the login succeeded
    EXPECT_TRUE(ui.errors.empty());
}

// The name alice exists already. The same window is shown again with a reason, and the second,
// default answer closes it.
TEST_F(RegistrationTest, ExistingNameShowsTheSameWindowWithTheReason)
{
    ui.answers = {Answer("alice", "x"), TRegResult{}};
    session->Register();
    ASSERT_TRUE(WaitFor([&] { return ui.closed == 1; }));
    ASSERT_EQ(ui.shown, 2);
    EXPECT_EQ(ui.forms.size(), 1u); // built once, shown again with the entries
    // The first showing has no reason, and the second carries the server's refusal.
    EXPECT_EQ(ui.reasons[0], "");
    EXPECT_FALSE(ui.reasons[1].empty());
    EXPECT_TRUE(ui.errors.empty()); // the reason is in the window, not an error box
    ASSERT_TRUE(WaitFor([&] { return !session->ReaderRunning(); })); // closing disconnects
    EXPECT_FALSE(session->RegistrationOpen());
}

// An accepted answer without entries is not sent. The user gets the text with number 30 and the
// window is closed.
TEST_F(RegistrationTest, AnswerWithoutAnyFieldIsNotSent)
{
    TRegResult empty;
    empty.Ok = true;
    ui.answers = {empty};
    session->Register();
    ASSERT_TRUE(WaitFor([&] { return ui.closed == 1; }));
    EXPECT_EQ(ui.messages, std::vector<std::string>{LangText(30)});
    ASSERT_TRUE(WaitFor([&] { return !session->ReaderRunning(); }));
}

// With registration switched off at the server, no form is shown and exactly one error is
// reported.
TEST_F(RegistrationTest, RegistrationClosedAtTheServerShowsItsError)
{
    ASSERT_TRUE(server->serviceFault("register", "off"));
    session->Register();
    const bool ended = WaitFor([&] { return ui.closed == 1; });
    // The fault is switched back on before the assertion, so a failure here does not leave it on
    // for the later tests that share the server.
    server->serviceFault("register", "on");
    ASSERT_TRUE(ended);
    EXPECT_EQ(ui.shown, 0);
    EXPECT_EQ(ui.errors.size(), 1u);
}

// In setup mode the session reports each outcome as an event instead of logging in: Registered
// after success, RegistrationFailed when the window is closed, and ConnectFailed when no
// connection can be made.
TEST_F(RegistrationTest, InTheWizardTheSessionReportsInsteadOfLoggingIn)
{
    Settings.SetupMode = true;
    // Registered: the wizard goes on, no login follows and the window is freed.
    ui.answers = {Answer("dora", "d1")};
    session->Register();
    ASSERT_TRUE(WaitFor([&] { return !ui.events.empty(); }));
    EXPECT_EQ(ui.events, std::vector<TSetupEvent>{TSetupEvent::Registered});
    EXPECT_EQ(ui.closed, 1);
    EXPECT_EQ(server->registered("dora").size(), 1u);
    EXPECT_EQ(server->logins("dora"), 0);
    EXPECT_FALSE(session->ContactListShown());
    session->Disconnect();
    ASSERT_TRUE(WaitFor([&] { return !session->ReaderRunning(); }));

    // Closed: back to the choice.
    ui.events.clear();
    // With no answers left and the counter back at zero, the first showing returns the default
    // result, so the window counts as closed.
    ui.answers.clear();
    ui.shown = 0;
    session->Register();
    ASSERT_TRUE(WaitFor([&] { return !ui.events.empty(); }));
    EXPECT_EQ(ui.events, std::vector<TSetupEvent>{TSetupEvent::RegistrationFailed});
    ASSERT_TRUE(WaitFor([&] { return !session->ReaderRunning(); }));

    // No server: back to the connection settings.
    ui.events.clear();
    ASSERT_TRUE(server->refuseConnections(true));
    session->Register();
    const bool failed = WaitFor([&] { return !ui.events.empty(); });
    // Refusing is turned off again before the assertion, for the same reason as in the test above.
    server->refuseConnections(false);
    ASSERT_TRUE(failed);
    EXPECT_EQ(ui.events, std::vector<TSetupEvent>{TSetupEvent::ConnectFailed});
    EXPECT_EQ(ui.errors.size(), 1u);
}

} // namespace
} // namespace ombrix
