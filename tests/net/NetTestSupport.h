#pragma once
// Loopback helpers for the transport tests: a raw listener, child processes,
// a recording poster and a capture of debug texts.

#include "core/WindowMessages.h"
#include "support/ChildProcess.h"
#include "support/DebugCapture.h"
#include "support/Descriptors.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <sys/types.h>
#include <thread>
#include <vector>

namespace nettest {

using namespace std::chrono_literals;

// A listening IPv4 (or IPv6) loopback socket on an ephemeral port.
class Listener {
public:
    explicit Listener(bool ipv6 = false);
    ~Listener();
    int Port() const { return PortNo; }
    // Accepted descriptor, or -1 after the time limit.
    int Accept(std::chrono::milliseconds limit = 10s);
    void Close();

private:
    int Fd = -1;
    int PortNo = 0;
};

using ombrix::test::ChildProcess;
using ombrix::test::DebugCapture;
using ombrix::test::FreePort;
using ombrix::test::ReadFile;
using ombrix::test::WriteAll;
using ombrix::test::WriteFile;
// Reads exactly n bytes (or less when the peer closes or the limit passes).
inline std::string ReadN(int fd, std::size_t n, std::chrono::milliseconds limit = 10s)
{
    return ombrix::test::ReadN(fd, n, limit);
}
// Reads until the peer closes.
inline std::string ReadAll(int fd, std::chrono::milliseconds limit = 10s)
{
    return ombrix::test::ReadAll(fd, limit);
}
inline void CloseFd(int fd)
{
    ombrix::test::CloseFd(fd);
}

class TempDir {
public:
    TempDir();
    ~TempDir();
    const std::string& Path() const { return Dir; }
    std::string File(const std::string& name) const { return Dir + "/" + name; }

private:
    std::string Dir;
};

// Runs a command line through the shell; returns its exit status.
int Run(const std::string& command);


struct Posted {
    int Msg;
    std::shared_ptr<ombrix::MessagePayload> Payload;
    // The connect thread's failure status (WM_CONNERR); 0 for other messages.
    int Status() const;
};

class RecordingPoster final : public ombrix::IMessagePoster {
public:
    bool PostPayload(std::unique_ptr<ombrix::MessagePayload> message) override;
    // Waits until a message with this number was posted.
    bool WaitFor(int msg, std::chrono::milliseconds limit = 30s);
    std::vector<Posted> Messages();

private:
    std::mutex Lock;
    std::condition_variable Cv;
    std::vector<Posted> List;
};

} // namespace nettest

namespace nettest {

// Certificates made once per test run with the openssl command.
struct TestCerts {
    bool Ok = false;
    std::string CaPem;
    std::string ServerPem, ServerKey; // CA-signed, CN=localhost, SAN localhost + 127.0.0.1
    std::string OtherPem, OtherKey;   // CA-signed, CN=other.example
    std::string SelfPem, SelfKey;     // self-signed, CN=localhost
    // "openssl x509 -fingerprint" of a certificate, for comparison.
    static std::string Fingerprint(const std::string& pem, const char* digest);
};
const TestCerts& Certs();

// An OpenSSL server on loopback: greets each client with "<stream/>" after the
// handshake and echoes what it reads, until the client goes away.
class TlsServer {
public:
    TlsServer(const std::string& certPem, const std::string& keyPem, int connections = 1);
    ~TlsServer();
    int Port() const { return L.Port(); }
    void Join();

private:
    Listener L;
    void* Ctx = nullptr;
    std::thread T;
};

// Accepts connections and runs 'session' on each descriptor (then closes it).
class RawServer {
public:
    explicit RawServer(std::function<void(int)> session, int connections = 1);
    ~RawServer();
    int Port() const { return L.Port(); }
    void Join();

private:
    Listener L;
    std::thread T;
};

} // namespace nettest
