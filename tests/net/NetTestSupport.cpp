/*
 * Implements the loopback helpers the transport tests share. Listener binds a loopback socket to a
 * port the kernel picks and reports it, and TlsServer and RawServer each own a Listener plus one
 * background thread that serves a fixed number of clients one after another. RecordingPoster
 * stores every posted message under a mutex and wakes threads blocked in WaitFor. Certs() makes
 * one set of certificates with the openssl command, in a TempDir that lives until the process
 * exits. Run passes command lines to the shell and turns the wait status into an exit code.
 */
#include "NetTestSupport.h"

#include "net/ConnectThread.h"

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <netinet/in.h>
#include <poll.h>
#include <sstream>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace nettest {

Listener::Listener(bool ipv6)
{
    // SOCK_CLOEXEC closes the descriptor on exec, so commands started through Run do not inherit
    // the listening socket.
    Fd = ::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (Fd < 0)
        throw std::runtime_error("socket");
    // SO_REUSEADDR lets a port be bound again while earlier connections on it still linger.
    int one = 1;
    ::setsockopt(Fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    // The zeroed storage leaves the port at 0, so bind picks a free port; getsockname reads it
    // back below.
    sockaddr_storage ss{};
    socklen_t len;
    if (ipv6) {
        auto* a = reinterpret_cast<sockaddr_in6*>(&ss);
        a->sin6_family = AF_INET6;
        a->sin6_addr = in6addr_loopback;
        len = sizeof *a;
    } else {
        auto* a = reinterpret_cast<sockaddr_in*>(&ss);
        a->sin_family = AF_INET;
        a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        len = sizeof *a;
    }
    if (::bind(Fd, reinterpret_cast<sockaddr*>(&ss), len) != 0 || ::listen(Fd, 16) != 0)
        throw std::runtime_error("bind/listen");
    // getsockname takes the buffer size in and returns the written size, so len must be reset from
    // the smaller size bind used.
    len = sizeof ss;
    ::getsockname(Fd, reinterpret_cast<sockaddr*>(&ss), &len);
    // The port comes back in network byte order and is converted for Port().
    PortNo = ipv6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port)
                  : ntohs(reinterpret_cast<sockaddr_in*>(&ss)->sin_port);
}

Listener::~Listener() { Close(); }

void Listener::Close()
{
    // Setting Fd to -1 makes Close idempotent, so the destructor after an explicit Close does not
    // close the number twice.
    if (Fd >= 0)
        ::close(Fd);
    Fd = -1;
}

int Listener::Accept(std::chrono::milliseconds limit)
{
    pollfd p{Fd, POLLIN, 0};
    // A timeout (poll returns 0) and a poll error both give -1 without accepting; for the default
    // 10s the poll waits at most 10000 ms.
    if (::poll(&p, 1, static_cast<int>(limit.count())) <= 0)
        return -1;
    return ::accept4(Fd, nullptr, nullptr, SOCK_CLOEXEC);
}

TempDir::TempDir()
{
    // mkdtemp rewrites the six X characters in place, which is why the template is a writable
    // array.
    char tmpl[] = "/tmp/ombrix-net-XXXXXX";
    if (!::mkdtemp(tmpl))
        throw std::runtime_error("mkdtemp");
    Dir = tmpl;
}

TempDir::~TempDir()
{
    // The exit status of the removal is ignored; a destructor has no way to report it.
    Run("rm -rf '" + Dir + "'");
}

int Run(const std::string& command)
{
    int rc = std::system(command.c_str());
    // std::system returns a wait status; a command that exits normally gives its exit code (0 on
    // success), and one ended by a signal gives -1.
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

int Posted::Status() const
{
    // Only a TConnErrMsg payload carries a status; when PayloadAs yields null, the message counts
    // as status 0.
    const auto* err = ombrix::PayloadAs<ombrix::TConnErrMsg>(*Payload);
    return err ? err->Status : 0;
}

bool RecordingPoster::PostPayload(std::unique_ptr<ombrix::MessagePayload> message)
{
    {
        std::lock_guard<std::mutex> g(Lock);
        // The number is read before the payload is moved into the shared pointer.
        const int msg = message->Number();
        List.push_back({msg, std::shared_ptr<ombrix::MessagePayload>(std::move(message))});
    }
    // Notifying after the lock is released means woken waiters do not block at once on the mutex.
    Cv.notify_all();
    return true;
}

bool RecordingPoster::WaitFor(int msg, std::chrono::milliseconds limit)
{
    std::unique_lock<std::mutex> g(Lock);
    // The predicate scans the whole list, so a message posted before WaitFor was called also
    // counts; the result is false only when the limit passes without it.
    return Cv.wait_for(g, limit, [&] {
        for (const auto& m : List)
            if (m.Msg == msg)
                return true;
        return false;
    });
}

std::vector<Posted> RecordingPoster::Messages()
{
    std::lock_guard<std::mutex> g(Lock);
    // Returns a copy, so callers can look at it while the poster keeps recording; the payloads are
    // shared, not duplicated.
    return List;
}

} // namespace nettest

#include <openssl/ssl.h>

namespace nettest {

std::string TestCerts::Fingerprint(const std::string& pem, const char* digest)
{
    TempDir d;
    // The output goes to a file in a temporary directory that is removed when the function
    // returns.
    Run(std::string("openssl x509 -noout -fingerprint -") + digest + " -in '" + pem + "' > '" +
        d.File("fp") + "'");
    std::string out = ReadFile(d.File("fp"));
    auto eq = out.find('=');
    // Keeps only what follows the first '=', then strips line ends: "X=AA:BB\n" gives "AA:BB".
    // With no '=' (for example, when the command failed) the result is empty.
    out = eq == std::string::npos ? "" : out.substr(eq + 1);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r'))
        out.pop_back();
    return out;
}

const TestCerts& Certs()
{
    // The directory is a function-local static, so the certificate files stay until exit; the
    // lambda below runs once, even with concurrent callers.
    static TempDir dir;
    static const TestCerts certs = [] {
        TestCerts c;
        auto f = [](const char* n) { return dir.File(n); };
        const std::string ec = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes ";
        const std::string q = " >/dev/null 2>&1";
        // The extension files supply the subjectAltName entries used when the CA signs the two
        // requests.
        WriteFile(f("server.ext"), "subjectAltName=DNS:localhost,IP:127.0.0.1\n");
        WriteFile(f("other.ext"), "subjectAltName=DNS:other.example\n");
        // The && chain stops at the first command that fails; Ok then stays false, but every path
        // is still filled in.
        bool ok =
            Run("openssl req -x509" + ec + "-keyout " + f("ca.key") + " -out " + f("ca.pem") +
                " -days 3 -subj '/C=DE/O=Ombrix Test/CN=Ombrix Test CA'"
                " -addext basicConstraints=critical,CA:TRUE"
                " -addext keyUsage=critical,keyCertSign,cRLSign" + q) == 0 &&
            Run("openssl req" + ec + "-keyout " + f("server.key") + " -out " + f("server.csr") +
                " -subj '/C=DE/ST=Berlin/L=Berlin/O=Ombrix Test Server/OU=Ops"
                "/emailAddress=ops@example.org/CN=localhost'" + q) == 0 &&
            Run("openssl x509 -req -in " + f("server.csr") + " -CA " + f("ca.pem") + " -CAkey " +
                f("ca.key") + " -CAcreateserial -days 3 -out " + f("server.pem") +
                " -extfile " + f("server.ext") + q) == 0 &&
            Run("openssl req" + ec + "-keyout " + f("other.key") + " -out " + f("other.csr") +
                " -subj '/CN=other.example'" + q) == 0 &&
            Run("openssl x509 -req -in " + f("other.csr") + " -CA " + f("ca.pem") + " -CAkey " +
                f("ca.key") + " -CAcreateserial -days 3 -out " + f("other.pem") + " -extfile " +
                f("other.ext") + q) == 0 &&
            Run("openssl req -x509" + ec + "-keyout " + f("self.key") + " -out " + f("self.pem") +
                " -days 3 -subj '/CN=localhost' -addext subjectAltName=DNS:localhost" + q) == 0;
        c.Ok = ok;
        c.CaPem = f("ca.pem");
        c.ServerPem = f("server.pem");
        c.ServerKey = f("server.key");
        c.OtherPem = f("other.pem");
        c.OtherKey = f("other.key");
        c.SelfPem = f("self.pem");
        c.SelfKey = f("self.key");
        return c;
    }();
    return certs;
}

TlsServer::TlsServer(const std::string& certPem, const std::string& keyPem, int connections)
{
    // One context serves all connections and is freed only in the destructor, after the thread has
    // finished with it.
    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    SSL_CTX_use_certificate_chain_file(ctx, certPem.c_str());
    SSL_CTX_use_PrivateKey_file(ctx, keyPem.c_str(), SSL_FILETYPE_PEM);
    Ctx = ctx;
    T = std::thread([this, ctx, connections] {
        // OpenSSL writes to the socket with write(); a client that has gone
        // away must not kill the test process.
        sigset_t pipe;
        sigemptyset(&pipe);
        sigaddset(&pipe, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
        // Clients are served one at a time; the thread ends after 'connections' clients or when
        // none arrives within 30 s.
        for (int i = 0; i < connections; ++i) {
            int fd = L.Accept(30s);
            if (fd < 0)
                return;
            SSL* ssl = SSL_new(ctx);
            SSL_set_fd(ssl, fd);
            // The greeting goes out only after a successful handshake; the echo then runs until a
            // read returns 0 or fails, or a write comes up short.
            if (SSL_accept(ssl) == 1 && SSL_write(ssl, "<stream/>", 9) == 9) {
                char buf[16384];
                for (int n; (n = SSL_read(ssl, buf, sizeof buf)) > 0;)
                    if (SSL_write(ssl, buf, n) != n)
                        break;
            }
            SSL_free(ssl);
            CloseFd(fd);
        }
    });
}

TlsServer::~TlsServer()
{
    // Joining first is required, because the server thread still uses the context that is freed
    // next.
    Join();
    SSL_CTX_free(static_cast<SSL_CTX*>(Ctx));
}

void TlsServer::Join()
{
    if (T.joinable())
        T.join();
}

RawServer::RawServer(std::function<void(int)> session, int connections)
{
    T = std::thread([this, session, connections] {
        for (int i = 0; i < connections; ++i) {
            int fd = L.Accept(30s);
            if (fd < 0)
                return;
            // The session runs on the server thread; the descriptor is closed only after it
            // returns.
            session(fd);
            CloseFd(fd);
        }
    });
}

RawServer::~RawServer() { Join(); }

void RawServer::Join()
{
    if (T.joinable())
        T.join();
}

} // namespace nettest
