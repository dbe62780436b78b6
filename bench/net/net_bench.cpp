// Read throughput of a stanza stream over loopback: the session reader's
// one-byte ReadByteTimeout against a raw 64 KB read loop, plain and TLS. And
// how soon a waiting reader wakes when data arrives: a one-byte round trip to
// an echoing peer, read by ReadByteTimeout against a raw blocking recv (a
// reader that polled in steps would show the step here).

#include "net/SvrSocket.h"
#include "net/SSLSocketCln.h"

#include <benchmark/benchmark.h>

#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <arpa/inet.h>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

// 32 << 20 is 33,554,432 bytes per iteration, 512 copies of the 64 KiB block.
constexpr std::size_t StreamBytes = 32u << 20;

// Built on first call and kept; stanzas are appended until 65,536 bytes are reached, then cut to
// exactly that, so the last stanza in a block is partial and the next block starts mid-stream.
const std::string& StanzaBlock()
{
    static const std::string block = [] {
        std::string s;
        int i = 0;
        while (s.size() < 65536) {
            s += "<message from='user" + std::to_string(i) +
                 "@jabber.ombrix.net/home' to='me@jabber.ombrix.net' type='chat' id='" +
                 std::to_string(i) + "'><body>Hello there, this is message number " +
                 std::to_string(i) + ".</body></message>";
            ++i;
        }
        s.resize(65536);
        return s;
    }();
    return block;
}

// Listens on loopback port 0 so the system picks a free port, then reads that port back with
// getsockname; a backlog of 4 lets a client connect before accept runs.
struct Server {
    int ListenFd = -1;
    int Port = 0;
    Server()
    {
        ListenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(ListenFd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(ListenFd, 4);
        socklen_t len = sizeof a;
        ::getsockname(ListenFd, reinterpret_cast<sockaddr*>(&a), &len);
        Port = ntohs(a.sin_port);
    }
    ~Server() { ::close(ListenFd); }
};

// Counts the bytes send accepted until at least StreamBytes, then closes, which the reader sees as
// the end of the stream.
void SendPlain(int fd)
{
    const std::string& b = StanzaBlock();
    for (std::size_t sent = 0; sent < StreamBytes;) {
        ssize_t n = ::send(fd, b.data(), b.size(), MSG_NOSIGNAL);
        if (n <= 0)
            break;
        sent += static_cast<std::size_t>(n);
    }
    ::close(fd);
}

// A self-signed P-256 certificate for CN localhost, valid one day, issuer equal to subject; its
// SHA-256 digest is kept as lowercase hex for the client to pin. The context takes its own
// references, so cert and key are freed here.
struct TlsServerCtx {
    SSL_CTX* Ctx = nullptr;
    std::string Sha256;
    TlsServerCtx()
    {
        EVP_PKEY* key = EVP_EC_gen("P-256");
        X509* cert = X509_new();
        X509_set_version(cert, 2);
        ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
        X509_gmtime_adj(X509_getm_notBefore(cert), 0);
        X509_gmtime_adj(X509_getm_notAfter(cert), 86400);
        X509_set_pubkey(cert, key);
        X509_NAME* name = X509_get_subject_name(cert);
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char*>("localhost"), -1, -1, 0);
        X509_set_issuer_name(cert, name);
        X509_sign(cert, key, EVP_sha256());
        unsigned char md[EVP_MAX_MD_SIZE];
        unsigned len = 0;
        X509_digest(cert, EVP_sha256(), md, &len);
        // Two hex digits and the terminator.
        char hex[3];
        for (unsigned i = 0; i < len; ++i) {
            std::snprintf(hex, sizeof hex, "%.2x", md[i]);
            Sha256 += hex;
        }
        Ctx = SSL_CTX_new(TLS_server_method());
        SSL_CTX_use_certificate(Ctx, cert);
        SSL_CTX_use_PrivateKey(Ctx, key);
        X509_free(cert);
        EVP_PKEY_free(key);
    }
    ~TlsServerCtx() { SSL_CTX_free(Ctx); }
};

// One context for every TLS run, built on the first call, whether that comes from the server
// thread or the client's fingerprint lookup.
TlsServerCtx& TlsCtx()
{
    static TlsServerCtx ctx;
    return ctx;
}

// If the handshake fails nothing is written, the reader's count stays short and Run reports the
// cut.
void SendTls(int fd)
{
    SSL* ssl = SSL_new(TlsCtx().Ctx);
    SSL_set_fd(ssl, fd);
    if (SSL_accept(ssl) == 1) {
        const std::string& b = StanzaBlock();
        for (std::size_t sent = 0; sent < StreamBytes;) {
            int n = SSL_write(ssl, b.data(), static_cast<int>(b.size()));
            if (n <= 0)
                break;
            sent += static_cast<std::size_t>(n);
        }
        SSL_shutdown(ssl);
    }
    SSL_free(ssl);
    ::close(fd);
}

// Each iteration accepts one connection on a server thread that streams StreamBytes, while consume
// connects, reads to the end and returns the bytes it got; the join comes before the check so the
// sender has finished. Bytes processed give the throughput.
template <class Consume>
void Run(benchmark::State& state, bool tls, Consume consume)
{
    Server server;
    for (auto _ : state) {
        std::thread t([&] {
            int fd = ::accept(server.ListenFd, nullptr, nullptr);
            tls ? SendTls(fd) : SendPlain(fd);
        });
        std::size_t got = consume(server.Port);
        t.join();
        if (got < StreamBytes)
            state.SkipWithError("stream cut short");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * StreamBytes));
}

// One byte per call until ReadByteTimeout fails or the socket no longer reports connected; the
// bytes are summed so the loop is kept.
std::size_t ReadBytes(ombrix::TSvrSocket& s)
{
    std::size_t n = 0;
    unsigned sum = 0;
    std::uint8_t b;
    while (s.ReadByteTimeout(b, 2)) {
        if (!s.Connected())
            break;
        sum += b;
        ++n;
    }
    benchmark::DoNotOptimize(sum);
    return n;
}

// Baseline: 64 KiB recv calls until the peer's close makes recv return 0.
void BM_PlainRawRecv64K(benchmark::State& state)
{
    Run(state, false, [](int port) {
        int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<std::uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        std::vector<char> buf(65536);
        std::size_t n = 0;
        for (ssize_t r; (r = ::recv(fd, buf.data(), buf.size(), 0)) > 0;)
            n += static_cast<std::size_t>(r);
        ::close(fd);
        return n;
    });
}

void BM_PlainReadByteTimeout(benchmark::State& state)
{
    Run(state, false, [](int port) {
        ombrix::TSvrSocket s;
        s.Connect("127.0.0.1", port);
        return ReadBytes(s);
    });
}

// SSL_read until it returns 0 or less at the server's shutdown and close.
void BM_TlsRawSslRead64K(benchmark::State& state)
{
    Run(state, true, [](int port) {
        int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<std::uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
        SSL* ssl = SSL_new(ctx);
        SSL_set_fd(ssl, fd);
        std::size_t n = 0;
        if (SSL_connect(ssl) == 1) {
            std::vector<char> buf(65536);
            for (int r; (r = SSL_read(ssl, buf.data(), static_cast<int>(buf.size()))) > 0;)
                n += static_cast<std::size_t>(r);
        }
        SSL_free(ssl);
        SSL_CTX_free(ctx);
        ::close(fd);
        return n;
    });
}

// Trusts the self-signed server by its pinned fingerprint; "localhost" matches the certificate's
// CN. On a failed connect or startup 0 bytes are returned, so Run reports the stream cut short.
void BM_TlsReadByteTimeout(benchmark::State& state)
{
    Run(state, true, [](int port) {
        ombrix::TSSLSocketCln s;
        ombrix::TTlsOptions o;
        o.TrustedFingerprints = {TlsCtx().Sha256};
        s.SetTlsOptions(o);
        if (!s.Connect("localhost", port) || !s.Startup())
            return std::size_t{0};
        return ReadBytes(s);
    });
}

// Accepts the connection and echoes every byte back on a thread of its own.
int AcceptEcho(Server& server, std::thread& echo)
{
    // Blocks until the client connects, so callers connect first. The echo ends when recv or send
    // stops moving one byte, as after the client's shutdown.
    int peer = ::accept(server.ListenFd, nullptr, nullptr);
    echo = std::thread([peer] {
        char b;
        while (::recv(peer, &b, 1, 0) == 1 && ::send(peer, &b, 1, MSG_NOSIGNAL) == 1) {
        }
    });
    return peer;
}

// TCP_NODELAY on both ends so a single byte is sent at once rather than held; each iteration is
// one full round trip.
void BM_RawRecvRoundTrip(benchmark::State& state)
{
    Server server;
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(server.Port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    std::thread echo;
    int peer = AcceptEcho(server, echo);
    ::setsockopt(peer, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    for (auto _ : state) {
        char c = 'p';
        if (::send(fd, &c, 1, MSG_NOSIGNAL) != 1 || ::recv(fd, &c, 1, 0) != 1) {
            state.SkipWithError("the echo did not come back");
            break;
        }
    }
    ::shutdown(fd, SHUT_RDWR);
    // The shutdown above makes the echo's recv return 0, which lets this join return.
    echo.join();
    ::close(peer);
    ::close(fd);
}

// The same round trip read through ReadByteTimeout; only the echoing end gets TCP_NODELAY here.
void BM_ReadByteTimeoutRoundTrip(benchmark::State& state)
{
    Server server;
    ombrix::TSvrSocket s;
    s.Connect("127.0.0.1", server.Port);
    std::thread echo;
    int peer = AcceptEcho(server, echo);
    int one = 1;
    ::setsockopt(peer, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    for (auto _ : state) {
        const char c = 'p';
        std::uint8_t b = 0;
        s.SendBuf(&c, 1);
        // The byte must come back within the call and be the one sent.
        if (!s.ReadByteTimeout(b, 5) || b != 'p') {
            state.SkipWithError("the echo did not come back");
            break;
        }
    }
    // Closed before the join, since the echo thread leaves its loop only once recv stops returning
    // a byte.
    s.Close();
    echo.join();
    ::close(peer);
}

} // namespace

// Real time, since most of a round trip is spent blocked and uses little CPU.
BENCHMARK(BM_RawRecvRoundTrip)->UseRealTime();
BENCHMARK(BM_ReadByteTimeoutRoundTrip)->UseRealTime();
// A minimum time of one second gives several 32 MiB streams per run.
BENCHMARK(BM_PlainRawRecv64K)->Unit(benchmark::kMillisecond)->MinTime(1.0)->UseRealTime();
BENCHMARK(BM_PlainReadByteTimeout)->Unit(benchmark::kMillisecond)->MinTime(1.0)->UseRealTime();
BENCHMARK(BM_TlsRawSslRead64K)->Unit(benchmark::kMillisecond)->MinTime(1.0)->UseRealTime();
BENCHMARK(BM_TlsReadByteTimeout)->Unit(benchmark::kMillisecond)->MinTime(1.0)->UseRealTime();

BENCHMARK_MAIN();
