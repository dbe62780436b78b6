/*
 * Runs one download on a worker thread: Execute calls Download, splits a successful body into the
 * record and posts the record, filled or empty, through poster_. Interrupt may run on another
 * thread and aborts the socket under socketLock_, the only state the threads share. One deadline,
 * fetch_.Limit from the start of Download, bounds the proxy wait, the send and every receive.
 */
#include "banners/HTTPAdvThread.h"

#include "banners/AdvRec.h"
#include "banners/BannerRequest.h"
#include "core/Log.h"
#include "core/WindowMessages.h"
#include "net/SvrSocket.h"

namespace ombrix {

namespace {
using Clock = std::chrono::steady_clock;
}

THTTPAdvThread::THTTPAdvThread(TBannerFetch fetch, std::unique_ptr<IMessagePoster> poster)
    : fetch_(std::move(fetch)), poster_(std::move(poster))
{
}

void THTTPAdvThread::Interrupt()
{
    std::lock_guard<std::mutex> g(socketLock_);
    if (socket_)
        socket_->Abort();
}

bool THTTPAdvThread::Download(std::string& body)
{
    auto socket = std::make_shared<TSvrSocket>();
    {
        std::lock_guard<std::mutex> g(socketLock_);
        // Published before the stop check, so an Interrupt either finds this socket to abort or
        // came earlier and is seen by StopRequested.
        socket_ = socket;
    }
    if (StopRequested())
        return false;
    const auto deadline = Clock::now() + fetch_.Limit;
    // Goes to zero or below once the deadline passes; both read loops stop on that.
    const auto left = [&] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    };
    socket->SetProxyTimeout(fetch_.Limit);
    const TProxySettings& p = fetch_.Proxy;
    if (!socket->Open(fetch_.Host, fetch_.Port, p.Kind, p.Host, p.Port, p.User, p.Pass) || !socket->Connected())
        return false;
    const std::string request = BannerRequestText(fetch_.Path, fetch_.Host, fetch_.Port);
    if (!socket->SendBufIdle(request.data(), request.size(), left()))
        return false;

    // Everything up to the body, within the header's cap.
    std::string head;
    std::size_t bodyStart = std::string::npos;
    char buf[16384];
    while (bodyStart == std::string::npos) {
        if (left().count() <= 0 || StopRequested())
            return false;
        std::size_t n = sizeof buf;
        // Here a closed connection (n == 0) before the blank line is a failure.
        if (!socket->ReceiveTimeout(buf, n, left()) || n == 0)
            return false;
        head.append(buf, n);
        bodyStart = head.find("\r\n\r\n");
        // Without the blank line yet, a head over 16 KB fails; with it, the blank line must end
        // within 16 KB.
        if (bodyStart == std::string::npos && head.size() > MaxBannerHeader)
            return false;
        if (bodyStart != std::string::npos && bodyStart + 4 > MaxBannerHeader)
            return false;
    }
    // The status line is the head up to its first CR LF.
    if (!IsSuccessStatus(std::string_view(head).substr(0, head.find("\r\n")))) {
        DebugText("Banner: the server answered " + head.substr(0, std::min<std::size_t>(head.find("\r\n"), 80)));
        return false;
    }
    // Bytes read past the blank line already belong to the body.
    body = head.substr(bodyStart + 4);
    // The rest, until the server closes.
    for (;;) {
        // Checked before each read, so any body over 512 KB fails even if the server closes right
        // after.
        if (body.size() > MaxBannerBody)
            return false;
        if (left().count() <= 0 || StopRequested())
            return false;
        std::size_t n = sizeof buf;
        if (!socket->ReceiveTimeout(buf, n, left()))
            return false;
        // The server closing the connection marks the end of the body.
        if (n == 0)
            return true;
        body.append(buf, n);
    }
}

void THTTPAdvThread::Execute()
{
    auto rec = std::make_unique<TAdvRec>();
    rec->Tag = fetch_.Tag;
    rec->Tag2 = fetch_.Tag2;
    std::string body;
    // A failed download or a body without two CR LF leaves Image empty, which BannerFeed ignores.
    if (Download(body)) {
        if (auto parts = SplitBannerBody(std::move(body))) {
            rec->Click = std::move(parts->Click);
            rec->Hint = std::move(parts->Hint);
            rec->Image = std::move(parts->Image);
        }
    }
    {
        // Under the lock because Interrupt may touch the socket at the same time.
        std::lock_guard<std::mutex> g(socketLock_);
        if (socket_)
            socket_->Close();
    }
    // The record's ownership passes to the receiver.
    poster_->PostPayload(std::move(rec));
}

} // namespace ombrix
