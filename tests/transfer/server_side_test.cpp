// The answering side against a raw peer on the listening port: hostile
// headers, the connection cap, host files and plug-in servers.

#include "TransferFixture.h"

#include "transfer/TransferHeader.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>

using namespace ombrix;
using namespace ombrix::test;

namespace {

// Each test starts with a listener already bound on loopback. Listen is kept separate from SetUp
// so that a test which rebuilds the transfer object with Make can bind again on the new one.
class ServerSide : public TransferTest {
protected:
    void SetUp() override { Listen(); }
    void Listen()
    {
        // Port 0 lets the system pick a free port. StartListener returns the port it bound, or -1
        // when it bound none.
        port = transfers->StartListener("127.0.0.1", 0);
        ASSERT_GT(port, 0);
    }
    // A plug-in server record waiting for key "k" and id "ab".
    TransferPtr PluginServer()
    {
        // Plug-in 7 creates the record and CreateServer registers it under its key. An incoming
        // header must carry both key "k" and id "ab" to take it, because TakeServer compares the
        // id as well as the key.
        TransferPtr r = transfers->CreateTransfer(7);
        r->TransferKey = "k";
        r->TransferId = "ab";
        r->Contact = "bob@localhost";
        EXPECT_TRUE(transfers->CreateServer(r, 7));
        return r;
    }
    std::string Folder() const
    {
        // mkdir runs on every call and its result is ignored, so the second and later calls find
        // the folder already there and go on.
        const std::string f = folder.Path() + "/temp";
        ::mkdir(f.c_str(), 0700);
        return f;
    }
    int port = 0;
};

} // namespace

TEST_F(ServerSide, HostileHeadersAreRefusedAndTheRecordStays)
{
    TransferPtr r = PluginServer();
    // Byte 0 of the header is the id length. 5 is more than the 4-byte id field can hold, so the
    // header is rejected before any lookup.
    std::string idFive = Header("ab", "k");
    idFive[0] = 5;
    struct Case {
        const char* what;
        std::string bytes;
        // "D" is an explicit refusal. Empty means the server closes without a byte: 264 bytes is
        // one short of the 265-byte header, so the server waits out its header time and then drops
        // the connection.
        std::string answer; // then the connection ends
    } cases[] = {
        {"id length 5", idFive, "D"},
        {"wrong id", Header("zz", "k"), "D"},
        {"id longer than the record's", Header("abc", "k"), "D"},
        {"unknown key", Header("ab", "other"), "D"},
        {"264 bytes, then silence", Header("ab", "k").substr(0, 264), ""},
        {"nothing at all", "", ""},
    };
    for (const auto& c : cases) {
        int fd = ConnectLoopback(port);
        ASSERT_GE(fd, 0);
        ASSERT_TRUE(WriteAll(fd, c.bytes));
        EXPECT_EQ(ReadN(fd, 1, 5s), c.answer) << c.what;
        EXPECT_TRUE(ClosedByPeer(fd)) << c.what;
        CloseFd(fd);
        // A refused header must not use up the waiting record, so after each case the same record
        // is still registered under "k".
        EXPECT_EQ(transfers->Servers().FindServer("k"), r) << c.what;
    }
    // Waiting until the send thread exists and the queue is empty lets any late event or notice
    // arrive before the checks below look for none.
    ASSERT_TRUE(PumpUntil([&] { return HasTrace("Thread send created") && queue->Items.empty(); }));
    EXPECT_TRUE(owner.Events().empty());
    EXPECT_EQ(transfers->Transfers().Count(), 1u);
    EXPECT_TRUE(site.notices.empty());
}

TEST_F(ServerSide, ANinthConnectionAtOnceIsClosed)
{
    // HeaderWait is raised so the header timeout cannot close the silent connections while the cap
    // is being tested. Only the connection count can close them.
    TTransferLimits limits = FastLimits();
    limits.HeaderWait = 20s;
    Make(limits);
    Listen();
    PluginServer();
    std::vector<int> idle;
    // Each of these connections sends nothing and holds one slot, so together they fill all
    // MaxConnections slots.
    for (int i = 0; i < limits.MaxConnections; ++i)
        idle.push_back(ConnectLoopback(port));
    int ninth = ConnectLoopback(port);
    ASSERT_GE(ninth, 0);
    EXPECT_TRUE(ClosedByPeer(ninth));
    CloseFd(ninth);
    for (int& fd : idle) {
        // poll with a zero timeout returns 0 only when no data and no hang-up are pending, so the
        // connection is still open.
        pollfd p{fd, POLLIN, 0};
        EXPECT_EQ(::poll(&p, 1, 0), 0) << "an idle connection was closed";
        CloseFd(fd);
    }
    // Once they are gone there is room again.
    bool served = false;
    // Slots free up only after the server notices the closed sockets, so the test retries for up
    // to 20s. Each try expects "D" for the unknown key "nobody".
    const auto giveUp = std::chrono::steady_clock::now() + 20s;
    while (!served && std::chrono::steady_clock::now() < giveUp) {
        int fd = ConnectLoopback(port);
        WriteAll(fd, Header("", "nobody"));
        served = ReadN(fd, 1, 2s) == "D";
        CloseFd(fd);
        if (!served)
            std::this_thread::sleep_for(20ms);
    }
    EXPECT_TRUE(served);
}

TEST_F(ServerSide, HostFileGoesOutAsSizeAndExactlyItsBytes)
{
    const std::string data = Pattern(2048);
    WriteFile(Folder() + "/song.tmp", data);
    // The contact is given with the resource "/home", and the record keeps it without the
    // resource.
    TransferPtr r = transfers->ServeFile("song", "bob@localhost/home");
    ASSERT_TRUE(r);
    EXPECT_EQ(site.lines.back(), "Acting as server (sending file song)");
    EXPECT_EQ(r->Contact, "bob@localhost");

    int fd = ConnectLoopback(port);
    // The header's last 4 bytes carry 1234 as the peer value, and the record stores it in
    // PeerValue.
    ASSERT_TRUE(WriteAll(fd, Header("", "song", 1234)));
    // The reply is "A", then the size as 4 little-endian bytes, then exactly the 2048 bytes of the
    // file. The peer's "O" confirms receipt, after which the server closes.
    EXPECT_EQ(ReadN(fd, 5, 5s), "A" + Int32LE(2048));
    EXPECT_TRUE(SameBytes(ReadN(fd, 2048, 5s), data));
    ASSERT_TRUE(WriteAll(fd, "O"));
    EXPECT_TRUE(ClosedByPeer(fd));
    CloseFd(fd);
    ASSERT_TRUE(PumpUntil([&] { return transfers->Transfers().Count() == 0; }));
    EXPECT_EQ(owner.Events(), std::vector<std::string>{"FileSent song"});
    EXPECT_EQ(r->Progress.load(), 100);
    EXPECT_EQ(r->PeerValue, 1234);
    EXPECT_EQ(transfers->Servers().ServerCount(), 0u);
}

TEST_F(ServerSide, HostFileFailuresAreReported)
{
    const std::string data = Pattern(200000);
    WriteFile(Folder() + "/f.tmp", data);
    // Sparse: over 2^31-1 bytes without using the disk.
    const std::string big = Folder() + "/big.tmp";
    WriteFile(big, "");
    ASSERT_EQ(::truncate(big.c_str(), 2147483648LL), 0);

    // The cases are: a key with no file; a file too large to announce; a peer that answers "E"
    // instead of "O"; a peer that drops after 1000 of 200000 bytes; and a peer that reads every
    // byte but never answers. Each must end in ServerFailed and exactly one notice of kind 10.
    struct Case {
        const char* key;
        std::string answer;                    // what the peer reads first
        std::function<void(int)> peer;         // then does
    } cases[] = {
        {"missing", "D", [](int) {}},
        {"big", "D", [](int) {}},
        {"f", "A" + Int32LE(200000), [&](int fd) { ReadN(fd, data.size(), 5s); WriteAll(fd, "E"); }},
        {"f", "A" + Int32LE(200000), [](int fd) { ReadN(fd, 1000, 5s); }}, // then drops
        {"f", "A" + Int32LE(200000), [&](int fd) { ReadN(fd, data.size(), 5s); }}, // drops instead of answering
    };
    for (const auto& c : cases) {
        // Events and notices are cleared first so each case's single failure is counted on its
        // own.
        owner.Clear();
        site.notices.clear();
        TransferPtr r = transfers->ServeFile(c.key, "bob@localhost");
        int fd = ConnectLoopback(port);
        WriteAll(fd, Header("", c.key));
        EXPECT_EQ(ReadN(fd, c.answer.size(), 5s), c.answer) << c.key;
        c.peer(fd);
        CloseFd(fd);
        ASSERT_TRUE(PumpUntil([&] { return transfers->Transfers().Count() == 0; })) << c.key;
        EXPECT_EQ(owner.Events(), std::vector<std::string>{std::string("ServerFailed ") + c.key});
        ASSERT_EQ(site.notices.size(), 1u);
        EXPECT_EQ(site.notices[0].first, 10);
        EXPECT_EQ(site.lines.back(), std::string("Direct connection can't be established (") + c.key + ")");
    }
}

TEST_F(ServerSide, PluginServerGetsTheConnectionOnItsThread)
{
    // The callback runs on the transfer thread after the "A". The peer sent "ping" in the same
    // write as the 265-byte header, so those 4 bytes must still be in the socket when the plug-in
    // reads.
    owner.onConnected = [](TTunnelRegList2& r) {
        std::string buf(4, '\0');
        // The plug-in's protocol: read "ping", answer "pong".
        r.Socket->ReceiveExact(buf.data(), 4);
        if (buf == "ping")
            r.Socket->SendText("pong");
    };
    TransferPtr r = PluginServer();
    int fd = ConnectLoopback(port);
    ASSERT_TRUE(WriteAll(fd, Header("ab", "k", 42) + "ping"));
    EXPECT_EQ(ReadN(fd, 5, 5s), "Apong");
    EXPECT_TRUE(ClosedByPeer(fd));
    CloseFd(fd);
    ASSERT_TRUE(PumpUntil([&] { return transfers->Transfers().Count() == 0; }));
    EXPECT_EQ(owner.Events(), std::vector<std::string>{"ServerConnected k"});
    // 42 arrives in the header's last field and ends up in the record's PeerValue.
    EXPECT_EQ(r->PeerValue, 42);
    // Once the callback returns, the socket is closed and detached from the record, which the peer
    // sees as ClosedByPeer.
    EXPECT_EQ(r->Socket, nullptr);
    EXPECT_TRUE(HasTrace("Thread send - callback OK"));
}
