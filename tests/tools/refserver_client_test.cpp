#include "support/RefServer.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>

using ombrix::test::RefServer;

namespace {

const char* const kAccounts =
    "user alice secret\n"
    "item bob | Bob | both | Friends\n"
    "user bob other\n";

const std::string kHeader =
    "<stream:stream to=\"localhost\" xmlns=\"jabber:client\" xmlns:stream=\"http://etherx.jabber.org/streams\">";
const std::string kLogin =
    "<iq type=\"set\" id=\"L1\"><query xmlns=\"jabber:iq:auth\"><username>alice</username>"
    "<password>secret</password><resource>r</resource></query></iq>";

int connectTo(int port)
{
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(uint16_t(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

void sendText(int fd, const std::string& text)
{
    ASSERT_EQ(::send(fd, text.data(), text.size(), MSG_NOSIGNAL), ssize_t(text.size()));
}

// Reads until `needle` has arrived or the peer closes; returns all read. The
// limit is only a backstop against a service that never answers.
std::string readUntil(int fd, std::string& buffer, const std::string& needle, bool* closed = nullptr)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (buffer.find(needle) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0)
            continue;
        char chunk[4096];
        ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) {
            if (closed)
                *closed = true;
            break;
        }
        buffer.append(chunk, size_t(n));
    }
    return buffer;
}

TEST(RefServer, RecordsWhatTheClientSentAndDrivesTheSession)
{
    RefServer server(kAccounts);
    ASSERT_TRUE(server.started()) << server.error();
    EXPECT_NE(server.port(), server.tlsPort());
    EXPECT_TRUE(std::filesystem::exists(server.certPath()));
    EXPECT_EQ(server.sha256().size(), 32u * 3 - 1);

    int fd = connectTo(server.port());
    ASSERT_GE(fd, 0);
    std::string in;
    sendText(fd, kHeader);
    EXPECT_NE(readUntil(fd, in, "<stream:stream").find("<stream:stream"), std::string::npos);
    sendText(fd, kLogin);
    EXPECT_NE(readUntil(fd, in, "id=\"L1\"").find("<iq type=\"result\" id=\"L1\"/>"), std::string::npos);
    EXPECT_TRUE(server.waitLogin("alice", 120));
    EXPECT_EQ(server.online(), std::vector<std::string>{"alice/r"});
    EXPECT_FALSE(server.waitLogin("bob", 0.2));

    sendText(fd, " ");
    EXPECT_EQ(server.waitSent("alice", " ", 120), 2);
    EXPECT_EQ(server.sent("alice"), (std::vector<std::string>{kHeader, kLogin, " "}));
    EXPECT_EQ(server.logins("alice"), 1);

    // 8-bit bytes and a line break pass the control channel unchanged.
    const std::string raw = "<message from='bob@localhost/x'><body>caf\xe9\n\"q\"</body></message>";
    in.clear();
    EXPECT_TRUE(server.inject("alice", raw));
    EXPECT_NE(readUntil(fd, in, "</message>").find(raw), std::string::npos);
    EXPECT_FALSE(server.inject("bob", raw));

    std::string id = server.echo("alice", "e7");
    EXPECT_EQ(id, "e7");
    in.clear();
    EXPECT_NE(readUntil(fd, in, "id='e7'").find("jabber:iq:echo"), std::string::npos);

    bool closed = false;
    in.clear();
    EXPECT_TRUE(server.fault("alice", "end"));
    readUntil(fd, in, "never", &closed);
    EXPECT_EQ(in, "</stream:stream>");
    EXPECT_TRUE(closed);
    ::close(fd);
    EXPECT_FALSE(server.fault("alice", "drop"));  // nobody online any more
}

TEST(RefServer, RefusesConnectionsOnRequest)
{
    RefServer server(kAccounts);
    ASSERT_TRUE(server.started()) << server.error();
    ASSERT_TRUE(server.refuseConnections(true));
    EXPECT_EQ(connectTo(server.port()), -1);
    ASSERT_TRUE(server.refuseConnections(false));
    int fd = connectTo(server.port());
    EXPECT_GE(fd, 0);
    ::close(fd);
}

TEST(RefServer, ReportsAFailedStartAndStops)
{
    RefServer broken("item bob | Bob | both |\n");
    EXPECT_FALSE(broken.started());
    EXPECT_FALSE(broken.error().empty());
    EXPECT_FALSE(broken.command("PING").ok);

    RefServer server(kAccounts);
    ASSERT_TRUE(server.started()) << server.error();
    EXPECT_EQ(server.command("PING").value, "pong");
    int control = server.controlPort();
    server.stop();
    EXPECT_EQ(connectTo(control), -1);
}

TEST(RefServerJson, EveryByteSurvivesTheRoundTrip)
{
    std::string all;
    for (int b = 0; b < 256; ++b)
        all += char(b);
    std::string back;
    ASSERT_TRUE(RefServer::fromJson(RefServer::toJson(all), back));
    EXPECT_EQ(back, all);

    for (const char* bad : {"\"abc", "abc\"", "\"\\u12\"", "\"\\x\"", "\"tail\\\""})
        EXPECT_FALSE(RefServer::fromJson(bad, back)) << bad;
}

}  // namespace
