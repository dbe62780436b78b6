#pragma once
// TConnectThread: opens the session connection in the background and reports
// to the main window:
//   WM_OMBRIXCONNECTED (wParam 0)  the socket is connected and started
//   WM_CONNERR (wParam = status)   0/-1 failure, 2/3/4 proxy status,
//                                  5 certificate not trusted (payload TCertInfo)
//   WM_CONNEXIT (wParam 0)         always, last
// After WM_OMBRIXCONNECTED the main thread takes the socket with TakeSocket()
// and owns it from then on. Cancel() ends a running attempt promptly (name
// look-up, connect, proxy negotiation, TLS handshake); a cancelled attempt
// posts only WM_CONNEXIT. The destructor cancels and waits.

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace ombrix {

class IMessagePoster;
class TSvrSocket;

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
    // Creates the socket (TLS when UseSSL) and starts the attempt at once.
    TConnectThread(IMessagePoster& poster, TConnectParams params);
    ~TConnectThread();
    TConnectThread(const TConnectThread&) = delete;
    TConnectThread& operator=(const TConnectThread&) = delete;

    // Any thread; returns at once. The attempt ends shortly after.
    void Cancel();
    // Waits for the thread to end.
    void Wait();
    // The connected socket after WM_OMBRIXCONNECTED; null before, after a
    // failure, after Cancel() or when already taken.
    std::unique_ptr<TSvrSocket> TakeSocket();

private:
    void Execute();

    IMessagePoster& Poster;
    TConnectParams Params;
    std::mutex Lock;
    std::unique_ptr<TSvrSocket> Socket;
    bool Succeeded = false;
    bool Cancelled = false;
    std::thread Thread;
};

} // namespace ombrix
