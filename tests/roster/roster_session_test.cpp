// The roster on a real session against the reference service: login fills
// the roster and announces the presence, pushes bring names, an automatic
// reconnect restores the presence, requests are answered.

#include "RosterFixture.h"

#include "app/Subsystems.h"
#include "session/Session.h"
#include "session/SessionUi.h"
#include "support/QuietMessagingUi.h"
#include "support/QuietSessionUi.h"
#include "support/RefServer.h"

#include <QTest>

#include <regex>

namespace ombrix::test {
namespace {

// Runs the client's own TSubsystems wiring, with quiet or scripted windows, against a RefServer
// loaded with kAccounts, and checks the units the server saw from alice along with the resulting
// model and rows. In kAccounts a user line opens an account and its item lines list that account's
// roster as jid, name, subscription and groups. Each test logs in through LogIn, which waits for a
// presence unit to reach the server; WaitFor and WaitSent spin the event loop for up to thirty
// seconds. The tests cover the roster filled at login with a name batch for unnamed items, the
// presence restored after a dropped connection, and a subscription request answered with the
// requester added.
const char* const kAccounts = "user alice wonderland\n"
                              "item bob | Bob | both | Friends\n"
                              "item carol |  | both | Friends, Work\n"
                              "user bob builder\n"
                              "item alice | Alice | both | Friends\n"
                              "user carol c1\n"
                              "user erin e1\n";

class RosterSessionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server.started()) << server.error();
        InitDefaults();
        Settings.ServerName = "localhost";
        Settings.ServerPort = server.port();
        Settings.UseSLL = false;
        Settings.DefaultResource = "home";
        Settings.DefaultUser = "alice";
        Settings.AccountPassword = "wonderland";
        // The client's own wiring, with scripted windows.
        logic = std::make_unique<TSubsystems>(target, TSubsystemUis{sessionUi, ui, messagingUi});
        session = &logic->Session();
        presence = &logic->Presence();
        roster = &logic->Roster();
        ui.model = &logic->Model();
        // A delay of 50 keeps the reconnect in the drop test short.
        session->SetReconnectDelay([] { return 50; });
    }
    void TearDown() override
    {
        // Frees the client first, then lets the event loop handle what is still queued before the
        // fixture's other members go.
        logic.reset();
        QCoreApplication::processEvents();
    }
    TRosterModel& Model() { return logic->Model(); }
    // QTest::qWaitFor spins events until done holds or 30000 ms pass, and returns false on
    // timeout.
    bool WaitFor(const std::function<bool()>& done) { return QTest::qWaitFor(done, 30000); }
    // Runs the client while waiting for a unit alice sent that contains text.
    bool WaitSent(const std::string& text)
    {
        return WaitFor([&] {
            for (const std::string& unit : server.sent("alice"))
                if (unit.find(text) != std::string::npos)
                    return true;
            return false;
        });
    }
    void LogIn()
    {
        // Clearing first means the wait sees only this login's presence.
        server.clear("alice");
        session->ConnectWithStoredLogin();
        ASSERT_TRUE(WaitSent("<presence"));
    }

    RefServer server{kAccounts};
    platform::MessageTarget target;
    QuietSessionUi sessionUi;
    ScriptedRosterUi ui;
    QuietMessagingUi messagingUi;
    std::unique_ptr<TSubsystems> logic;
    TSession* session = nullptr;
    TOwnPresence* presence = nullptr;
    TRoster* roster = nullptr;
};

TEST_F(RosterSessionTest, LoginFillsTheRosterAsksNamesAndFollowsPresence)
{
    LogIn();
    const auto sent = server.sent("alice");
    // The id is 32 hex digits; carol has no name in kAccounts, so the batch names her after the
    // part of her jid before @.
    const std::regex batch("<iq type=\"set\" id=\"[0-9A-F]{32}\"><query xmlns=\"jabber:iq:roster\">"
                           "<item jid=\"carol@localhost\" subscription=\"both\" name=\"carol\"/></query></iq>");
    EXPECT_NE(std::find_if(sent.begin(), sent.end(), [&](const std::string& u) { return std::regex_match(u, batch); }),
              sent.end());
    // The plain presence is the last unit of the login.
    EXPECT_EQ(sent.back(), "<presence/>");
    ASSERT_NE(Model().FindUser("bob@localhost"), nullptr);
    EXPECT_EQ(Model().FindUser("bob@localhost")->Group->Name, "Friends");

    // The service pushes the name back; carol stays in her first group.
    ASSERT_TRUE(WaitFor([this] { return Model().FindUser("carol@localhost") && Model().FindUser("carol@localhost")->Name == "carol"; }));
    EXPECT_EQ(Model().FindUser("carol@localhost")->Group->Name, "Friends");

    // Waiting for Bob's row to start with 0 means he has moved into the online section.
    ASSERT_TRUE(server.inject("alice", "<presence from='bob@localhost/pc'><show>away</show><status>tea</status></presence>"));
    ASSERT_TRUE(WaitFor([this] {
        const TRosterRows& rows = roster->Rows();
        for (int i = 0; i < rows.Count(); ++i)
            if (rows.Text(i) == "00195Bob")
                return true;
        return false;
    }));
    EXPECT_EQ(Model().FindUser("bob@localhost")->Status, "tea");
}

TEST_F(RosterSessionTest, AutomaticReconnectRestoresTheAwayPresence)
{
    LogIn();
    presence->SetGlobalPresence(PresAway);
    ASSERT_TRUE(WaitSent("<presence><show>away</show><status>away</status></presence>"));
    TNCUserRec* bob = Model().FindUser("bob@localhost");
    ASSERT_NE(bob, nullptr);
    // The uid lets the test show after the reconnect that Bob's record is the same one.
    const std::uint64_t uid = bob->Uid;

    server.clear("alice");
    // The server drops the link; the client reconnects by itself after the delay set in SetUp.
    ASSERT_TRUE(server.fault("alice", "drop"));
    // One write holding both presences; the service records them as two units.
    const std::string announce = "<presence/><presence><show>away</show><status>away</status></presence>";
    // chunks records raw writes, while sent splits them into units, so this wait finds both
    // presences in one write.
    ASSERT_TRUE(WaitFor([&] {
        for (const std::string& chunk : server.chunks("alice"))
            if (chunk.find(announce) != std::string::npos)
                return true;
        return false;
    }));
    const auto sent = server.sent("alice");
    ASSERT_GE(sent.size(), 2u);
    EXPECT_EQ(sent[sent.size() - 2], "<presence/>");
    EXPECT_EQ(sent.back(), "<presence><show>away</show><status>away</status></presence>");
    // Two logins: the first one and the automatic reconnect.
    EXPECT_EQ(server.logins("alice"), 2);
    ASSERT_TRUE(WaitFor([this] { return session->CurrentShow() == PresAway; }));
    // The restore uses up the saved presence, which falls back to online.
    EXPECT_EQ(session->SavedShow(), PresOnline);
    EXPECT_EQ(ui.icon, "AWAY");
    EXPECT_EQ(Model().FindUserById(uid), Model().FindUser("bob@localhost")); // kept across the reconnect

    // A manual disconnect drops everything; no row names a freed contact.
    session->Disconnect();
    ASSERT_TRUE(WaitFor([this] { return Model().UserList.Count() == 0; }));
    // Three rows: the section headers alone.
    EXPECT_EQ(roster->Rows().Count(), 3);
    EXPECT_EQ(session->SavedShow(), PresOnline);
}

TEST_F(RosterSessionTest, SubscriptionRequestIsAnsweredAndTheRequesterAdded)
{
    LogIn();
    ASSERT_TRUE(server.inject("alice", "<presence from='erin@localhost' type='subscribe'/>"));
    // The requester gets subscribed and then subscribe; the contact arrives with the server's
    // push, named after the part of the jid before @.
    ASSERT_TRUE(WaitSent("<presence to=\"erin@localhost\" type=\"subscribe\"/>"));
    const auto sent = server.sent("alice");
    EXPECT_NE(std::find(sent.begin(), sent.end(), "<presence to=\"erin@localhost\" type=\"subscribed\"/>"), sent.end());
    ASSERT_TRUE(WaitFor([this] { return Model().FindUser("erin@localhost") != nullptr; }));
    EXPECT_EQ(Model().FindUser("erin@localhost")->Name, "erin");
}

} // namespace
} // namespace ombrix::test
