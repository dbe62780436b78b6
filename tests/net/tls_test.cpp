/*
 * Exercises the TLS client socket against local test servers built from generated certificates.
 * Each test sets TTlsOptions, calls Connect and then Startup for the handshake, and checks
 * LastResult, certificate fields and the decrypted stream. Trust comes from a CA file, from listed
 * SHA-256 fingerprints, or from nothing at all. A refused certificate still exposes its verify
 * error and fingerprint. Later tests cover peers that never speak TLS, the handshake time limit,
 * and sending on one thread while another reads until Close.
 */
#include "net/SSLSocketCln.h"

#include "NetTestSupport.h"

#include <gtest/gtest.h>

#include <openssl/x509_vfy.h>

#include <atomic>
#include <thread>

using namespace nettest;
using ombrix::TSSLSocketCln;
using ombrix::TTlsOptions;
using Clock = std::chrono::steady_clock;

namespace {

class Tls : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The certificates come from the openssl tool, so without it the test is skipped rather
        // than failed.
        if (nettest::Run("command -v openssl >/dev/null 2>&1") != 0)
            GTEST_SKIP() << "the openssl command is needed to make test certificates";
        ASSERT_TRUE(Certs().Ok);
    }

    static TTlsOptions WithCa()
    {
        TTlsOptions o;
        o.CAFile = Certs().CaPem;
        return o;
    }
};

// Collects up to n bytes one at a time; a read that times out ends the loop, so a short result
// means the peer sent fewer bytes in time.
std::string ReadN(TSSLSocketCln& s, std::size_t n)
{
    std::string out;
    std::uint8_t b;
    while (out.size() < n && s.ReadByteTimeout(b, 5))
        out += static_cast<char>(b);
    return out;
}

// Puts both sides into NormaliseFingerprint's form before they are compared.
std::string Plain(std::string fp)
{
    return ombrix::NormaliseFingerprint(fp);
}

} // namespace

TEST_F(Tls, CertificateFromTrustedCaCarriesTheSession)
{
    TlsServer server(Certs().ServerPem, Certs().ServerKey);
    TSSLSocketCln s;
    s.SetTlsOptions(WithCa());
    ASSERT_TRUE(s.Connect("localhost", server.Port()));
    ASSERT_TRUE(s.Startup());
    EXPECT_EQ(s.LastResult(), 1);

    const std::pair<const char*, const char*> fields[] = {
        {"sc", "DE"}, {"SST", "Berlin"}, {"sl", "Berlin"}, {"so", "Ombrix Test Server"},
        {"sou", "Ops"}, {"sm", "ops@example.org"}, {"surl", "localhost"}, {"ic", "DE"},
        {"ist", ""}, {"io", "Ombrix Test"}, {"iurl", "Ombrix Test CA"}, {"nonsense", ""}};
    for (const auto& [key, value] : fields)
        EXPECT_EQ(s.CertField(key), value) << key;
    std::string md5 = s.CertField("FP");
    // 47 characters is 16 MD5 bytes as 32 hex digits plus the 15 separators between them.
    EXPECT_EQ(md5.size(), 47u);
    EXPECT_EQ(Plain(md5), Plain(TestCerts::Fingerprint(Certs().ServerPem, "md5")));
    EXPECT_EQ(md5, s.CertField("fp"));
    // Only the expected value goes through Plain here, so the socket already returns the sha256
    // field in normalised form.
    EXPECT_EQ(s.CertField("sha256"), Plain(TestCerts::Fingerprint(Certs().ServerPem, "sha256")));
    EXPECT_EQ(s.Certificate().SubjectLine,
              "/C=DE/ST=Berlin/L=Berlin/O=Ombrix Test Server/OU=Ops/Email=ops@example.org"
              "/CN=localhost/");

    EXPECT_EQ(ReadN(s, 9), "<stream/>");
    s.SendText("<iq/>");
    EXPECT_EQ(ReadN(s, 5), "<iq/>");
}

TEST_F(Tls, AddressLiteralIsCheckedAgainstTheCertificate)
{
    TlsServer server(Certs().ServerPem, Certs().ServerKey);
    TSSLSocketCln s;
    s.SetTlsOptions(WithCa());
    ASSERT_TRUE(s.Connect("127.0.0.1", server.Port()));
    // The host is an IP literal and only the test CA is trusted, so Startup succeeding means the
    // address is matched against the certificate.
    EXPECT_TRUE(s.Startup());
}

TEST_F(Tls, UntrustedCertificatesAreRefusedUntilTheirFingerprintIsTrusted)
{
    struct Case {
        const char* Name;
        std::string Pem, Key;
        bool UseCa;
        long Error;
    };
    const Case cases[] = {
        {"self-signed", Certs().SelfPem, Certs().SelfKey, true,
         X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT},
        {"unknown CA", Certs().ServerPem, Certs().ServerKey, false,
         X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE},
        {"wrong host name", Certs().OtherPem, Certs().OtherKey, true,
         X509_V_ERR_HOSTNAME_MISMATCH},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // The third argument equals the connections each case makes: one refused, then one trusted
        // by fingerprint.
        TlsServer server(c.Pem, c.Key, 2);
        std::string sha;
        {
            // The block destroys this socket before the retry connects.
            TSSLSocketCln s;
            // An empty TTlsOptions trusts no CA, which gives the unknown-CA case its leaf
            // verification error.
            s.SetTlsOptions(c.UseCa ? WithCa() : TTlsOptions{});
            ASSERT_TRUE(s.Connect("localhost", server.Port()));
            EXPECT_FALSE(s.Startup());
            EXPECT_EQ(s.LastResult(), ombrix::ConnErrCertNotTrusted);
            EXPECT_EQ(s.Certificate().VerifyError, c.Error);
            sha = s.Certificate().Sha256;
            EXPECT_EQ(sha, Plain(TestCerts::Fingerprint(c.Pem, "sha256")));
        }
        TSSLSocketCln s;
        // The "00" entry matches nothing, so trust has to come from the second entry in the list.
        TTlsOptions o = c.UseCa ? WithCa() : TTlsOptions{};
        // The form "openssl x509 -fingerprint" prints is accepted as well.
        o.TrustedFingerprints = {"00", TestCerts::Fingerprint(c.Pem, "sha256")};
        s.SetTlsOptions(o);
        ASSERT_TRUE(s.Connect("localhost", server.Port()));
        EXPECT_TRUE(s.Startup());
        EXPECT_EQ(ReadN(s, 9), "<stream/>");
    }
}

// The CA store is kept between connections; a CA file rewritten in place must
// still count as it now reads.
TEST_F(Tls, CaFileRewrittenInPlaceIsReadAgain)
{
    TempDir dir;
    const std::string path = dir.File("ca.pem");
    const auto copy = [&](const std::string& from) {
        // Both paths are quoted for the shell; a failed ASSERT only leaves the lambda, not the
        // test.
        ASSERT_EQ(nettest::Run("cp '" + from + "' '" + path + "'"), 0);
    };
    TlsServer server(Certs().ServerPem, Certs().ServerKey, 3);
    const auto verifies = [&] {
        TSSLSocketCln s;
        TTlsOptions o;
        o.CAFile = path;
        s.SetTlsOptions(o);
        EXPECT_TRUE(s.Connect("localhost", server.Port()));
        return s.Startup();
    };
    copy(Certs().CaPem);
    EXPECT_TRUE(verifies());
    // A self-signed certificate in place of the CA leaves the server's chain untrusted; the copy
    // back then shows the store follows the file's current contents.
    copy(Certs().SelfPem);
    EXPECT_FALSE(verifies());
    copy(Certs().CaPem);
    EXPECT_TRUE(verifies());
}

TEST_F(Tls, PlainServerOrDroppedHandshakeFails)
{
    struct Case {
        const char* Name;
        std::function<void(int)> Session;
    };
    const Case cases[] = {
        {"plain XML server",
         [](int fd) {
             // Sends a plain XML stream opening instead of a TLS server hello, then keeps reading
             // so the socket stays open.
             WriteAll(fd, "<?xml version='1.0'?><stream:stream xmlns='jabber:client'>");
             ReadAll(fd, 10s);
         }},
        {"closes during the handshake", [](int fd) { ReadN(fd, 10, 10s); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        RawServer server(c.Session);
        TSSLSocketCln s;
        s.SetTlsOptions(WithCa());
        ASSERT_TRUE(s.Connect("localhost", server.Port()));
        EXPECT_FALSE(s.Startup());
        // Failures give a result of zero or below, and no certificate fields are left over from
        // the unfinished handshake.
        EXPECT_LE(s.LastResult(), 0);
        EXPECT_EQ(s.CertField("so"), "");
        EXPECT_EQ(s.CertField("fp"), "");
        s.Close();
    }
}

TEST_F(Tls, SilentServerEndsAtTheHandshakeLimit)
{
    // The server reads but never writes, so only the handshake limit can end Startup.
    RawServer server([](int fd) { ReadAll(fd, 10s); });
    TSSLSocketCln s;
    TTlsOptions o = WithCa();
    o.HandshakeTimeout = std::chrono::milliseconds(300);
    s.SetTlsOptions(o);
    ASSERT_TRUE(s.Connect("localhost", server.Port()));
    auto t0 = Clock::now();
    EXPECT_FALSE(s.Startup());
    EXPECT_GE(Clock::now() - t0, 300ms);
    s.Close();
}

TEST_F(Tls, SendWhileAnotherThreadReadsAndCloseEndsTheReader)
{
    TlsServer server(Certs().ServerPem, Certs().ServerKey);
    TSSLSocketCln s;
    s.SetTlsOptions(WithCa());
    ASSERT_TRUE(s.Connect("localhost", server.Port()));
    ASSERT_TRUE(s.Startup());
    ASSERT_EQ(ReadN(s, 9), "<stream/>");

    // 3 MiB, 3,145,728 bytes, in a repeating A to Z pattern so lost or reordered bytes show; at
    // 100,000 per write it goes out as 31 full writes and one of 45,728.
    std::string payload(3 * 1024 * 1024, '\0');
    for (std::size_t i = 0; i < payload.size(); ++i)
        payload[i] = static_cast<char>('A' + i % 26);
    std::string got;
    std::atomic<bool> ended{false};
    // Atomic because the main thread polls it while the reader counts; got itself is read only
    // after join.
    std::atomic<std::size_t> count{0};
    std::thread reader([&] {
        std::uint8_t b;
        // Only Close() can end this wait in time for the test to finish.
        while (s.Connected()) {
            // A read that returns after Close is not counted, and the loop then sees Connected
            // false and ends.
            if (s.ReadByteTimeout(b, 3600) && s.Connected()) {
                got += static_cast<char>(b);
                ++count;
            }
        }
        ended = true;
    });
    // Many writes, as the session sends stanzas, while the echo comes back.
    for (std::size_t off = 0; off < payload.size(); off += 100000)
        s.SendText(payload.substr(off, 100000));
    // The limit is only a backstop against an echo that never completes.
    auto deadline = Clock::now() + 5min;
    while (Clock::now() < deadline && !ended && count < payload.size())
        std::this_thread::sleep_for(10ms);
    // Close wakes the reader; join follows so got is complete before the comparison.
    s.Close();
    reader.join();
    EXPECT_TRUE(got == payload) << "got " << got.size() << " of " << payload.size();
}
