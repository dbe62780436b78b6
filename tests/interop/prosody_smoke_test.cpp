// Raw Jabber against a real Prosody: what the client relies on (legacy
// login, roster, private storage) works over the plain and the TLS port.

#include "ProsodyServer.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <optional>
#include <vector>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace ombrix::test {
namespace {

// Bounds every readUntil call, so a missing reply fails after five seconds instead of hanging.
constexpr auto ReplyTimeout = std::chrono::seconds(5);

// Lower-case hex with two characters per byte and no separators; byte 0xAB gives 0xAB >> 4 = 10 →
// 'a' and 0xAB & 15 = 11 → 'b'.
std::string hex(const unsigned char* data, unsigned length)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned i = 0; i < length; ++i) {
        out += digits[data[i] >> 4];
        out += digits[data[i] & 15];
    }
    return out;
}

// One client stream: a blocking socket read through poll() with deadlines,
// optionally wrapped in TLS that verifies the server against the test CA.
class Stream {
public:
    // The SSL object is freed before the context it was made from, and the socket is closed last.
    ~Stream()
    {
        if (ssl_)
            SSL_free(ssl_);
        if (ctx_)
            SSL_CTX_free(ctx_);
        if (fd_ >= 0)
            ::close(fd_);
    }

    // Empty on success, else what went wrong.
    std::string open(int port, const std::string& caPath = {})
    {
        // SOCK_CLOEXEC keeps the socket from being inherited by child processes.
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(uint16_t(port));
        ::inet_pton(AF_INET, ProsodyServer::host(), &addr.sin_addr);
        // A failed socket() is reported together with a failed connect, both through errno.
        if (fd_ < 0 || ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
            return "connect failed: " + std::string(std::strerror(errno));
        // Five-second timeouts on the blocking socket also limit SSL_connect and sends, which
        // poll() does not cover.
        timeval tv{5, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
        // An empty CA path means a plain stream; the caller stays on the bare socket.
        if (caPath.empty())
            return {};
        ctx_ = SSL_CTX_new(TLS_client_method());
        if (!ctx_ || SSL_CTX_load_verify_locations(ctx_, caPath.c_str(), nullptr) != 1)
            return "cannot load the CA";
        // With SSL_VERIFY_PEER the handshake fails unless the server's chain verifies against the
        // loaded CA.
        SSL_CTX_set_verify(ctx_, SSL_VERIFY_PEER, nullptr);
        ssl_ = SSL_new(ctx_);
        SSL_set_fd(ssl_, fd_);
        // SNI tells the server which domain's certificate to present; SSL_set1_host then makes
        // verification also check the certificate's name against that domain.
        SSL_set_tlsext_host_name(ssl_, ProsodyServer::domain());
        SSL_set1_host(ssl_, ProsodyServer::domain());
        if (SSL_connect(ssl_) != 1) {
            char text[256];
            // Combines the library's error queue with the verification result, since a failed
            // handshake may come from either.
            ERR_error_string_n(ERR_get_error(), text, sizeof text);
            return std::string("TLS handshake failed: ") + text + " / " +
                   X509_verify_cert_error_string(SSL_get_verify_result(ssl_));
        }
        return {};
    }

    // SHA-256 of the peer certificate, as the helper reports it.
    std::string peerSha256() const
    {
        // The get1 call takes a reference, which is why X509_free follows.
        X509* cert = ssl_ ? SSL_get1_peer_certificate(ssl_) : nullptr;
        if (!cert)
            return {};
        unsigned char md[EVP_MAX_MD_SIZE];
        unsigned len = 0;
        // For SHA-256, len becomes 32, so hex() returns 64 characters.
        X509_digest(cert, EVP_sha256(), md, &len);
        X509_free(cert);
        return hex(md, len);
    }

    bool send(const std::string& text)
    {
        size_t done = 0;
        while (done < text.size()) {
            // SSL_write takes an int length; a short write loops until all bytes are sent.
            ssize_t n = ssl_ ? SSL_write(ssl_, text.data() + done, int(text.size() - done))
                             : ::send(fd_, text.data() + done, text.size() - done, MSG_NOSIGNAL);
            // Zero or a negative count means a closed or broken stream and ends the send.
            if (n <= 0)
                return false;
            done += size_t(n);
        }
        return true;
    }

    // Reads until `found` accepts the received text or the time-out.
    template <typename Pred>
    bool readUntil(Pred found)
    {
        const auto deadline = std::chrono::steady_clock::now() + ReplyTimeout;
        while (!found(received_)) {
            // Bytes already decrypted inside the SSL buffer do not make the socket readable, so
            // poll() is skipped while SSL_pending reports data.
            if (!(ssl_ && SSL_pending(ssl_) > 0)) {
                auto left =
                    std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
                pollfd p{fd_, POLLIN, 0};
                // Time used up, a poll timeout and a poll error all end the read as a failure.
                if (left.count() <= 0 || ::poll(&p, 1, int(left.count())) <= 0)
                    return false;
            }
            char chunk[4096];
            int n = ssl_ ? SSL_read(ssl_, chunk, sizeof chunk) : int(::recv(fd_, chunk, sizeof chunk, 0));
            // Zero means the peer closed; negative is an error or the receive timeout.
            if (n <= 0)
                return false;
            // Data accumulates in received_ across calls, so a predicate sees everything read so
            // far, not just this chunk.
            received_.append(chunk, size_t(n));
        }
        return true;
    }

    // The stream header and features the server sends after ours.
    std::optional<std::string> openStream()
    {
        // Only once our stream header is sent does the server answer with its own header and
        // features.
        if (!send(std::string("<stream:stream to=\"") + ProsodyServer::domain() +
                  "\" xmlns=\"jabber:client\" xmlns:stream=\"http://etherx.jabber.org/streams\">"))
            return std::nullopt;
        // The end of the features marks the point where the server waits for the client.
        if (!readUntil([](const std::string& r) { return r.find("</stream:features>") != std::string::npos; }))
            return std::nullopt;
        return received_;
    }

    // The complete <iq> answering the given id.
    std::optional<std::string> iq(const std::string& id)
    {
        std::string element;
        auto complete = [&](const std::string& r) {
            // Each "<iq" start is examined, so earlier stanzas with other ids are skipped.
            for (size_t at = r.find("<iq"); at != std::string::npos; at = r.find("<iq", at + 1)) {
                size_t close = r.find('>', at);
                // The start tag has not fully arrived yet; returning false makes readUntil read
                // more.
                if (close == std::string::npos)
                    return false;
                const std::string tag = r.substr(at, close + 1 - at);
                // The id may be quoted either way; the server's answers use single quotes.
                if (tag.find("id='" + id + "'") == std::string::npos && tag.find("id=\"" + id + "\"") == std::string::npos)
                    continue;
                // A self-closing tag ends at its '>', otherwise the element runs to the next
                // "</iq>".
                size_t end = tag.ends_with("/>") ? close + 1 : r.find("</iq>", close);
                if (end == std::string::npos)
                    return false;
                if (!tag.ends_with("/>"))
                    end += 5;
                element = r.substr(at, end - at);
                return true;
            }
            return false;
        };
        if (!readUntil(complete))
            return std::nullopt;
        return element;
    }

    std::optional<std::string> request(const std::string& stanza, const std::string& id)
    {
        if (!send(stanza))
            return std::nullopt;
        return iq(id);
    }

    // The login stanza the client sends.
    std::optional<std::string> login(const std::string& user, const std::string& password, const std::string& id)
    {
        // Legacy jabber:iq:auth login with the password in plain text and the resource fixed to
        // "ombrix".
        return request("<iq type=\"set\" id=\"" + id + "\"><query xmlns=\"jabber:iq:auth\"><username>" + user +
                           "</username><password>" + password + "</password><resource>ombrix</resource></query></iq>",
                       id);
    }

    const std::string& received() const { return received_; }

private:
    int fd_ = -1;
    SSL_CTX* ctx_ = nullptr;
    SSL* ssl_ = nullptr;
    std::string received_;
};

// The parameter chooses the port: true connects through TLS with the test CA, false to the plain
// port.
class ProsodyInterop : public ::testing::TestWithParam<bool> {
protected:
    // All instantiated tests share one server, so rosters and private storage persist from one
    // test to the next.
    static void SetUpTestSuite() { server_ = std::make_unique<ProsodyServer>(); }
    static void TearDownTestSuite() { server_.reset(); }

    void SetUp() override
    {
        ASSERT_TRUE(server_->started()) << server_->error();
    }

    // A stream on the plain or the TLS port, its header already read.
    std::unique_ptr<Stream> connect()
    {
        auto stream = std::make_unique<Stream>();
        const bool tls = GetParam();
        // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
        // returns a value; later calls on a failed stream simply fail too.
        std::string failure = tls ? stream->open(server_->tlsPort(), server_->caPath()) : stream->open(server_->port());
        EXPECT_EQ(failure, "");
        EXPECT_TRUE(stream->openStream()) << "no stream header and features: " << stream->received();
        return stream;
    }

    std::unique_ptr<Stream> loggedIn(const std::string& user)
    {
        auto stream = connect();
        auto answer = stream->login(user, server_->password(user), "login1");
        // On a missing answer the raw received text is shown instead, with the server log.
        EXPECT_TRUE(answer && answer->find("type='result'") != std::string::npos)
            << (answer ? *answer : stream->received()) << "\n" << server_->log();
        return stream;
    }

    static std::unique_ptr<ProsodyServer> server_;
};

std::unique_ptr<ProsodyServer> ProsodyInterop::server_;

TEST_P(ProsodyInterop, GreetsWithDeclarationHeaderAndLegacyAuthFeature)
{
    auto stream = connect();
    const std::string& r = stream->received();
    // What the client's stream reader has to get past before any stanza.
    EXPECT_EQ(r.rfind("<?xml", 0), 0u) << r;
    EXPECT_NE(r.find("<stream:stream"), std::string::npos) << r;
    EXPECT_NE(r.find("<stream:features>"), std::string::npos) << r;
    EXPECT_NE(r.find("http://jabber.org/features/iq-auth"), std::string::npos) << r;
}

TEST_P(ProsodyInterop, LegacyAuthAcceptsOnlyTheRightPassword)
{
    struct Case {
        const char* user;
        const char* password;
        bool accepted;
    };
    // A wrong password and an unknown user must both be refused the same way, with not-authorized.
    const Case cases[] = {
        {"alice", "alice-pw", true},
        {"bob", "bob-pw", true},
        {"alice", "bob-pw", false},
        {"nobody", "alice-pw", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.user) + " / " + c.password);
        // A new stream for each case, since a stream that logged in successfully cannot log in
        // again.
        auto stream = connect();
        auto answer = stream->login(c.user, c.password, "LOGIN1");
        ASSERT_TRUE(answer) << stream->received();
        if (c.accepted) {
            EXPECT_NE(answer->find("type='result'"), std::string::npos) << *answer;
        } else {
            EXPECT_NE(answer->find("type='error'"), std::string::npos) << *answer;
            EXPECT_NE(answer->find("not-authorized"), std::string::npos) << *answer;
        }
    }
}

TEST_P(ProsodyInterop, RosterAnswersWithAddedContact)
{
    auto alice = loggedIn("alice");
    const std::string bob = std::string("bob@") + ProsodyServer::domain();
    auto set = alice->request("<iq type=\"set\" id=\"rs1\"><query xmlns=\"jabber:iq:roster\"><item jid=\"" + bob +
                                  "\" name=\"Bob\"><group>Friends</group></item></query></iq>",
                              "rs1");
    ASSERT_TRUE(set) << alice->received();
    EXPECT_NE(set->find("type='result'"), std::string::npos) << *set;

    auto roster = alice->request("<iq id=\"rg1\" type=\"get\"><query xmlns=\"jabber:iq:roster\"/></iq>", "rg1");
    ASSERT_TRUE(roster) << alice->received();
    EXPECT_NE(roster->find("type='result'"), std::string::npos) << *roster;
    // The server writes the jid with single quotes, so the match uses that form.
    EXPECT_NE(roster->find("jid='" + bob + "'"), std::string::npos) << *roster;
    EXPECT_NE(roster->find("<group>Friends</group>"), std::string::npos) << *roster;
}

TEST_P(ProsodyInterop, PrivateSettingsSurviveIntoTheNextSession)
{
    // Plain and TLS runs write different values to the same shared account, so the read-back
    // cannot be satisfied by what the other run stored.
    const std::string value = GetParam() ? "tls" : "plain";
    {
        // The inner scope destroys the first stream, closing its session before the second login.
        auto bob = loggedIn("bob");
        auto set = bob->request(
            "<iq type=\"set\" id=\"ps1\"><query xmlns=\"jabber:iq:private\"><ombrix xmlns=\"client:settings\">"
            "<stayontop>1</stayontop><via>" + value + "</via></ombrix></query></iq>",
            "ps1");
        ASSERT_TRUE(set) << bob->received();
        EXPECT_NE(set->find("type='result'"), std::string::npos) << *set;
    }
    auto bob = loggedIn("bob");
    auto get = bob->request(
        "<iq type=\"get\" id=\"pg1\"><query xmlns=\"jabber:iq:private\"><ombrix xmlns=\"client:settings\"/></query></iq>",
        "pg1");
    ASSERT_TRUE(get) << bob->received();
    EXPECT_NE(get->find("type='result'"), std::string::npos) << *get;
    // The exact form the server serialises back, with single-quoted xmlns and the children in
    // stored order.
    EXPECT_NE(get->find("<ombrix xmlns='client:settings'><stayontop>1</stayontop><via>" + value + "</via></ombrix>"),
              std::string::npos)
        << *get;

    // A namespace never stored answers with the empty element, not an error.
    auto groups = bob->request(
        "<iq type=\"get\" id=\"pg2\"><query xmlns=\"jabber:iq:private\"><ombrix xmlns=\"client:groups\"/></query></iq>",
        "pg2");
    ASSERT_TRUE(groups) << bob->received();
    EXPECT_NE(groups->find("type='result'"), std::string::npos) << *groups;
    EXPECT_NE(groups->find("<ombrix xmlns='client:groups'/>"), std::string::npos) << *groups;
}

// Names the instantiations "Plain" and "Tls" in test output.
INSTANTIATE_TEST_SUITE_P(Ports, ProsodyInterop, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Tls" : "Plain"; });

TEST(ProsodyServerHelper, ReportsTheCertificateTheTlsPortPresents)
{
    // A separate server with only carol, so stopping it does not affect the shared suite server.
    ProsodyServer server(std::vector<ProsodyServer::User>{{"carol", "carol-pw"}});
    ASSERT_TRUE(server.started()) << server.error();
    EXPECT_EQ(server.password("carol"), "carol-pw");
    EXPECT_EQ(server.md5().size(), 47u);

    Stream stream;
    ASSERT_EQ(stream.open(server.tlsPort(), server.caPath()), "");
    // Checks that the certificate the helper reports is the one actually presented on the TLS
    // port.
    EXPECT_EQ(stream.peerSha256(), server.sha256());
    ASSERT_TRUE(stream.openStream()) << stream.received();
    auto answer = stream.login("carol", "carol-pw", "c1");
    ASSERT_TRUE(answer);
    EXPECT_NE(answer->find("type='result'"), std::string::npos) << *answer;

    // Stopping ends the server and removes its folder.
    const std::string folder = server.folder();
    // Read before stop() so the port can still be used afterwards to check that nothing is
    // listening on it.
    const int port = server.port();
    server.stop();
    // access() failing on the folder shows it was removed.
    EXPECT_FALSE(::access(folder.c_str(), F_OK) == 0);
    Stream after;
    // open() returns a non-empty failure text once nothing accepts on the old port.
    EXPECT_NE(after.open(port), "");
}

}  // namespace
}  // namespace ombrix::test
