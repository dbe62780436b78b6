/*
 * Tests the SOCKS handshake of TSvrSocket::Open against two kinds of proxy. Danted runs a real
 * proxy and is skipped when it is not installed; its user name test also needs root to create a
 * temporary system user. FakeProxy replays a scripted exchange, records the bytes the client sent
 * in each step, and so covers answers real proxies do not give. Destination stands behind the
 * proxy, greets the client and records its first four bytes. Tests pass proxy kinds 2 and 1 to
 * Open and check LastResult, Connected and the debug texts caught by DebugCapture.
 */
#include "net/Socks.h"
#include "net/SvrSocket.h"

#include "NetTestSupport.h"
#include "support/Danted.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fcntl.h>
#include <thread>
#include <unistd.h>

using namespace nettest;
using ombrix::TSvrSocket;
using ombrix::test::Danted;
using Clock = std::chrono::steady_clock;

namespace {

// A destination that greets every client and records what it receives.
class Destination {
public:
    Destination()
    {
        // Serves one client only: it greets and then reads exactly four bytes, which
        // ExpectDestinationStream sends as "ping".
        T = std::thread([this] {
            int fd = L.Accept(20s);
            if (fd < 0)
                return;
            WriteAll(fd, "<stream/>");
            // Got is written on this thread, so it may be read only after Join.
            Got = ReadN(fd, 4, 10s);
            CloseFd(fd);
        });
    }
    ~Destination() { Join(); }
    void Join()
    {
        if (T.joinable())
            T.join();
    }
    int Port() const { return L.Port(); }
    std::string Got;

private:
    Listener L;
    std::thread T;
};

// Checks that the socket carries only the destination's bytes.
void ExpectDestinationStream(TSvrSocket& s, Destination& d)
{
    std::string greeting;
    std::uint8_t b;
    // Reads the 9 bytes of "<stream/>" one at a time, stopping early if a 5-second read gets
    // nothing.
    while (greeting.size() < 9 && s.ReadByteTimeout(b, 5))
        greeting += static_cast<char>(b);
    EXPECT_EQ(greeting, "<stream/>");
    s.SendText("ping");
    // Joining first ensures the destination thread has stored what it received.
    d.Join();
    EXPECT_EQ(d.Got, "ping");
}



// A system user for danted's user name method; removed again at the end.
class ProxyUser {
public:
    // The process id in the name keeps concurrent runs from using the same user.
    ProxyUser() : Name("ombrixsk" + std::to_string(::getpid()))
    {
        // Without root, Made stays false and the tests that need the user skip.
        if (::geteuid() != 0)
            return;
        // Removes a user with this name left over from an earlier run before creating it again.
        Run("userdel " + Name + " >/dev/null 2>&1");
        // Made is true only when both useradd and chpasswd succeed; only then does the destructor
        // delete the user.
        Made = Run("useradd -M -N -s /usr/sbin/nologin " + Name + " >/dev/null 2>&1") == 0 &&
               Run("echo '" + Name + ":" + Password + "' | chpasswd") == 0;
    }
    ~ProxyUser()
    {
        if (Made)
            Run("userdel " + Name + " >/dev/null 2>&1");
    }
    std::string Name;
    std::string Password = "Pw-4-ombrix-test";
    bool Made = false;
};

// A proxy that follows a script, for answers that real proxies do not give.
class FakeProxy {
public:
    struct Step {
        std::size_t Expect = 0; // bytes to read first
        std::string Send;
        std::function<bool()> Before = nullptr; // holds before Send goes out
    };
    explicit FakeProxy(std::vector<Step> steps)
    {
        // The steps are copied into the thread, so the caller's vector may go out of scope.
        T = std::thread([this, steps] {
            int fd = L.Accept(20s);
            if (fd < 0)
                return;
            for (const auto& st : steps) {
                // A step with Expect 0 reads nothing and adds no entry, so Received has one entry
                // per reading step.
                if (st.Expect)
                    Received.push_back(ReadN(fd, st.Expect, 10s));
                // Polled every millisecond, so a step's answer can wait on something the client
                // has done.
                while (st.Before && !st.Before())
                    std::this_thread::sleep_for(1ms);
                // An empty Send writes nothing, so a step can read and then leave the client
                // waiting.
                if (!st.Send.empty())
                    WriteAll(fd, st.Send);
            }
            ReadAll(fd, 10s); // hold the connection until the client ends it
            CloseFd(fd);
        });
    }
    ~FakeProxy() { Join(); }
    void Join()
    {
        if (T.joinable())
            T.join();
    }
    int Port() const { return L.Port(); }
    std::vector<std::string> Received;

private:
    Listener L;
    std::thread T;
};

// Each int becomes one char, so {5, 0xFF} gives two bytes with the second truncated to a char.
std::string Bytes(std::initializer_list<int> v)
{
    std::string s;
    for (int c : v)
        s += static_cast<char>(c);
    return s;
}

} // namespace

TEST(SocksDanted, NoAuthenticationSocks5AndSocks4)
{
    if (!Danted::Installed())
        GTEST_SKIP() << "danted is not installed";
    Danted proxy("none");
    ASSERT_TRUE(proxy.Up()) << proxy.Log();
    // The no-auth method message is expected only for kind 2; kind 1 has no method negotiation in
    // its trace.
    for (int kind : {2, 1}) {
        SCOPED_TRACE(kind);
        Destination dest;
        DebugCapture trace;
        TSvrSocket s;
        ASSERT_TRUE(s.Open("127.0.0.1", dest.Port(), kind, "127.0.0.1", proxy.Port(), "", ""))
            << proxy.Log();
        EXPECT_EQ(s.LastResult(), 0);
        EXPECT_EQ(trace.Count("Request was authorized!"), 1);
        EXPECT_EQ(trace.Count("SOCKS is telling us to do no auth"), kind == 2 ? 1 : 0);
        ExpectDestinationStream(s, dest);
    }
}

TEST(SocksDanted, RefusedDestinationGivesStatus3)
{
    if (!Danted::Installed())
        GTEST_SKIP() << "danted is not installed";
    Danted proxy("none");
    ASSERT_TRUE(proxy.Up()) << proxy.Log();
    // No one listens on this port, so the proxy cannot reach the destination and Open reports a
    // refusal.
    int closedPort = FreePort();
    for (int kind : {2, 1}) {
        TSvrSocket s;
        EXPECT_FALSE(s.Open("127.0.0.1", closedPort, kind, "127.0.0.1", proxy.Port(), "", ""));
        EXPECT_EQ(s.LastResult(), ombrix::ProxyStatusRefused) << kind;
        EXPECT_FALSE(s.Connected());
    }
}

TEST(SocksDanted, UserNameAndPassword)
{
    if (!Danted::Installed())
        GTEST_SKIP() << "danted is not installed";
    ProxyUser user;
    if (!user.Made)
        GTEST_SKIP() << "needs root to create a throwaway system user for danted";
    Danted proxy("username");
    ASSERT_TRUE(proxy.Up()) << proxy.Log();
    {
        Destination dest;
        DebugCapture trace;
        TSvrSocket s;
        ASSERT_TRUE(s.Open("127.0.0.1", dest.Port(), 2, "127.0.0.1", proxy.Port(), user.Name,
                           user.Password))
            << proxy.Log();
        EXPECT_EQ(trace.Count("Authenticated OK"), 1);
        ExpectDestinationStream(s, dest);
    }
    {
        DebugCapture trace;
        TSvrSocket s;
        // The right user with a wrong password must fail with the authentication status and one
        // matching trace line.
        EXPECT_FALSE(s.Open("localhost", 5222, 2, "127.0.0.1", proxy.Port(), user.Name, "wrong"));
        EXPECT_EQ(s.LastResult(), ombrix::ProxyStatusAuthFailed);
        EXPECT_EQ(trace.Count("Authentication Failed!"), 1);
    }
}

TEST(SocksFake, SplitMethodAnswerAndWholeReplyConsumed)
{
    // Domain-name bound address, with the destination's first bytes in the
    // same packet as the reply.
    std::string reply = Bytes({5, 0, 0, 3, 9}) + "localhost" + Bytes({0x14, 0x66}) + "DATA!";
    DebugCapture trace;
    // The second byte of the method answer goes out once the client has read the first.
    const std::string split = "Invalid Auth Negotiation packet from server";
    // Step two waits until the trace shows the client has handled the lone first byte. Step three
    // reads 5 + 12 + 2 bytes: the header, the 12 letters of "dest.example" and the port 0x14 * 256
    // + 0x66 = 5222.
    FakeProxy proxy({{4, "\x05"},
                     {0, std::string(1, '\0'), [&] { return trace.Count(split) > 0; }},
                     {5 + 12 + 2, reply}});
    TSvrSocket s;
    ASSERT_TRUE(s.Open("dest.example", 5222, 2, "127.0.0.1", proxy.Port(), "u", "p"));
    EXPECT_EQ(trace.Count(split), 1);
    std::string data;
    std::uint8_t b;
    while (data.size() < 5 && s.ReadByteTimeout(b, 5))
        data += static_cast<char>(b);
    EXPECT_EQ(data, "DATA!");
    s.Close();
    proxy.Join();
    // Two entries only, because the middle step reads nothing.
    ASSERT_EQ(proxy.Received.size(), 2u);
    EXPECT_EQ(proxy.Received[0], Bytes({5, 2, 0, 2}));
    EXPECT_EQ(proxy.Received[1], Bytes({5, 1, 0, 3, 12}) + "dest.example" + Bytes({0x14, 0x66}));
}

TEST(SocksFake, EmptyUserAndIPv6BoundAddress)
{
    // The 16 zero bytes are the bound address, followed by 2 port bytes and the "X" that must
    // reach the reader.
    std::string reply = Bytes({5, 0, 0, 4}) + std::string(16, '\0') + Bytes({0, 80}) + "X";
    // The second step reads 6 bytes: {1, 0, 3} plus "pwd". The zero after the first byte is the
    // empty user name's length.
    FakeProxy proxy({{4, Bytes({5, 2})}, {6, Bytes({1, 0})}, {5 + 1 + 2, reply}});
    TSvrSocket s;
    ASSERT_TRUE(s.Open("h", 80, 2, "127.0.0.1", proxy.Port(), "", "pwd"));
    std::uint8_t b = 0;
    ASSERT_TRUE(s.ReadByteTimeout(b, 5));
    EXPECT_EQ(b, 'X');
    s.Close();
    proxy.Join();
    ASSERT_EQ(proxy.Received.size(), 3u);
    EXPECT_EQ(proxy.Received[1], Bytes({1, 0, 3}) + "pwd");
}

TEST(SocksFake, RefusalsAndTheirStatuses)
{
    struct Case {
        const char* Name;
        int Kind;
        std::vector<FakeProxy::Step> Script;
        int Status;
    };
    std::vector<Case> cases = {
        {"gss-api", 2, {{4, Bytes({5, 1})}}, ombrix::ProxyStatusGssApi},
        {"no acceptable method", 2, {{4, Bytes({5, 0xFF})}}, ombrix::ProxyStatusRefused},
        {"unknown method", 2, {{4, Bytes({5, 7})}}, ombrix::ProxyStatusRefused},
        {"socks4 rejected", 1, {{9, Bytes({0, 0x5B, 0, 0, 0, 0, 0, 0})}}, ombrix::ProxyStatusRefused},
        {"socks5 connect refused", 2,
         {{4, Bytes({5, 0})}, {5 + 9 + 2, Bytes({5, 5, 0, 1, 0, 0, 0, 0, 0, 0})}},
         ombrix::ProxyStatusRefused},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.Name);
        FakeProxy proxy(c.Script);
        TSvrSocket s;
        EXPECT_FALSE(s.Open("127.0.0.1", 5222, c.Kind, "127.0.0.1", proxy.Port(), "u", "p"));
        EXPECT_EQ(s.LastResult(), c.Status);
        EXPECT_FALSE(s.Connected());
        proxy.Join();
        // For kind 1 the single 9-byte request must carry port 5222 as 0x14, 0x66 and the address
        // 127.0.0.1.
        if (c.Kind == 1) {
            ASSERT_EQ(proxy.Received.size(), 1u);
            EXPECT_EQ(proxy.Received[0], Bytes({4, 1, 0x14, 0x66, 127, 0, 0, 1, 0}));
        }
    }
}

TEST(SocksFake, SilentProxyEndsAtTheDeadline)
{
    // The proxy reads the 4 bytes and never answers; the script then ends and ReadAll holds the
    // connection open.
    FakeProxy proxy({{4, ""}});
    TSvrSocket s;
    s.SetProxyTimeout(300ms);
    auto t0 = Clock::now();
    EXPECT_FALSE(s.Open("127.0.0.1", 5222, 2, "127.0.0.1", proxy.Port(), "", ""));
    // The lower bound of 290 ms leaves a little slack below the 300 ms limit.
    EXPECT_GE(Clock::now() - t0, 290ms);
    EXPECT_EQ(s.LastResult(), ombrix::ProxyStatusNone);
    EXPECT_FALSE(s.Connected());
}
