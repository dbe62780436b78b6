/*
 * Tests TConnectThread against loopback servers. Each test builds TConnectParams, starts the
 * thread with a RecordingPoster, waits for WM_CONNEXIT, and then checks the order of the posted
 * message numbers, the error status, and whether TakeSocket hands out a socket. The cases are a
 * refused plain connection, a successful handover, TLS failures (including trusting a fingerprint
 * through the settings), and Cancel during a stalled proxy or TLS negotiation.
 */
#include "net/ConnectThread.h"

#include "core/Settings.h"
#include "core/WindowMessages.h"
#include "net/SvrSocket.h"
#include "net/SSLSocketCln.h"

#include "NetTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace nettest;
using ombrix::TConnectParams;
using ombrix::TConnectThread;

namespace {

TConnectParams Direct(int port, bool ssl)
{
    TConnectParams p;
    p.ServerName = "localhost";
    p.ServerPort = port;
    // Both ports are the same, so UseSSL alone decides which path the thread takes.
    p.ServerPortSSL = port;
    p.UseSSL = ssl;
    // The CA file is set only when the certificates were made; otherwise the path is left empty.
    p.CAFile = Certs().Ok ? Certs().CaPem : "";
    return p;
}

std::vector<int> Numbers(RecordingPoster& poster)
{
    std::vector<int> out;
    for (const auto& m : poster.Messages())
        out.push_back(m.Msg);
    return out;
}

} // namespace

TEST(ConnectThread, RefusedDirectConnectionPostsStatusZeroThenExit)
{
    RecordingPoster poster;
    // The port from FreePort has no listener, so the direct connect is refused.
    TConnectThread t(poster, Direct(FreePort(), false));
    ASSERT_TRUE(poster.WaitFor(ombrix::WM_CONNEXIT));
    // Waiting for the thread ensures nothing more can be posted before the messages are counted.
    t.Wait();
    auto msgs = poster.Messages();
    ASSERT_EQ(msgs.size(), 2u);
    EXPECT_EQ(msgs[0].Msg, ombrix::WM_CONNERR);
    EXPECT_EQ(msgs[0].Status(), 0);
    EXPECT_EQ(msgs[1].Msg, ombrix::WM_CONNEXIT);
    EXPECT_EQ(t.TakeSocket(), nullptr);
}

TEST(ConnectThread, ConnectedSocketIsHandedOverOnce)
{
    RawServer server([](int fd) {
        // The server greets and then keeps the connection open until the client closes it, so the
        // handed-over socket can still be read.
        WriteAll(fd, "<stream/>");
        ReadAll(fd, 10s);
    });
    RecordingPoster poster;
    TConnectThread t(poster, Direct(server.Port(), false));
    ASSERT_TRUE(poster.WaitFor(ombrix::WM_CONNEXIT));
    EXPECT_EQ(Numbers(poster),
              (std::vector<int>{ombrix::WM_OMBRIXCONNECTED, ombrix::WM_CONNEXIT}));
    auto socket = t.TakeSocket();
    ASSERT_NE(socket, nullptr);
    // A second TakeSocket gives null: the socket is handed over only once.
    EXPECT_EQ(t.TakeSocket(), nullptr);
    t.Cancel(); // too late to matter: the socket is ours now
    EXPECT_TRUE(socket->Connected());
    EXPECT_EQ(socket->LocalAddress(), "127.0.0.1");
    std::uint8_t b;
    ASSERT_TRUE(socket->ReadByteTimeout(b, 5));
    EXPECT_EQ(b, '<');
    socket->Close();
}

TEST(ConnectThread, TlsFailuresPostConnErr)
{
    if (!Certs().Ok)
        GTEST_SKIP() << "no test certificates";
    {
        // A plain server on the TLS port.
        RawServer server([](int fd) {
            WriteAll(fd, "<stream:stream>");
            ReadAll(fd, 10s);
        });
        RecordingPoster poster;
        TConnectThread t(poster, Direct(server.Port(), true));
        ASSERT_TRUE(poster.WaitFor(ombrix::WM_CONNEXIT));
        auto msgs = poster.Messages();
        ASSERT_EQ(msgs.size(), 2u);
        EXPECT_EQ(msgs[0].Msg, ombrix::WM_CONNERR);
        // The plain server never completes a handshake, so no certificate is attached to the
        // error.
        EXPECT_LE(msgs[0].Status(), 0);
        EXPECT_FALSE(ombrix::PayloadAs<ombrix::TConnErrMsg>(*msgs[0].Payload)->Cert);
    }
    {
        // A self-signed certificate: status 5 with the certificate; once the
        // user trusts its fingerprint (in the settings) the connection is made.
        TlsServer server(Certs().SelfPem, Certs().SelfKey, 2);
        std::string sha;
        {
            RecordingPoster poster;
            TConnectThread t(poster, Direct(server.Port(), true));
            ASSERT_TRUE(poster.WaitFor(ombrix::WM_CONNEXIT));
            auto msgs = poster.Messages();
            ASSERT_EQ(msgs.size(), 2u);
            EXPECT_EQ(msgs[0].Msg, ombrix::WM_CONNERR);
            EXPECT_EQ(msgs[0].Status(), ombrix::ConnErrCertNotTrusted);
            const auto& cert = ombrix::PayloadAs<ombrix::TConnErrMsg>(*msgs[0].Payload)->Cert;
            ASSERT_TRUE(cert);
            EXPECT_EQ(cert->Field("SURL"), "localhost");
            sha = cert->Sha256;
        }
        // Settings are reset to defaults and then filled in only with what FromSettings needs for
        // this attempt.
        ombrix::InitDefaults();
        ombrix::Settings.ServerName = "localhost";
        ombrix::Settings.ServerPortSSL = server.Port();
        ombrix::Settings.UseSLL = true;
        ombrix::Settings.TrustedFingerprints = {sha};
        RecordingPoster poster;
        TConnectThread t(poster, TConnectParams::FromSettings());
        // Resetting right after FromSettings has returned its parameters means later tests start
        // from defaults again.
        ombrix::InitDefaults();
        ASSERT_TRUE(poster.WaitFor(ombrix::WM_CONNEXIT));
        EXPECT_EQ(Numbers(poster),
                  (std::vector<int>{ombrix::WM_OMBRIXCONNECTED, ombrix::WM_CONNEXIT}));
        auto socket = t.TakeSocket();
        ASSERT_NE(socket, nullptr);
        // The connected socket presents the same certificate whose SHA-256 fingerprint was
        // trusted.
        EXPECT_EQ(socket->CertField("sha256"), sha);
        socket->Close();
    }
}

TEST(ConnectThread, CancelEndsAStalledAttempt)
{
    // A proxy and a TLS server that accept and then say nothing. The limits
    // are an hour, so only Cancel() can end the attempts while the test runs.
    std::atomic<int> accepted{0};
    // Each accept bumps the counter, and ReadAll then keeps the connection open and silent for up
    // to an hour.
    auto silent = [&accepted](int fd) {
        ++accepted;
        ReadAll(fd, 1h);
    };
    RawServer silentProxy(silent);
    RawServer silentTls(silent);
    TConnectParams viaProxy = Direct(5222, false);
    viaProxy.ProxyEnabled = 2;
    viaProxy.ProxySvr = "127.0.0.1";
    viaProxy.ProxyPort = silentProxy.Port();
    int attempts = 0;
    // The first attempt stalls in the proxy negotiation, and the second in the TLS handshake with
    // a server that says nothing.
    for (auto params : {viaProxy, Direct(silentTls.Port(), true)}) {
        params.ProxyTimeout = params.HandshakeTimeout = 1h;
        RecordingPoster poster;
        auto t = std::make_unique<TConnectThread>(poster, params);
        ++attempts;
        // Waiting until this attempt's connection was accepted ensures Cancel hits the negotiation
        // and not the connect.
        while (accepted < attempts) // then it is stuck in the negotiation
            std::this_thread::sleep_for(1ms);
        t->Cancel();
        t->Wait();
        // A cancelled attempt posts no WM_CONNERR, only the exit message.
        EXPECT_EQ(Numbers(poster), std::vector<int>{ombrix::WM_CONNEXIT});
        EXPECT_EQ(t->TakeSocket(), nullptr);
        // Destroying the thread object here ends this attempt before the next one starts.
        t.reset();
    }
}
