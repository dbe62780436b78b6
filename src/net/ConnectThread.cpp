/*
 * Runs one server connection attempt on its own thread. The constructor picks a plain or TLS
 * socket and starts Execute, which opens the socket (through a proxy when enabled), checks that it
 * is connected, runs Startup, then posts the result to the poster tagged with the attempt number.
 * Lock guards Cancelled, Succeeded and the hand-over of Socket, and Cancel aborts the socket under
 * that lock so blocking calls return. TakeSocket hands the socket over only after a success that
 * was not cancelled, and the destructor cancels and then joins.
 */
#include "net/ConnectThread.h"

#include "core/Log.h"
#include "core/Settings.h"
#include "core/WindowMessages.h"
#include "net/SvrSocket.h"
#include "net/SSLSocketCln.h"

namespace ombrix {

// ProxyTimeout and HandshakeTimeout are not copied from the settings, so they keep their struct
// defaults.
TConnectParams TConnectParams::FromSettings()
{
    TConnectParams p;
    p.ServerName = Settings.ServerName;
    p.ServerPort = Settings.ServerPort;
    p.ServerPortSSL = Settings.ServerPortSSL;
    p.UseSSL = Settings.UseSLL;
    p.ProxyEnabled = Settings.ProxyEnabled;
    p.ProxySvr = Settings.ProxySvr;
    p.ProxyPort = Settings.ProxyPort;
    p.ProxyUser = Settings.ProxyUser;
    p.ProxyPass = Settings.ProxyPass;
    p.CAFile = Settings.CAFile;
    p.TrustedFingerprints = Settings.TrustedFingerprints;
    return p;
}

TConnectThread::TConnectThread(IMessagePoster& poster, TConnectParams params, std::intptr_t attempt)
    : Poster(poster), Params(std::move(params)), Attempt(attempt)
{
    // Only the TLS socket gets the server name, CA file, fingerprints and handshake timeout; the
    // plain socket gets none of them.
    if (Params.UseSSL) {
        auto ssl = std::make_unique<TSSLSocketCln>();
        TTlsOptions o;
        o.HostName = Params.ServerName;
        o.CAFile = Params.CAFile;
        o.TrustedFingerprints = Params.TrustedFingerprints;
        o.HandshakeTimeout = Params.HandshakeTimeout;
        ssl->SetTlsOptions(std::move(o));
        Socket = std::move(ssl);
    } else {
        Socket = std::make_unique<TSvrSocket>();
    }
    Socket->SetProxyTimeout(Params.ProxyTimeout);
    // The thread starts last, so Socket and Params are fully set before Execute reads them.
    Thread = std::thread([this] { Execute(); });
}

TConnectThread::~TConnectThread()
{
    // Cancelling first makes a blocked attempt return promptly, so the join does not wait out its
    // timeouts.
    Cancel();
    Wait();
}

void TConnectThread::Cancel()
{
    std::lock_guard<std::mutex> g(Lock);
    // A repeated Cancel returns here, so Abort runs at most once.
    if (Cancelled)
        return;
    Cancelled = true;
    if (Socket)
        Socket->Abort();
}

void TConnectThread::Wait()
{
    // Joining from the worker thread itself would throw, so that case is skipped.
    if (Thread.joinable() && Thread.get_id() != std::this_thread::get_id())
        Thread.join();
}

std::unique_ptr<TSvrSocket> TConnectThread::TakeSocket()
{
    std::lock_guard<std::mutex> g(Lock);
    if (!Succeeded || Cancelled)
        return nullptr;
    return std::move(Socket);
}

void TConnectThread::Execute()
{
    DebugText("The connect thread is starting a connection attempt.");
    // The socket stays in place until TakeSocket(), which can only follow the
    // success message below, so this thread may use it without the lock.
    TSvrSocket& s = *Socket;
    try {
        int port = Params.UseSSL ? Params.ServerPortSSL : Params.ServerPort;
        // The && chain stops at the first failing step, so Startup runs only on a connected
        // socket.
        bool ok = s.Open(Params.ServerName, port, Params.ProxyEnabled, Params.ProxySvr,
                         Params.ProxyPort, Params.ProxyUser, Params.ProxyPass) &&
                  s.Connected() && s.Startup();
        int status = s.LastResult();
        std::optional<TCertInfo> cert;
        // A certificate is attached only for the not-trusted status and only when the socket is
        // the TLS kind.
        if (!ok && status == ConnErrCertNotTrusted)
            if (auto* ssl = dynamic_cast<TSSLSocketCln*>(&s))
                cert = ssl->Certificate();
        bool cancelled;
        {
            // Cancelled is read and Succeeded is written under one lock. A Cancel that arrives
            // first makes this attempt count as cancelled, and a later Cancel makes TakeSocket
            // return null.
            std::lock_guard<std::mutex> g(Lock);
            cancelled = Cancelled;
            Succeeded = ok && !cancelled;
        }
        // A socket that connected just as Cancel arrived is closed too, so it is not left open.
        if (!ok || cancelled)
            s.Close();
        if (cancelled)
            DebugText("The connection attempt was cancelled.");
        else if (ok)
            Poster.Post(TConnectedMsg(Attempt));
        else
            Poster.Post(TConnErrMsg(Attempt, status, std::move(cert)));
    } catch (const std::exception& e) {
        // An exception is reported as status 0 without a certificate, and this branch posts the
        // error even after Cancel.
        DebugText(std::string("The connection attempt failed with an exception: ") + e.what());
        s.Close();
        Poster.Post(TConnErrMsg(Attempt, 0));
    }
    // The exit message is posted on every path, after any result message.
    Poster.Post(TConnExitMsg(Attempt));
    DebugText("The connect thread has ended.");
}

} // namespace ombrix
