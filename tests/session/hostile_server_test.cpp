// The client's own wiring against a hostile server: after each burst of
// hostile input the session either still answers an echo request or has
// ended with a status text and logged in again, and the unread queue holds
// no more than the messages it was sent.

#include "app/Subsystems.h"
#include "roster/Roster.h"
#include "roster/RosterModel.h"
#include "session/Session.h"
#include "support/QuietMessagingUi.h"
#include "support/QuietRosterUi.h"
#include "support/QuietSessionUi.h"
#include "support/RefServer.h"

#include "core/Settings.h"
#include "platform/MessageTarget.h"
#include "xml/XMLParser.h"

#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace ombrix::test {
namespace {

// Counts error windows; the test requires that no burst opens one.
struct CountingSessionUi : QuietSessionUi {
    int errorWindows = 0;
    void ShowErrorWindow(const std::string&) override { ++errorWindows; }
};

class HostileServerTest : public ::testing::Test {
protected:
    static constexpr int kMaxUnit = 256 * 1024;

    void SetUp() override
    {
        // Stops at once with the server's own error text when the reference server failed to
        // start.
        ASSERT_TRUE(server.started()) << server.error();
        InitDefaults();
        Settings.ServerName = "localhost";
        Settings.ServerPort = server.port();
        Settings.UseSLL = false;
        Settings.DefaultResource = "home";
        Settings.DefaultUser = "alice";
        Settings.AccountPassword = "wonderland";
        // The unit limit equals kMaxUnit, so a unit of exactly that size must pass, while one a
        // byte longer ends the session (the two bigunit cases).
        Settings.MaxStanzaBytes = kMaxUnit;
        Settings.visibleononline = false;
        Settings.visibleonchat = false;
        Settings.frontonnew = false;
        Settings.playmessagesound = false;
        logic = std::make_unique<TSubsystems>(target, TSubsystemUis{sessionUi, rosterUi, messagingUi});
        // Every reconnect attempt waits a fixed 50, which keeps the reconnecting cases short.
        logic->Session().SetReconnectDelay([] { return 50; });
    }
    void TearDown() override
    {
        logic.reset();
        // Lets events posted by the torn-down subsystems run before the next test starts.
        QCoreApplication::processEvents();
    }

    bool WaitFor(const std::function<bool()>& done) { return QTest::qWaitFor(done, 60000); }
    bool LoggedIn() { return logic->Session().ContactListShown() && logic->Session().ContactListEnabled(); }
    // Runs the client until it has answered an echo request.
    bool Answers()
    {
        // echo returns an empty id when the request could not be sent, and the reply must match
        // the expected result stanza byte for byte.
        const std::string id = server.echo("alice");
        const std::string answer = "<iq type=\"result\" id=\"" + id + "\"/>";
        return !id.empty() && WaitFor([&] {
            for (const std::string& unit : server.sent("alice"))
                if (unit == answer)
                    return true;
            return false;
        });
    }
    // What the unread queues hold, in received bytes.
    std::size_t UnreadBytes()
    {
        std::size_t n = 0;
        // Sums the raw buffer sizes of all queued units across every user.
        for (const auto& u : logic->Model().UserList)
            for (const ParserPtr& p : u->Messages)
                n += p->Buffer().size();
        return n;
    }

    // The script defines alice with her password, bob as a "both" roster item of hers in group
    // Friends, and bob as a user.
    RefServer server{"user alice wonderland\nitem bob | Bob | both | Friends\nuser bob builder\n"};
    platform::MessageTarget target;
    CountingSessionUi sessionUi;
    QuietRosterUi rosterUi;
    QuietMessagingUi messagingUi;
    std::unique_ptr<TSubsystems> logic;
};

TEST_F(HostileServerTest, EveryBurstLeavesAWorkingOrAReconnectedSessionAndNoGrowth)
{
    struct Case {
        std::string kind;
        long long count;
        std::string arg;
        bool reconnects;  // else the session goes on
        bool kept;        // messages that the unread queue keeps
    };
    // The bigunit cases sit on both sides of the unit limit; only the oversized unit, random bytes
    // and bare text end the session.
    const std::vector<Case> cases = {
        {"messages", 2000, "", false, true},
        {"presence", 2000, "", false, false},
        {"pushes", 2000, "", false, false},
        {"errors", 500, "", false, false},
        {"errors", 500, "bob@localhost/x", false, false},
        {"nested", 10000, "", false, true},
        {"bigunit", kMaxUnit, "", false, true},
        {"bigunit", kMaxUnit + 1, "", true, false},
        {"random", 100000, "1", true, false},
        {"text", 10000, "", true, false},
    };
    server.clear("alice");
    logic->Session().ConnectWithStoredLogin();
    ASSERT_TRUE(WaitFor([&] { return LoggedIn(); }));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind + " " + std::to_string(c.count));
        // The login count taken before the burst lets the check below require exactly one new
        // login for reconnecting cases and none otherwise.
        const int logins = server.logins("alice");
        const std::size_t before = UnreadBytes();
        const long long sent = server.flood("alice", c.kind, c.count, c.arg);
        ASSERT_GT(sent, 0);
        if (c.reconnects) {
            ASSERT_TRUE(WaitFor([&] { return server.logins("alice") > logins && LoggedIn(); }));
            EXPECT_FALSE(logic->Session().EndReason().empty());
        }
        // Empties the server's log of alice's output, so Answers sees only replies sent after the
        // burst.
        server.clear("alice");
        EXPECT_TRUE(Answers());
        EXPECT_EQ(server.logins("alice"), logins + (c.reconnects ? 1 : 0));
        EXPECT_EQ(sessionUi.errorWindows, 0);
        const std::size_t after = UnreadBytes();
        // Unread bytes may grow by at most the bytes flooded, and only for kinds the queue keeps.
        EXPECT_LE(after, before + (c.kept ? std::size_t(sent) : 0)) << before << " -> " << after;
        if (c.kind == "messages") {
            // Every flooded message must have been queued as unread, with no drops and no
            // duplicates.
            EXPECT_EQ(logic->Model().UnreadCount(), c.count);
        }
        // Start every case from empty queues.
        logic->Model().ClearUsersMessages();
    }
}

} // namespace
} // namespace ombrix::test
