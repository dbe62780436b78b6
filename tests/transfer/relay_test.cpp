// Both sides of a tunnel against a scripted relay: the join, a refusal, a
// relay that never joins, and a host file through a joined tunnel.

#include "TransferFixture.h"

#include "transfer/TransferFolder.h"

#include <sys/socket.h>
#include <thread>

using namespace ombrix;
using namespace ombrix::test;

namespace {

class Relay : public TransferTest {
protected:
    std::string Where() const
    {
        return "<to>127.0.0.1</to><port>" + std::to_string(relay.Port()) + "</port><key>feedbeef</key>";
    }
    // The requester's side: a plug-in record that got a tunnel result.
    TransferPtr Requested()
    {
        TransferPtr r = transfers->CreateTransfer(7);
        r->Contact = "bob@localhost";
        r->DisplayName = "game";
        r->TransferKey = "k";
        transfers->TunnelStanza(Stanza("<iq type=\"result\" id=\"" + r->RequestId +
                                       "\"><query xmlns=\"ombrix:iq:tunnel\"><tunnel to=\"bob@localhost\"/>" +
                                       Where() + "</query></iq>"));
        return r;
    }
    void Offer()
    {
        transfers->TunnelStanza(Stanza("<iq type=\"set\" id=\"tunnel7\"><query xmlns=\"ombrix:iq:tunnel\"><tunnel "
                                       "from=\"bob@localhost/home\"/>" + Where() + "</query></iq>"));
    }
    RawListener relay;
};

} // namespace

TEST_F(Relay, JoinedTunnelCarriesTheTransfer)
{
    owner.onConnected = [](TTunnelRegList2& r) { r.Socket->SendText("through"); };
    TransferPtr r = Requested();
    int fd = relay.Accept();
    ASSERT_GE(fd, 0);
    EXPECT_EQ(ReadN(fd, 10, 5s), std::string("S\x08") + "feedbeef");
    // The other side arrives after a while.
    ASSERT_TRUE(WriteAll(fd, "A"));
    std::this_thread::sleep_for(100ms);
    ASSERT_TRUE(WriteAll(fd, "AC"));
    ASSERT_TRUE(PumpUntilMessage(WM_TUNNELOK));
    EXPECT_EQ(r->State, TransferConnected);
    // Now the peer's side of the relay: the header, then the plug-in's bytes.
    EXPECT_EQ(ReadN(fd, 265, 5s), Header("", "k"));
    ASSERT_TRUE(WriteAll(fd, "A"));
    EXPECT_EQ(ReadN(fd, 7, 5s), "through");
    ASSERT_TRUE(PumpUntil([&] { return transfers->Transfers().Count() == 0; }));
    EXPECT_EQ(owner.Events(), std::vector<std::string>{"ClientConnected k"});
    // Through a relay the peer's address is not known.
    EXPECT_EQ(owner.peerAddress, "");
    EXPECT_EQ(owner.peerPort, 0);
    EXPECT_TRUE(HasTrace("Tunnel: recived C - OK, connected"));
    CloseFd(fd);
}

TEST_F(Relay, RefusalAndSilenceFailTheTunnel)
{
    struct Case {
        const char* what;
        std::string relaySays;
        bool closes;
    } cases[] = {{"refused", "D", false}, {"only waiting", "A", false}, {"closed", "", true}, {"noise", "xyz", true}};
    for (const auto& c : cases) {
        owner.Clear();
        const auto start = std::chrono::steady_clock::now();
        Requested();
        int fd = relay.Accept();
        ASSERT_GE(fd, 0);
        ReadN(fd, 10, 5s);
        WriteAll(fd, c.relaySays);
        if (c.closes)
            ::shutdown(fd, SHUT_WR);
        ASSERT_TRUE(PumpUntilMessage(WM_TUNNELERR)) << c.what;
        // After every empty wait, not before.
        if (c.relaySays == "A") {
            EXPECT_GE(std::chrono::steady_clock::now() - start,
                      transfers->Limits().AnswerPoll * transfers->Limits().AnswerPolls);
        }
        EXPECT_EQ(owner.Events(), std::vector<std::string>{"ClientFailed k"}) << c.what;
        EXPECT_EQ(site.notices.back().first, 8);
        EXPECT_EQ(site.lines.back(), "Tunnel connection can't be established (game)");
        EXPECT_EQ(transfers->Transfers().Count(), 0u);
        CloseFd(fd);
    }
}

TEST_F(Relay, OfferedSideServesAHostFileAndLeavesNoRecord)
{
    ASSERT_TRUE(TTransferFolder::Open(folder.Path() + "/temp"));
    const std::string data = Pattern(100000);
    WriteFile(folder.Path() + "/temp/pic.tmp", data);
    ASSERT_TRUE(transfers->ServeFile("pic", "bob@localhost"));
    Offer();
    EXPECT_EQ(transfers->Transfers().Count(), 2u);
    int fd = relay.Accept();
    ASSERT_GE(fd, 0);
    EXPECT_EQ(ReadN(fd, 10, 5s), std::string("R\x08") + "feedbeef");
    ASSERT_TRUE(WriteAll(fd, "C"));
    ASSERT_TRUE(PumpUntilMessage(WM_TUNNELOK));
    // The requester's header through the relay, the file back.
    ASSERT_TRUE(WriteAll(fd, Header("", "pic")));
    EXPECT_EQ(ReadN(fd, 5, 5s), "A" + Int32LE(100000));
    EXPECT_TRUE(SameBytes(ReadN(fd, data.size(), 5s), data));
    ASSERT_TRUE(WriteAll(fd, "O"));
    ASSERT_TRUE(PumpUntil([&] { return transfers->Transfers().Count() == 0; }));
    EXPECT_EQ(owner.Events(), std::vector<std::string>{"FileSent pic"});
    CloseFd(fd);
}
