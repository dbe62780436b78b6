/*
 * Starts the reference service from a small account text and drives it over raw loopback sockets,
 * speaking the stream and login by hand so the service is tested without the client. Each test
 * builds its own RefServer, checks started() before relying on it, then pairs socket traffic with
 * the service's query and control calls (sent, inject, fault, flood, probe) to check both sides of
 * one session. readUntil keeps appending to a caller-owned buffer, so tests clear that buffer
 * before each exchange whose reply they match. The account text's order matters: "item" and
 * "vcard" lines attach to the nearest "user" line above them.
 */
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
#include <thread>

using ombrix::test::RefServer;

namespace {

// alice lists bob as a contact; bob has no items, which is enough for alice's stanzas to reach
// him.
const char* const kAccounts =
    "user alice secret\n"
    "item bob | Bob | both | Friends\n"
    "user bob other\n";

const std::string kHeader =
    "<stream:stream to=\"localhost\" xmlns=\"jabber:client\" xmlns:stream=\"http://etherx.jabber.org/streams\">";
// A non-SASL login as alice with resource "r", so the full address the service reports is
// "alice/r".
const std::string kLogin =
    "<iq type=\"set\" id=\"L1\"><query xmlns=\"jabber:iq:auth\"><username>alice</username>"
    "<password>secret</password><resource>r</resource></query></iq>";

// Returns a connected descriptor, or -1 after closing the socket when the connect fails, as
// happens while the service refuses connections or after it stops.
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
    // MSG_NOSIGNAL turns a write to a closed peer into an error return instead of a SIGPIPE that
    // would end the test binary.
    ASSERT_EQ(::send(fd, text.data(), text.size(), MSG_NOSIGNAL), ssize_t(text.size()));
}

// Reads until `needle` has arrived or the peer closes; returns all read. The
// limit is only a backstop against a service that never answers.
std::string readUntil(int fd, std::string& buffer, const std::string& needle, bool* closed = nullptr)
{
    // With "never" as needle, the loop only ends when the peer closes, which is how tests wait for
    // a disconnect.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (buffer.find(needle) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        // Polls in 100 ms slices so the deadline is checked even while nothing arrives.
        if (::poll(&p, 1, 100) <= 0)
            continue;
        char chunk[4096];
        ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        // Zero means an orderly close and a negative value an error; both end the read and count
        // as closed.
        if (n <= 0) {
            if (closed)
                *closed = true;
            break;
        }
        buffer.append(chunk, size_t(n));
    }
    // Returns the whole buffer, including anything left from earlier calls.
    return buffer;
}

TEST(RefServer, RecordsWhatTheClientSentAndDrivesTheSession)
{
    RefServer server(kAccounts);
    ASSERT_TRUE(server.started()) << server.error();
    EXPECT_NE(server.port(), server.tlsPort());
    EXPECT_TRUE(std::filesystem::exists(server.certPath()));
    // Checks only the fingerprint text's length, 32 * 3 - 1 = 95 characters, not its contents.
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
    // bob never connects, so a short wait is expected to time out and report false.
    EXPECT_FALSE(server.waitLogin("bob", 0.2));

    sendText(fd, " ");
    // Index 2 in what alice sent: the header is 0, the login 1 and the single space 2.
    EXPECT_EQ(server.waitSent("alice", " ", 120), 2);
    EXPECT_EQ(server.sent("alice"), (std::vector<std::string>{kHeader, kLogin, " "}));
    EXPECT_EQ(server.logins("alice"), 1);

    // 8-bit bytes and a line break pass the control channel unchanged.
    const std::string raw = "<message from='bob@localhost/x'><body>caf\xe9\n\"q\"</body></message>";
    in.clear();
    // inject succeeds only for an account that is online; bob is not, hence false below.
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
    // The needle never arrives, so this reads until the service closes; the buffer must then hold
    // exactly the stream end.
    readUntil(fd, in, "never", &closed);
    EXPECT_EQ(in, "</stream:stream>");
    EXPECT_TRUE(closed);
    ::close(fd);
    // After "end" closed alice's stream she is no longer online, so a fault for her is refused.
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
    // An "item" line before any "user" line is rejected, so the service fails to start and reports
    // why.
    RefServer broken("item bob | Bob | both |\n");
    EXPECT_FALSE(broken.started());
    EXPECT_FALSE(broken.error().empty());
    EXPECT_FALSE(broken.command("PING").ok);

    RefServer server(kAccounts);
    ASSERT_TRUE(server.started()) << server.error();
    EXPECT_EQ(server.command("PING").value, "pong");
    int control = server.controlPort();
    // After stop the control port must refuse connections too, not only the client port.
    server.stop();
    EXPECT_EQ(connectTo(control), -1);
}

TEST(RefServerJson, EveryByteSurvivesTheRoundTrip)
{
    std::string all;
    // All 256 byte values, including NUL and 8-bit bytes, go through toJson and back unchanged.
    for (int b = 0; b < 256; ++b)
        all += char(b);
    std::string back;
    ASSERT_TRUE(RefServer::fromJson(RefServer::toJson(all), back));
    EXPECT_EQ(back, all);

    for (const char* bad : {"\"abc", "abc\"", "\"\\u12\"", "\"\\x\"", "\"tail\\\""})
        EXPECT_FALSE(RefServer::fromJson(bad, back)) << bad;
}

}  // namespace

// ---- Service features beyond the core session --------------------------------

namespace {

// Connects and logs in as alice without checking replies; the tests that use it check the
// descriptor.
int loggedIn(const RefServer& server)
{
    int fd = connectTo(server.port());
    std::string in;
    sendText(fd, kHeader);
    readUntil(fd, in, "<stream:stream");
    sendText(fd, kLogin);
    readUntil(fd, in, "id=\"L1\"");
    return fd;
}

TEST(RefServerFeatures, StoredDocumentsHistoryAndFaults)
{
    // The vcard line follows "user bob", so it belongs to bob and alice has none.
    RefServer server(std::string(kAccounts) + "vcard <vCard xmlns=\"vcard-temp\"><FN>Bob</FN></vCard>\n");
    ASSERT_TRUE(server.started()) << server.error();
    EXPECT_EQ(server.accounts(), (std::vector<std::string>{"alice", "bob"}));
    EXPECT_EQ(server.vcard("bob"), "<vCard xmlns=\"vcard-temp\"><FN>Bob</FN></vCard>");
    EXPECT_EQ(server.vcard("alice"), "");
    EXPECT_TRUE(server.registered("alice").empty());

    int fd = loggedIn(server);
    ASSERT_GE(fd, 0);
    std::string in;
    sendText(fd, "<iq type=\"set\" id=\"P1\"><query xmlns=\"jabber:iq:private\"><ombrix xmlns=\"client:groups\">"
                 "<son v=\"1\"/></ombrix></query></iq>");
    readUntil(fd, in, "id=\"P1\"");
    EXPECT_EQ(server.privateDocuments("alice"),
              std::vector<std::string>{"<ombrix xmlns=\"client:groups\"><son v=\"1\"/></ombrix>"});
    sendText(fd, "<message to=\"bob@localhost\" id=\"m1\"><body>hi</body></message>");
    EXPECT_GE(server.waitSent("alice", "id=\"m1\"", 120), 0);
    // The message alice sent to bob is kept once in bob's history with alice, stamped with her
    // full address and a delay marker.
    std::vector<std::string> kept = server.history("bob", "alice");
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_NE(kept[0].find("from=\"alice@localhost/r\""), std::string::npos);
    EXPECT_NE(kept[0].find("jabber:x:delay"), std::string::npos);
    // The peer may be given as a bare address as well as an account name.
    EXPECT_EQ(server.history("alice", "bob@localhost").size(), 1u);

    EXPECT_TRUE(server.serviceFault("history", "silent"));
    EXPECT_TRUE(server.serviceFault("register", "off"));
    // "off" is a register fault, not a history one, so the service refuses it here.
    EXPECT_FALSE(server.serviceFault("history", "off"));  // not a history fault
    EXPECT_TRUE(server.answerNotSupported("bob", true));
    EXPECT_FALSE(server.answerNotSupported("nobody", true));
    ::close(fd);
}

TEST(RefServerFeatures, RelayAndBannerPorts)
{
    RefServer server(kAccounts);
    ASSERT_TRUE(server.started()) << server.error();
    ASSERT_GT(server.relayPort(), 0);
    ASSERT_GT(server.httpPort(), 0);
    EXPECT_NE(server.relayPort(), server.httpPort());
    EXPECT_TRUE(server.forceRelay(true));
    EXPECT_TRUE(server.relayFault("cut 10"));
    EXPECT_FALSE(server.relayFault("sideways"));

    // An unknown key is refused, and the refusal is listed.
    int relay = connectTo(server.relayPort());
    ASSERT_GE(relay, 0);
    // The literal is split so \x03 is not read together with "abc" as one hex escape; the explicit
    // length 5 keeps the byte count fixed at the letter, the length byte and the three-byte key.
    sendText(relay, std::string("S\x03" "abc", 5));
    std::string in;
    EXPECT_EQ(readUntil(relay, in, "D"), "D");
    ::close(relay);
    ASSERT_EQ(server.relays().size(), 1u);
    EXPECT_NE(server.relays()[0].find("key=abc letter=S state=refused"), std::string::npos);

    ASSERT_TRUE(server.setBanner("http://click.example/", "a \"hint\"", "small"));
    EXPECT_FALSE(server.setBanner("x", "y", "bmp"));
    int http = connectTo(server.httpPort());
    const std::string request = "GET /getadv.php?sid=alice@localhost&what=468x60 HTTP/1.0\r\nHOST: adv.localhost\r\n\r\n";
    sendText(http, request);
    bool closed = false;
    in.clear();
    readUntil(http, in, "never", &closed);
    ::close(http);
    EXPECT_TRUE(closed);
    auto body = in.find("\r\n\r\n");
    ASSERT_NE(body, std::string::npos);
    // The body starts with the click address and the hint, each ending in CRLF: 21 + 2 + 8 + 2 =
    // 33 bytes.
    EXPECT_EQ(in.substr(body + 4, 33), "http://click.example/\r\na \"hint\"\r\n");
    // "small" yields a 900-byte GIF after those 33 bytes.
    EXPECT_EQ(in.size() - body - 4 - 33, 900u);
    EXPECT_EQ(in.substr(body + 4 + 33, 6), "GIF89a");
    EXPECT_EQ(server.bannerRequests(), std::vector<std::string>{request});
}

TEST(RefServerFeatures, HostileInputAndProbe)
{
    RefServer server(kAccounts);
    ASSERT_TRUE(server.started()) << server.error();
    int fd = loggedIn(server);
    ASSERT_GE(fd, 0);
    std::string in;
    long long bytes = server.flood("alice", "messages", 3);
    ASSERT_GT(bytes, 0);
    readUntil(fd, in, "stranger3@flood.invalid");
    EXPECT_NE(in.find("stranger1@flood.invalid"), std::string::npos);
    in.clear();
    // For "bigunit" the returned count is the requested size, while an unknown kind gives -1.
    EXPECT_EQ(server.flood("alice", "bigunit", 5000), 5000);
    EXPECT_EQ(server.flood("alice", "nonsense", 1), -1);
    // Reads past the next closing message tag before the probe starts, so flood output does not
    // mix with the echo requests read below.
    readUntil(fd, in, "</message>");

    // Nobody answers the echo in time; then this side answers it.
    EXPECT_FALSE(server.probe("alice", 0.2));
    in.clear();
    // The timed-out probe's request still reaches the socket; it is drained here so the next read
    // finds the new request's id.
    readUntil(fd, in, "jabber:iq:echo");  // the request nobody answered
    bool answered = false;
    // probe blocks until answered, so it runs on its own thread while this thread reads the
    // request and replies.
    std::thread prober([&] { answered = server.probe("alice", 120); });
    in.clear();
    readUntil(fd, in, "jabber:iq:echo");
    auto at = in.find("id='");
    ASSERT_NE(at, std::string::npos);
    // Takes the text between "id='" (4 characters) and the next single quote.
    std::string id = in.substr(at + 4, in.find('\'', at + 4) - at - 4);
    sendText(fd, "<iq type=\"result\" id=\"" + id + "\"/>");
    prober.join();
    EXPECT_TRUE(answered);

    in.clear();
    bool closed = false;
    EXPECT_TRUE(server.streamError("alice", "conflict", "Replaced <by> another login"));
    readUntil(fd, in, "never", &closed);
    EXPECT_TRUE(closed);
    EXPECT_NE(in.find("<conflict xmlns=\"urn:ietf:params:xml:ns:xmpp-streams\"/>"), std::string::npos);
    // The error text is escaped in the stream, so "<by>" arrives as "&lt;by&gt;".
    EXPECT_NE(in.find("Replaced &lt;by&gt; another login"), std::string::npos);
    ::close(fd);
    // The stream error closed alice's session, so a second one has nobody to go to.
    EXPECT_FALSE(server.streamError("alice", "conflict"));
}

}  // namespace
