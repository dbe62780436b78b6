#include "net/SvrSocket.h"

#include "NetTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <sstream>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <thread>

using namespace nettest;
using ombrix::TSvrSocket;
using Clock = std::chrono::steady_clock;

namespace {

// A client socket connected to a raw peer descriptor.
struct Pair {
    Listener L;
    TSvrSocket S;
    int Peer = -1;
    Pair()
    {
        EXPECT_TRUE(S.Connect("127.0.0.1", L.Port()));
        Peer = L.Accept();
        EXPECT_GE(Peer, 0);
    }
    ~Pair() { CloseFd(Peer); }
};

// Waits until the kernel holds exactly 'n' unread bytes for the socket: all
// that was sent has arrived (n > 0), or the reader has taken it all (n == 0).
void WaitUnread(const TSvrSocket& s, int n)
{
    for (;;) {
        int unread = -1;
        if (::ioctl(s.Handle(), FIONREAD, &unread) != 0 || unread == n)
            return;
        std::this_thread::sleep_for(1ms);
    }
}

std::string ReadBytes(TSvrSocket& s, std::size_t n)
{
    std::string out;
    std::uint8_t b;
    while (out.size() < n && s.ReadByteTimeout(b, 5))
        out += static_cast<char>(b);
    return out;
}

} // namespace

TEST(SvrSocket, PeerCloseGivesOneZeroByteThenFalse)
{
    Pair p;
    ASSERT_TRUE(WriteAll(p.Peer, "ab"));
    ::shutdown(p.Peer, SHUT_WR);
    EXPECT_EQ(ReadBytes(p.S, 2), "ab");
    std::uint8_t b = 7;
    ASSERT_TRUE(p.S.ReadByteTimeout(b, 2));
    EXPECT_EQ(b, 0);
    EXPECT_FALSE(p.S.Connected());
    EXPECT_EQ(p.S.Handle(), -1);
    // Answers at once; waiting for the limit instead would hold the test for an hour.
    EXPECT_FALSE(p.S.ReadByteTimeout(b, 3600));
}

TEST(SvrSocket, TimeLimitWithoutDataKeepsConnection)
{
    Pair p;
    std::uint8_t b;
    auto t0 = Clock::now();
    EXPECT_FALSE(p.S.ReadByteTimeout(b, 1));
    EXPECT_GE(Clock::now() - t0, 950ms);
    EXPECT_TRUE(p.S.Connected());
    EXPECT_TRUE(p.S.Blocking());
    EXPECT_EQ(p.S.LastResult(), -1);
    // The connection still works afterwards.
    ASSERT_TRUE(WriteAll(p.Peer, "x"));
    ASSERT_TRUE(p.S.ReadByteTimeout(b, 5));
    EXPECT_EQ(b, 'x');
}

TEST(SvrSocket, CloseFromAnotherThreadEndsWaitingReaderAndIsRepeatable)
{
    Pair p;
    bool result = true;
    std::thread reader([&] {
        std::uint8_t b;
        // Only Close() can end this wait in time for the test to finish.
        result = p.S.ReadByteTimeout(b, 3600);
    });
    std::this_thread::sleep_for(100ms); // most likely the reader is waiting by now
    p.S.Close();
    reader.join();
    EXPECT_FALSE(result);
    p.S.Close();
    EXPECT_EQ(p.S.Handle(), -1);
    EXPECT_FALSE(p.S.Connected());
    // The peer sees the connection end.
    EXPECT_EQ(ReadAll(p.Peer, 5s), "");
}

TEST(SvrSocket, SendDuringReadDeliversWholeBuffer)
{
    Pair p;
    // The peer echoes everything back, so the send blocks on a full buffer
    // while our reader is waiting on the same socket.
    std::thread echo([&] {
        char buf[65536];
        for (;;) {
            ssize_t n = ::recv(p.Peer, buf, sizeof buf, 0);
            if (n <= 0 || !WriteAll(p.Peer, std::string(buf, static_cast<std::size_t>(n))))
                break;
        }
        ::shutdown(p.Peer, SHUT_WR);
    });
    std::string payload(6 * 1024 * 1024, '\0');
    for (std::size_t i = 0; i < payload.size(); ++i)
        payload[i] = static_cast<char>('a' + i % 23);
    std::string got;
    std::thread reader([&] {
        std::uint8_t b;
        got.reserve(payload.size());
        while (got.size() < payload.size() && p.S.ReadByteTimeout(b, 10))
            got += static_cast<char>(b);
    });
    std::this_thread::sleep_for(50ms);
    p.S.SendText(payload);
    EXPECT_EQ(p.S.LastResult(), static_cast<int>(payload.size()));
    reader.join();
    EXPECT_TRUE(got == payload) << "received " << got.size() << " bytes";
    ::shutdown(p.Peer, SHUT_RD);
    p.S.Close();
    echo.join();
}

TEST(SvrSocket, ReadLineCases)
{
    struct Case {
        std::vector<std::string> Chunks;
        std::vector<std::pair<bool, std::string>> Expected;
    };
    const std::string long300(300, 'x');
    std::vector<Case> cases = {
        {{"\r\nrest"}, {{true, ""}, {false, "rest"}}},
        {{"ab"}, {{false, "ab"}}},
        {{"one\r\ntwo\r\n"}, {{true, "one"}, {true, "two"}}},
        {{long300}, {{false, "x"}, {false, "x"}}},
    };
    for (const auto& c : cases) {
        Pair p;
        std::size_t total = 0;
        for (const auto& chunk : c.Chunks) {
            ASSERT_TRUE(WriteAll(p.Peer, chunk));
            total += chunk.size();
        }
        WaitUnread(p.S, static_cast<int>(total));
        for (const auto& [ok, text] : c.Expected) {
            std::string line;
            EXPECT_EQ(p.S.ReadLine(line), ok) << text;
            EXPECT_EQ(line, text);
        }
    }
    {
        // Everything of a partial line is consumed: nothing is left to read.
        Pair p;
        ASSERT_TRUE(WriteAll(p.Peer, "ab"));
        WaitUnread(p.S, 2);
        std::string line;
        p.S.ReadLine(line);
        char buf[8];
        std::size_t len = sizeof buf;
        EXPECT_FALSE(p.S.ReceiveTimeout(buf, len, std::chrono::milliseconds(200)));
    }
}

TEST(SvrSocket, ReadLineTimeoutJoinsALineEndSplitOverTwoReads)
{
    Pair p;
    // The LF is sent only once the reader has taken the CR, so the two
    // arrive in separate reads.
    const std::string first = "HTTP/1.0 200 OK\r";
    ASSERT_TRUE(WriteAll(p.Peer, first));
    WaitUnread(p.S, static_cast<int>(first.size()));
    std::string text;
    bool got = false;
    std::thread reader([&] { got = p.S.ReadLineTimeout(text, 3600); });
    WaitUnread(p.S, 0);
    ASSERT_TRUE(WriteAll(p.Peer, "\nServer: x\r\n"));
    reader.join();
    EXPECT_TRUE(got);
    EXPECT_EQ(text, "HTTP/1.0 200 OK");
    EXPECT_TRUE(p.S.ReadLineTimeout(text, 5));
    EXPECT_EQ(text, "Server: x");
    // A line longer than the 250-byte window still comes out whole.
    std::string big(600, 'y');
    ASSERT_TRUE(WriteAll(p.Peer, big + "\r\n"));
    EXPECT_TRUE(p.S.ReadLineTimeout(text, 5));
    EXPECT_EQ(text, big);
}

TEST(SvrSocket, ClosedObjectAndBadArguments)
{
    TSvrSocket s;
    EXPECT_EQ(s.LocalAddress(), "?.?.?.?");
    s.SendText("ignored");
    EXPECT_EQ(s.LastResult(), 0);
    EXPECT_FALSE(s.Open("127.0.0.1", 5222, 3, "", 0, "", ""));
    EXPECT_EQ(s.Handle(), -1);
    s.Close();
    s.Close();
    EXPECT_EQ(s.Handle(), -1);
    EXPECT_FALSE(s.Connected());
    for (const char* host : {"1.2.3", "256.1.1.1", "1..2.3", ""}) {
        EXPECT_FALSE(s.Connect(host, 80)) << host;
        EXPECT_FALSE(s.Connected());
    }
}

TEST(SvrSocket, RefusedConnectionReportsWinSockCode)
{
    int port = FreePort();
    TSvrSocket s;
    EXPECT_FALSE(s.Connect("127.0.0.1", port));
    EXPECT_EQ(s.LastError(), ombrix::WSAECONNREFUSED);
    EXPECT_EQ(s.LastResult(), -1);
    EXPECT_EQ(ombrix::WinSockErrorText(s.LastError()), "Connection refused");
    EXPECT_EQ(ombrix::WinSockErrorText(12345), "Not a Winsock error");
    EXPECT_FALSE(s.Open("127.0.0.1", port, 0, "", 0, "", ""));
    EXPECT_EQ(s.LastResult(), 0);
}

TEST(SvrSocket, ConnectsByNameAndOverIPv6)
{
    Listener l4;
    TSvrSocket s;
    ASSERT_TRUE(s.Connect("localhost", l4.Port()));
    EXPECT_EQ(s.LocalAddress().find("?"), std::string::npos);

    std::unique_ptr<Listener> l6;
    try {
        l6 = std::make_unique<Listener>(true);
    } catch (...) {
        GTEST_SKIP() << "no IPv6 loopback here";
    }
    TSvrSocket s6;
    ASSERT_TRUE(s6.Connect("::1", l6->Port()));
    EXPECT_EQ(s6.LocalAddress(), "::1");
}

TEST(SvrSocket, ListenAcceptAttachAndCloseWakesAccept)
{
    TSvrSocket server;
    ASSERT_TRUE(server.Listen(0));
    EXPECT_TRUE(server.Connected());
    int port = server.LocalPort();
    ASSERT_GT(port, 0);

    TSvrSocket client;
    ASSERT_TRUE(client.Connect("127.0.0.1", port));
    int fd = server.Accept();
    ASSERT_GE(fd, 0);
    TSvrSocket conn;
    conn.Attach(fd, true);
    client.SendText("hello");
    char buf[5];
    EXPECT_EQ(conn.ReceiveExact(buf, 5), 5);
    EXPECT_EQ(std::string(buf, 5), "hello");

    std::atomic<int> accepted{0};
    std::thread t([&] { accepted = server.Accept(); });
    std::this_thread::sleep_for(100ms);
    server.Close();
    t.join();
    EXPECT_EQ(accepted.load(), -1);
}

TEST(SvrSocket, ListenOnOneAddress)
{
    // Loopback only: reachable there, and the bound address is what it says.
    TSvrSocket loop;
    ASSERT_TRUE(loop.Listen("127.0.0.1", 0));
    EXPECT_EQ(loop.LocalAddress(), "127.0.0.1");
    TSvrSocket c1;
    EXPECT_TRUE(c1.Connect("127.0.0.1", loop.LocalPort()));

    // A second listener on the same address and port is refused.
    TSvrSocket again;
    EXPECT_FALSE(again.Listen("127.0.0.1", loop.LocalPort()));
    EXPECT_FALSE(again.Connected());

    // Names are never looked up for a listener.
    TSvrSocket named;
    EXPECT_FALSE(named.Listen("localhost", 0));
    EXPECT_FALSE(named.Listen("127.0.0.1", 70000));

    // "::" takes IPv4 connections too, where the host has IPv6 at all.
    TSvrSocket any6;
    if (!any6.Listen("::", 0))
        GTEST_SKIP() << "no IPv6 here";
    TSvrSocket c2;
    EXPECT_TRUE(c2.Connect("127.0.0.1", any6.LocalPort()));
    int fd = any6.Accept();
    EXPECT_GE(fd, 0);
    CloseFd(fd);
}

TEST(SvrSocket, SendWithIdleLimitGivesUpOnAPeerThatReadsNothing)
{
    Pair p;
    // Small enough to go at once; the peer takes it.
    std::string little(1000, 'x');
    EXPECT_TRUE(p.S.SendBufIdle(little.data(), little.size(), 200ms));
    EXPECT_EQ(ReadN(p.Peer, little.size()), little);
    // More than every buffer on the way holds, to a peer that stops reading.
    std::string lots(64 << 20, 'y');
    EXPECT_FALSE(p.S.SendBufIdle(lots.data(), lots.size(), 200ms));
    EXPECT_EQ(p.S.LastError(), 10060);
    EXPECT_TRUE(p.S.Connected());
}

TEST(SvrSocket, NonBlockingReadsAnswerAtOnce)
{
    Pair p;
    p.S.SetBlocking(false);
    EXPECT_FALSE(p.S.Blocking());
    char buf[4];
    EXPECT_EQ(p.S.ReceiveBuf(buf, 4), 0);
    EXPECT_EQ(p.S.LastError(), ombrix::WSAEWOULDBLOCK);
    EXPECT_TRUE(p.S.Connected());
    ASSERT_TRUE(WriteAll(p.Peer, "z"));
    WaitUnread(p.S, 1);
    EXPECT_EQ(p.S.ReadByte(), 'z');
    EXPECT_EQ(p.S.LastResult(), 1);
}

TEST(SvrSocket, SendStreamOfWholeChunksKeepsTheConnection)
{
    Pair p;
    std::string data(2048, 'q');
    std::istringstream in(data);
    p.S.SendStream(in);
    EXPECT_TRUE(p.S.Connected());
    EXPECT_EQ(ReadN(p.Peer, 2048), data);
    std::istringstream empty("");
    p.S.SendStream(empty);
    EXPECT_TRUE(p.S.Connected());
}
