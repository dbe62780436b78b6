// The listening port: the search over 21 ports, the bindings, and serving
// again after KillServer.

#include "TransferFixture.h"

#include "net/SvrSocket.h"
#include "transfer/TransferFolder.h"

using namespace ombrix;
using namespace ombrix::test;

namespace {

class Listener : public TransferTest {
protected:
    // Sends a header for a missing key and reads the answer: "D" from a listener.
    static std::string Probe(const std::string& host, int port)
    {
        TSvrSocket s;
        if (!s.Connect(host, port))
            return "refused";
        const std::string h = Header("", "nobody");
        s.SendText(h);
        std::uint8_t b = 0;
        return s.ReadByteTimeout(b, std::chrono::milliseconds(5000)) && s.Connected() ? std::string(1, char(b))
                                                                                    : "closed";
    }
    TransferPtr Plugin()
    {
        TransferPtr r = transfers->CreateTransfer(7);
        r->TransferKey = "p";
        transfers->CreateServer(r, 7);
        return r;
    }
};

// 21 consecutive ports that are free now, held open until released.
struct BusyPorts {
    std::vector<std::unique_ptr<TSvrSocket>> held;
    int first = 0;
    bool Take(int count)
    {
        for (int attempt = 0; attempt < 50; ++attempt) {
            TSvrSocket probe;
            if (!probe.Listen("127.0.0.1", 0))
                return false;
            first = probe.LocalPort();
            probe.Close();
            if (first + count > 65535)
                continue;
            held.clear();
            for (int i = 0; i < count; ++i) {
                auto s = std::make_unique<TSvrSocket>();
                if (!s->Listen("127.0.0.1", first + i))
                    break;
                held.push_back(std::move(s));
            }
            if (static_cast<int>(held.size()) == count)
                return true;
        }
        return false;
    }
};

} // namespace

TEST_F(Listener, TwentyOneBusyPortsGiveMinusOne)
{
    BusyPorts busy;
    ASSERT_TRUE(busy.Take(21));
    EXPECT_EQ(transfers->StartListener("127.0.0.1", busy.first), -1);
    EXPECT_EQ(transfers->LocalPort(), -1);
    // With the last one free it is found.
    busy.held.back()->Close();
    EXPECT_EQ(transfers->StartListener("127.0.0.1", busy.first), busy.first + 20);
    EXPECT_EQ(transfers->LocalPort(), busy.first + 20);
}

TEST_F(Listener, EachBinding)
{
    EXPECT_EQ(ListenAddressFor("", "192.0.2.7"), "192.0.2.7");
    EXPECT_EQ(ListenAddressFor("0.0.0.0", "192.0.2.7"), "0.0.0.0");

    int port = transfers->StartListener("127.0.0.1", 0);
    ASSERT_GT(port, 0);
    Plugin();
    EXPECT_EQ(Probe("127.0.0.1", port), "D");
    // Kept while the address stays; a new address binds anew.
    EXPECT_EQ(transfers->StartListener("127.0.0.1", 0), port);
    port = transfers->StartListener("0.0.0.0", 0);
    ASSERT_GT(port, 0);
    Plugin();
    EXPECT_EQ(Probe("127.0.0.1", port), "D");
    port = transfers->StartListener("::", 0);
    if (port < 0)
        GTEST_SKIP() << "no IPv6 here";
    Plugin();
    EXPECT_EQ(Probe("127.0.0.1", port), "D");
    EXPECT_EQ(Probe("::1", port), "D");
}

TEST_F(Listener, KillServerStopsOnlyWhenNothingWaitsAndServingListensAgain)
{
    const int port = transfers->StartListener("127.0.0.1", 0);
    ASSERT_GT(port, 0);
    EXPECT_FALSE(transfers->ListenerRunning());
    TransferPtr r = Plugin();
    EXPECT_TRUE(transfers->ListenerRunning());
    transfers->KillServer(); // a server record is still waiting
    EXPECT_TRUE(transfers->ListenerRunning());
    EXPECT_EQ(Probe("127.0.0.1", port), "D");

    transfers->Transfers().KillTransfer(r, &transfers->Servers());
    transfers->KillServer();
    EXPECT_FALSE(transfers->ListenerRunning());
    // Refused; one that slips in while the socket closes is closed unanswered.
    EXPECT_NE(Probe("127.0.0.1", port), "D");

    // The next serve listens again on the port the server was told.
    ASSERT_TRUE(TTransferFolder::Open(folder.Path() + "/temp"));
    WriteFile(folder.Path() + "/temp/again.tmp", "abc");
    ASSERT_TRUE(transfers->ServeFile("again", "bob@localhost"));
    EXPECT_TRUE(transfers->ListenerRunning());
    EXPECT_EQ(transfers->LocalPort(), port);
    int fd = ConnectLoopback(port);
    ASSERT_GE(fd, 0);
    WriteAll(fd, Header("", "again"));
    EXPECT_EQ(ReadN(fd, 8, 5s), "A" + Int32LE(3) + "abc");
    WriteAll(fd, "O");
    CloseFd(fd);
    ASSERT_TRUE(PumpUntil([&] { return HasEvent("FileSent again"); }));
}
