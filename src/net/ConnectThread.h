#pragma once
// TConnectThread: opens the session connection in the background and reports
// to the main window, each message naming the attempt it belongs to:
//   TConnectedMsg (WM_OMBRIXCONNECTED)  the socket is connected and started
//   TConnErrMsg (WM_CONNERR)            0/-1 failure, 2/3/4 proxy status,
//                                       5 certificate not trusted (with the certificate)
//   TConnExitMsg (WM_CONNEXIT)          always, last
// After WM_OMBRIXCONNECTED the main thread takes the socket with TakeSocket()
// and owns it from then on. Cancel() ends a running attempt promptly (name
// look-up, connect, proxy negotiation, TLS handshake); a cancelled attempt
// posts only TConnExitMsg. The destructor cancels and waits.

#include "core/WindowMessages.h"
#include "net/SSLSocketCln.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace ombrix {

class TSvrSocket;

struct TConnectedMsg final : TMessage<WM_OMBRIXCONNECTED> {
    explicit TConnectedMsg(std::intptr_t attempt) : Attempt(attempt) {}
    std::intptr_t Attempt;
};
// The proxy is through; what follows is the server connection.
struct TProxyOkMsg final : TMessage<WM_PROXYOK> {
    explicit TProxyOkMsg(std::intptr_t attempt) : Attempt(attempt) {}
    std::intptr_t Attempt;
};
struct TConnErrMsg final : TMessage<WM_CONNERR> {
    TConnErrMsg(std::intptr_t attempt, int status, std::optional<TCertInfo> cert = {})
        : Attempt(attempt), Status(status), Cert(std::move(cert))
    {
    }
    std::intptr_t Attempt;
    int Status;
    std::optional<TCertInfo> Cert; // with ConnErrCertNotTrusted
};
struct TConnExitMsg final : TMessage<WM_CONNEXIT> {
    explicit TConnExitMsg(std::intptr_t attempt) : Attempt(attempt) {}
    std::intptr_t Attempt;
};

// What one connection attempt uses, copied from the settings on the main
// thread so that the background thread never reads them while they change.
struct TConnectParams {
    std::string ServerName;
    int ServerPort = 5222;
    int ServerPortSSL = 5223;
    bool UseSSL = true;
    int ProxyEnabled = 0;
    std::string ProxySvr;
    int ProxyPort = 1080;
    std::string ProxyUser;
    std::string ProxyPass;
    std::string CAFile;
    std::vector<std::string> TrustedFingerprints;
    std::chrono::milliseconds ProxyTimeout{30000};
    std::chrono::milliseconds HandshakeTimeout{30000};

    // From ombrix::Settings; call on the main thread.
    static TConnectParams FromSettings();
};

class TConnectThread {
public:
    // Creates the socket (TLS when UseSSL) and starts the attempt at once;
    // its messages carry attempt.
    TConnectThread(IMessagePoster& poster, TConnectParams params, std::intptr_t attempt = 0);
    ~TConnectThread();
    TConnectThread(const TConnectThread&) = delete;
    TConnectThread& operator=(const TConnectThread&) = delete;

    // Any thread; returns at once. The attempt ends shortly after.
    void Cancel();
    // Waits for the thread to end.
    void Wait();
    // The connected socket after TConnectedMsg; null before, after a
    // failure, after Cancel() or when already taken.
    std::unique_ptr<TSvrSocket> TakeSocket();

private:
    void Execute();

    IMessagePoster& Poster;
    TConnectParams Params;
    const std::intptr_t Attempt;
    std::mutex Lock;
    std::unique_ptr<TSvrSocket> Socket;
    bool Succeeded = false;
    bool Cancelled = false;
    std::thread Thread;
};

} // namespace ombrix
