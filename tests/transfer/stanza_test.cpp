// The server's answers in, the stanzas and texts out: ip answers, tunnel
// results and offers, the failure messages and the contact list's hint.

#include "TransferFixture.h"

#include "core/LangText.h"
#include "transfer/TransferHeader.h"

using namespace ombrix;
using namespace ombrix::test;

namespace {

// Most tests work on one client record made by Asking and feed the server's stanzas to it by its
// RequestId.
class TransferStanzas : public TransferTest {
protected:
    // A record of plug-in 7 asking for bob, as a plug-in makes it.
    TransferPtr Asking(const std::string& key = "k1")
    {
        TransferPtr r = transfers->CreateTransfer(7);
        r->Contact = "bob@localhost";
        r->DisplayName = "Bob's photo";
        r->TransferKey = key;
        r->TransferId = "PH";
        return r;
    }
    // The reply carries the record's RequestId as its id, which is how IpReply finds the record.
    // Type defaults to "result".
    std::string IpAnswer(const TransferPtr& r, const std::string& inner, const std::string& type = "result")
    {
        return "<iq type=\"" + type + "\" id=\"" + r->RequestId + "\"><query xmlns=\"ombrix:iq:ip\">" + inner +
               "</query></iq>";
    }
};

} // namespace

TEST_F(TransferStanzas, RequestConnectionAsksForTheAddress)
{
    TransferPtr r = Asking();
    // CreateTransfer gives each record a 32-character RequestId, and both the request and the
    // answer use it as the iq id.
    EXPECT_EQ(r->RequestId.size(), 32u);
    EXPECT_TRUE(transfers->RequestConnection(r));
    ASSERT_EQ(site.sent.size(), 1u);
    EXPECT_EQ(site.sent[0], "<iq type=\"get\" id=\"" + r->RequestId +
                                "\"><query xmlns=\"ombrix:iq:ip\"><jid to=\"bob@localhost/home\"/></query></iq>");
    EXPECT_EQ(site.lines.back(), "Connection request (Bob's photo)");
}

TEST_F(TransferStanzas, IpAnswerWithTunnelAsksForOneAndConnectsNowhere)
{
    TransferPtr r = Asking();
    // A tunnel element in the ip answer means no direct route. The same RequestId is reused for a
    // tunnel get, and no thread or stanza is kept on the record.
    transfers->IpReply(Stanza(IpAnswer(r, "<tunnel to=\"bob@localhost\"/>")));
    ASSERT_EQ(site.sent.size(), 1u);
    EXPECT_EQ(site.sent[0], "<iq type=\"get\" id=\"" + r->RequestId +
                                "\"><query xmlns=\"ombrix:iq:tunnel\"><tunnel to=\"bob@localhost\" "
                                "type=\"tcp\"/></query></iq>");
    EXPECT_EQ(r->Thread, nullptr);
    EXPECT_EQ(r->Stanza, nullptr);
    EXPECT_TRUE(site.notices.empty());
}

TEST_F(TransferStanzas, DirectAnswerConnectsSendsTheHeaderAndHandsOverOnA)
{
    RawListener peer;
    std::string got;
    owner.onConnected = [&](TTunnelRegList2& rec) {
        // The plug-in's own protocol, on the transfer thread.
        rec.Socket->SendText("hello");
    };
    TransferPtr r = Asking();
    // An ip and port start a direct connect, so the record becomes the client and enters the
    // Connecting state.
    transfers->IpReply(Stanza(IpAnswer(r, "<ip>127.0.0.1</ip><port>" + std::to_string(peer.Port()) + "</port>")));
    EXPECT_EQ(site.lines.back(), "Trying to direct connect (Bob's photo)");
    EXPECT_EQ(r->IsClient, 1);
    EXPECT_EQ(r->State, TransferConnecting);

    int fd = peer.Accept();
    ASSERT_GE(fd, 0);
    // The connecting side sends the 265-byte header with id "PH" and key "k1". The peer's "A"
    // hands the socket to the plug-in callback.
    EXPECT_EQ(ReadN(fd, 265, 5s), Header("PH", "k1"));
    ASSERT_TRUE(WriteAll(fd, "A"));
    EXPECT_EQ(ReadN(fd, 5, 5s), "hello");
    ASSERT_TRUE(PumpUntil([&] { return transfers->Transfers().Count() == 0; }));
    EXPECT_EQ(owner.Events(), std::vector<std::string>{"ClientConnected k1"});
    // A direct connection knows the peer's address and port, whereas through a relay both stay
    // empty.
    EXPECT_EQ(owner.peerAddress, "127.0.0.1");
    EXPECT_EQ(owner.peerPort, peer.Port());
    CloseFd(fd);
}

TEST_F(TransferStanzas, ErrorAnswersFailTheRecordWithoutConnecting)
{
    // An error to the address request, with its query and without one.
    for (bool withQuery : {true, false}) {
        owner.Clear();
        TransferPtr r = Asking(withQuery ? "q" : "noq");
        const std::string error = "<error code=\"404\">Peer is not available</error>";
        // An error carrying the ip query goes through IpReply. A bare error goes through
        // RequestError, which returns true once it matches a record by id.
        if (withQuery)
            transfers->IpReply(Stanza(IpAnswer(r, "", "error")));
        else
            EXPECT_TRUE(transfers->RequestError(*Stanza("<iq type=\"error\" id=\"" + r->RequestId + "\">" + error + "</iq>")));
        // Kind 10 marks a direct connection failure, whereas kind 8 marks a tunnel failure.
        EXPECT_EQ(site.notices.back(), (std::pair<int, std::string>{10, "Connection can't be established"}));
        EXPECT_EQ(site.lines.back(), "Direct connection can't be established (Bob's photo)");
        EXPECT_EQ(owner.Events(), std::vector<std::string>{"ClientFailed " + r->TransferKey});
        EXPECT_EQ(r->State, TransferFailed);
        EXPECT_EQ(r->Thread, nullptr);
        EXPECT_EQ(transfers->Transfers().Count(), 0u);
    }
    // After a tunnel was asked for, an error is the tunnel's.
    TransferPtr t = Asking("t");
    transfers->IpReply(Stanza(IpAnswer(t, "<tunnel to=\"bob@localhost\"/>")));
    // Once a tunnel has been asked for, the same RequestId leads to the tunnel's failure text and
    // kind 8.
    EXPECT_TRUE(transfers->RequestError(*Stanza("<iq type=\"error\" id=\"" + t->RequestId + "\"/>")));
    EXPECT_EQ(site.notices.back().first, 8);
    EXPECT_EQ(site.lines.back(), "Tunnel connection can't be established (Bob's photo)");
    // An error that is not a transfer's is left to others.
    EXPECT_FALSE(transfers->RequestError(*Stanza("<iq type=\"error\" id=\"OTHER\"/>")));
}

TEST_F(TransferStanzas, AnswersWithoutARecordAreDropped)
{
    TransferPtr r = Asking();
    // The number of log lines is recorded so the test can show that the strays below log nothing.
    const std::size_t before = site.lines.size();
    // The server's answer to the login's own announcement, and an answer for no request.
    transfers->IpReply(Stanza("<iq type=\"result\" id=\"ANNOUNCE\"><query xmlns=\"ombrix:iq:ip\"/></iq>"));
    transfers->IpReply(Stanza("<iq type=\"result\" id=\"X\"><query xmlns=\"ombrix:iq:ip\"><ip>127.0.0.1</ip>"
                              "<port>1</port></query></iq>"));
    transfers->TunnelStanza(Stanza("<iq type=\"result\" id=\"X\"><query xmlns=\"ombrix:iq:tunnel\"><tunnel "
                                   "to=\"bob@localhost\"/><to>127.0.0.1</to><port>1</port><key>k</key></query></iq>"));
    EXPECT_TRUE(site.sent.empty());
    EXPECT_TRUE(site.notices.empty());
    EXPECT_EQ(site.lines.size(), before);
    EXPECT_EQ(transfers->Transfers().Count(), 1u);
    EXPECT_EQ(r->Thread, nullptr);
}

TEST_F(TransferStanzas, TunnelResultAndOfferConnectToTheRelayAsTheirSide)
{
    RawListener relay;
    const std::string where =
        "<to>127.0.0.1</to><port>" + std::to_string(relay.Port()) + "</port><key>0123abcd</key>";

    TransferPtr r = Asking();
    transfers->TunnelStanza(Stanza("<iq type=\"result\" id=\"" + r->RequestId +
                                   "\"><query xmlns=\"ombrix:iq:tunnel\"><tunnel to=\"bob@localhost\"/>" + where +
                                   "</query></iq>"));
    EXPECT_EQ(site.lines.back(), "Trying to tunnel connect (Bob's photo)");
    int s = relay.Accept();
    ASSERT_GE(s, 0);
    // The requester sends "S", then the key length 8 as one byte, then the key.
    EXPECT_EQ(ReadN(s, 10, 5s), std::string("S\x08") + "0123abcd");

    // An offer: the server asks this client to join as the other side.
    transfers->TunnelStanza(Stanza("<iq type=\"set\" id=\"tunnel1\"><query xmlns=\"ombrix:iq:tunnel\"><tunnel "
                                   "from=\"bob@localhost/home\"/>" + where + "</query></iq>"));
    EXPECT_EQ(site.lines.back(), "Tunnel server connect request");
    // The offer creates a second record of its own beside the requester's.
    EXPECT_EQ(transfers->Transfers().Count(), 2u);
    int o = relay.Accept();
    ASSERT_GE(o, 0);
    // The offered side sends "R" instead of "S" and otherwise the same bytes.
    EXPECT_EQ(ReadN(o, 10, 5s), std::string("R\x08") + "0123abcd");
    // The key never reaches the log.
    ASSERT_TRUE(PumpUntil([&] { return HasTrace("Tunnel: key sended OK") && traces.size() >= 4; }));
    for (const auto& t : traces)
        EXPECT_EQ(t.find("0123abcd"), std::string::npos) << t;
    CloseFd(s);
    CloseFd(o);
}

TEST_F(TransferStanzas, TunnelStanzasAboutStrangersCreateNothing)
{
    // Neither an offer from an unknown contact nor an answer about one creates a record or writes
    // a log line.
    for (const char* tunnel : {"<tunnel from=\"mallory@localhost/x\"/>", "<tunnel to=\"mallory@localhost\"/>"}) {
        transfers->TunnelStanza(Stanza(std::string("<iq type=\"set\" id=\"t\"><query xmlns=\"ombrix:iq:tunnel\">") +
                                       tunnel + "<to>127.0.0.1</to><port>1</port><key>k</key></query></iq>"));
    }
    EXPECT_EQ(transfers->Transfers().Count(), 0u);
    EXPECT_TRUE(site.lines.empty());
}

TEST_F(TransferStanzas, UnusableRelayDetailsFailAtOnce)
{
    struct Case {
        const char* port;
        const char* key;
    } cases[] = {{"0", "k"}, {"x", "k"}, {"", "k"}, {"70000", "k"}, {"1", ""}};
    for (const auto& c : cases) {
        owner.Clear();
        TransferPtr r = Asking();
        transfers->TunnelStanza(Stanza("<iq type=\"result\" id=\"" + r->RequestId +
                                       "\"><query xmlns=\"ombrix:iq:tunnel\"><tunnel to=\"bob@localhost\"/><to>"
                                       "127.0.0.1</to><port>" + c.port + "</port><key>" + c.key + "</key></query></iq>"));
        // The failure arrives as a posted WM_TUNNELERR message, so the test pumps until that
        // message arrives.
        ASSERT_TRUE(PumpUntilMessage(WM_TUNNELERR)) << c.port;
        EXPECT_EQ(site.notices.back(), (std::pair<int, std::string>{8, "Tunnel connection can't be established"}));
        EXPECT_EQ(site.lines.back(), "Tunnel connection can't be established (Bob's photo)");
        EXPECT_EQ(owner.Events(), std::vector<std::string>{"ClientFailed k1"});
        EXPECT_EQ(transfers->Transfers().Count(), 0u);
    }
}

TEST_F(TransferStanzas, ConnectionErrorOnlyWithItsCode)
{
    TransferPtr r = Asking();
    r->IsClient = 1;
    // Codes 32 and 0 leave the record alone. Only ConnectionFailedCode fails it.
    transfers->OnUserConnErr(TUserConnErrMsg(r->Serial, 32));
    transfers->OnUserConnErr(TUserConnErrMsg(r->Serial, 0));
    EXPECT_TRUE(site.notices.empty());
    EXPECT_EQ(transfers->Transfers().Count(), 1u);
    transfers->OnUserConnErr(TUserConnErrMsg(r->Serial, ConnectionFailedCode));
    EXPECT_EQ(site.notices.back().first, 10);
    EXPECT_EQ(owner.Events(), std::vector<std::string>{"ClientFailed k1"});
    EXPECT_EQ(transfers->Transfers().Count(), 0u);
    // A message for a record that is gone finds nothing.
    transfers->OnTunnelErr(TTunnelErrMsg(r->Serial));
    EXPECT_EQ(site.notices.size(), 1u);
}

TEST_F(TransferStanzas, HintListsEverySendToTheContact)
{
    auto server = [&](const std::string& name, int progress, const std::string& contact) {
        TransferPtr r = transfers->CreateTransfer(7);
        r->DisplayName = name;
        r->Contact = contact;
        transfers->CreateServer(r, 7);
        // Progress is set after registering the record. -2 is a new record's value, and in the
        // hint it shows the name without a percentage.
        r->Progress = progress;
    };
    server("song.mp3", 40, "bob@localhost");
    server("film.avi", -2, "bob@localhost");
    server("other", 10, "carol@localhost");
    TransferPtr receiving = Asking();
    receiving->IsClient = 1;
    // Each entry begins with CRLF. Carol's record and the client record are not listed for bob,
    // and dave has none, so his hint is empty.
    EXPECT_EQ(transfers->TransferHint("bob@localhost"), "\r\nSending: song.mp3 (40%)\r\nSending: film.avi");
    EXPECT_EQ(transfers->TransferHint("dave@localhost"), "");
}
