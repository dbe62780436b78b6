/*
 * Runs a danted SOCKS server on a loopback port for tests, with its config and log in a fresh
 * temporary directory. The constructor writes a config, starts danted in its own process group and
 * waits until the port accepts connections, trying up to three ports; up_ records success. The
 * destructor stops it and removes the directory.
 */
#include "Danted.h"

#include "Descriptors.h"

#include <arpa/inet.h>
#include <cstdlib>
#include <fcntl.h>
#include <netinet/in.h>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace ombrix::test {

bool WaitForPort(int port, ChildProcess& server, std::chrono::milliseconds backstop)
{
    const auto deadline = std::chrono::steady_clock::now() + backstop;
    // Checking Running each round ends the wait as soon as danted exits, instead of at the
    // backstop.
    while (server.Running() && std::chrono::steady_clock::now() < deadline) {
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<std::uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        ::close(fd);
        if (ok)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

bool Danted::Installed()
{
    const int rc = std::system("command -v danted >/dev/null 2>&1");
    // std::system returns a wait status; command -v exits with 0 only when danted is found in
    // PATH.
    return WIFEXITED(rc) && WEXITSTATUS(rc) == 0;
}

Danted::Danted(const std::string& socksMethod)
{
    // mkdtemp replaces the X characters in place, so tmpl then holds the new directory's path.
    char tmpl[] = "/tmp/ombrix-danted-XXXXXX";
    if (!::mkdtemp(tmpl))
        throw std::runtime_error("mkdtemp");
    dir_ = tmpl;
    for (int attempt = 0; attempt < 3 && !up_; ++attempt) {
        port_ = FreePort();
        const std::string conf = "logoutput: stderr\n"
                                 "internal: 127.0.0.1 port = " + std::to_string(port_) + "\n"
                                 "external: 127.0.0.1\n"
                                 "clientmethod: none\n"
                                 "socksmethod: " + socksMethod + "\n"
                                 "user.privileged: root\n"
                                 "user.unprivileged: nobody\n"
                                 "client pass {\n  from: 127.0.0.0/8 to: 0.0.0.0/0\n}\n"
                                 "socks pass {\n  from: 127.0.0.0/8 to: 0.0.0.0/0\n"
                                 "  command: connect\n  protocol: tcp\n}\n";
        WriteFile(dir_ + "/danted.conf", conf);
        // O_TRUNC gives each attempt a fresh log; the parent's copy is closed once the child has
        // its own.
        int log = ::open((dir_ + "/danted.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        // Its own process group, so that its helpers end with it.
        proc_ = std::make_unique<ChildProcess>();
        proc_->Start({"danted", "-N", "1", "-f", dir_ + "/danted.conf", "-p", dir_ + "/danted.pid"},
                     {-1, log, log}, true);
        CloseFd(log);
        up_ = WaitForPort(port_, *proc_);
        // A failed attempt is stopped before the next port is tried.
        if (!up_)
            proc_->Stop();
    }
}

Danted::~Danted()
{
    if (proc_)
        proc_->Stop();
    [[maybe_unused]] int rc = std::system(("rm -rf '" + dir_ + "'").c_str());
}

std::string Danted::Log() const
{
    return ReadFile(dir_ + "/danted.log");
}

}  // namespace ombrix::test
