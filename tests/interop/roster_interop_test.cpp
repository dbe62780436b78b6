// Two accounts of the real client on a real Prosody subscribe to each other
// and follow each other's presence. The roster model is process-wide, so bob
// runs in a child process: this same test program, running only the peer test.

#include "ClientStack.h"
#include "ProsodyServer.h"

#include <gtest/gtest.h>

#include <QProcess>
#include <QProcessEnvironment>

#include <cstdio>
#include <cstdlib>

namespace ombrix::test {
namespace {

constexpr const char* PeerVariable = "OMBRIX_INTEROP_PEER_PORT";
constexpr const char* PeerTest = "RosterPeer.DISABLED_BobAcceptsAliceAndFollowsHer";
// Printed by the peer once all its checks passed; an exit code of 0 alone
// would also come from a filter that matched nothing.
constexpr const char* PeerDone = "PEER-DONE: bob saw alice away";

// The section of the contact's row: '0' online in a group, '1' online
// without one, '2' offline, '3' not authorised; 0 without a row. Rows follow
// presence through posted messages, so tests wait for them.
char Section(ClientStack& c, const std::string& jid)
{
    const int row = c.RowOf(jid);
    return row < 0 ? 0 : c.roster->Rows().Text(row)[0];
}

bool InSection(ClientStack& c, const std::string& jid, char section)
{
    return WaitFor([&] { return Section(c, jid) == section; });
}

bool Shows(ClientStack& c, const std::string& jid, PresenceCode presence, const std::string& status = {})
{
    const TNCUserRec* contact = c.Model().FindUser(jid);
    return contact && IsSubscribed(*contact) && contact->Presence == presence &&
           (status.empty() || contact->Status == status);
}

// Bob, on the plain port: accepts alice's request automatically and asks for
// hers in return, goes to "do not disturb" once she is online, and waits to
// see her away.
TEST(RosterPeer, DISABLED_BobAcceptsAliceAndFollowsHer)
{
    const char* port = std::getenv(PeerVariable);
    if (!port)
        GTEST_SKIP() << "the peer of RosterInterop, run by it";
    UseAccount({std::atoi(port), 0, "", false, "bob", "bob-pw"});
    Settings.subyes = true;
    ClientStack c;
    c.rosterUi.status = "in a meeting";
    c.Connect();
    ASSERT_TRUE(WaitFor([&] { return c.LoggedIn(); }, 20000)) << "bob did not log in";
    ASSERT_TRUE(WaitFor([&] { return Shows(c, "alice@localhost", PresOnline); }, 20000)) << "bob never saw alice online";
    // Added by the automatic answer, in no group.
    EXPECT_TRUE(InSection(c, "alice@localhost", '1'));

    c.presence->ChooseFromIconMenu(PresDnd, true);
    ASSERT_TRUE(WaitFor([&] { return Shows(c, "alice@localhost", PresAway, "brb"); }, 20000))
        << "bob never saw alice away";
    EXPECT_EQ(c.Model().FindUser("alice@localhost")->Subscription, "both");
    EXPECT_TRUE(InSection(c, "alice@localhost", '1'));
    EXPECT_TRUE(c.rosterUi.questions.empty()); // answered without asking
    EXPECT_EQ(c.sessionUi.errorWindows, std::vector<std::string>{});

    c.Disconnect();
    ASSERT_TRUE(WaitFor([&] { return c.Ended(); }));
    if (!::testing::Test::HasFailure())
        std::printf("%s\n", PeerDone);
    std::fflush(stdout);
}

TEST(RosterInterop, TwoAccountsSubscribeAndFollowEachOthersPresence)
{
    ProsodyServer server;
    ASSERT_TRUE(server.started()) << server.error();
    UseAccount({server.port(), server.tlsPort(), server.caPath(), true, "alice", "alice-pw"});
    Settings.subyes = true;
    ClientStack c;
    c.rosterUi.status = "brb";
    c.Connect();
    ASSERT_TRUE(WaitFor([&] { return c.LoggedIn() && !c.session->InitialPresencePending(); })) << server.log();

    // As the user search adds a contact: a roster item, and the subscription
    // request once its push arrives. Bob is offline; Prosody keeps the request.
    c.roster->PendingSubscription = "bob@localhost";
    ASSERT_TRUE(c.send("<iq type=\"set\" id=\"add-bob\"><query xmlns=\"jabber:iq:roster\">"
                       "<item jid=\"bob@localhost\" name=\"Bob\"><group>Friends</group></item></query></iq>"));
    ASSERT_TRUE(WaitFor([&] { return c.Model().FindUser("bob@localhost") != nullptr; })) << server.log();
    ASSERT_TRUE(WaitFor([&] { return c.roster->PendingSubscription.empty(); }));
    EXPECT_TRUE(InSection(c, "bob@localhost", '3'));

    QProcess peer;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(PeerVariable, QString::number(server.port()));
    peer.setProcessEnvironment(env);
    peer.setProcessChannelMode(QProcess::MergedChannels);
    peer.start(QCoreApplication::applicationFilePath(),
               {"--gtest_also_run_disabled_tests", QString("--gtest_filter=") + PeerTest});
    ASSERT_TRUE(peer.waitForStarted(10000));
    QByteArray peerOutput;
    auto peerLog = [&] {
        peerOutput += peer.readAll();
        return "bob's process said:\n" + peerOutput.toStdString() + "\nserver log:\n" + server.log();
    };

    ASSERT_TRUE(WaitFor([&] { return Shows(c, "bob@localhost", PresOnline); }, 25000)) << peerLog();
    EXPECT_TRUE(InSection(c, "bob@localhost", '0'));
    ASSERT_TRUE(WaitFor([&] { return Shows(c, "bob@localhost", PresDnd, "in a meeting"); }, 20000)) << peerLog();
    EXPECT_TRUE(InSection(c, "bob@localhost", '0'));
    EXPECT_EQ(c.Model().FindUser("bob@localhost")->Subscription, "both");

    c.presence->ChooseFromIconMenu(PresAway, true);
    ASSERT_TRUE(WaitFor([&] { return peer.state() == QProcess::NotRunning; }, 25000)) << peerLog();
    const std::string said = peerLog();
    EXPECT_EQ(peer.exitStatus(), QProcess::NormalExit) << said;
    EXPECT_EQ(peer.exitCode(), 0) << said;
    EXPECT_NE(said.find(PeerDone), std::string::npos) << said;

    // Bob's disconnect reaches alice as his going offline.
    ASSERT_TRUE(WaitFor([&] {
        const TNCUserRec* bob = c.Model().FindUser("bob@localhost");
        return bob && bob->Presence == PresOffline;
    })) << server.log();
    EXPECT_TRUE(InSection(c, "bob@localhost", '2'));
    EXPECT_TRUE(c.rosterUi.questions.empty());
    EXPECT_EQ(c.sessionUi.errorWindows, std::vector<std::string>{});
}

} // namespace
} // namespace ombrix::test
