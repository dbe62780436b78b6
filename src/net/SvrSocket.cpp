/*
 * Wraps one non-blocking TCP descriptor for connecting, listening, sending and buffered receiving.
 * The descriptor is shared between threads through AcquireFd/ReleaseFd (FdUse), so a Close from
 * another thread only marks it pending while a call is using it. A wake pipe lets Close and Abort
 * end any poll in WaitFd, and name look-ups run on a helper thread so they can be abandoned.
 * Received bytes go into RxStore through Fill and are taken out by the byte, block and line
 * readers. Sends go through SendAll under SendLock, and the virtual RawSend/RawRecv let a subclass
 * insert TLS.
 */
#include "net/SvrSocket.h"

#include "core/Log.h"
#include "net/Socks.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <istream>
#include <memory>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace ombrix {

namespace {

// How far LineStep looks for CRLF. Without one in this window, it hands out the buffered bytes one
// at a time.
constexpr std::size_t LineWindow = 250;

int ErrnoCode() { return WinSockErrorFromErrno(errno); }

// A send's or receive's result; on "would block" it says to wait for 'wait'.
TIoResult Outcome(ssize_t n, TIoWait wait)
{
    // A non-negative n is a count. A negative n gets a WinSock-style error, and only would-block
    // also says which direction to wait for.
    TIoResult r;
    if (n >= 0) {
        r.Count = static_cast<long>(n);
        return r;
    }
    r.Count = -1;
    r.Error = ErrnoCode();
    if (r.Error == WSAEWOULDBLOCK)
        r.Wait = wait;
    return r;
}

// getaddrinfo cannot be interrupted, so a name look-up runs on a helper thread
// that the caller may abandon when the attempt is cancelled.
struct ResolveJob {
    // The lock guards Result and Error between the helper thread and the waiter. The helper writes
    // one byte to Pipe when it is done. The shared ownership keeps the pipe open for whichever
    // side finishes last.
    std::mutex Lock;
    std::vector<TNetAddress> Result;
    int Error = 0;
    int Pipe[2] = {-1, -1};
    ~ResolveJob()
    {
        if (Pipe[0] >= 0)
            ::close(Pipe[0]);
        if (Pipe[1] >= 0)
            ::close(Pipe[1]);
    }
};

} // namespace

// RxStore is allocated once and reused for every connection. The wake pipe is non-blocking, so
// Wake never blocks and DrainWake stops when it is empty. If the pipe cannot be made, both ends
// stay -1 and waits poll only the socket.
TSvrSocket::TSvrSocket() : RxStore(new char[RxCapacity])
{
    RxBegin = RxEnd = RxStore.get();
    if (::pipe2(WakePipe, O_NONBLOCK | O_CLOEXEC) != 0)
        WakePipe[0] = WakePipe[1] = -1;
}

TSvrSocket::~TSvrSocket()
{
    {
        std::lock_guard<std::mutex> g(FdLock);
        // The destructor closes the descriptor regardless of FdUsers.
        if (FdValue >= 0)
            ::close(FdValue);
        FdValue = -1;
    }
    if (WakePipe[0] >= 0)
        ::close(WakePipe[0]);
    if (WakePipe[1] >= 0)
        ::close(WakePipe[1]);
}

std::string TSvrSocket::CertField(const std::string&) const { return {}; }

int TSvrSocket::AcquireFd()
{
    std::lock_guard<std::mutex> g(FdLock);
    // Once a close is pending, no new user may start on the descriptor. Each success must be
    // matched by ReleaseFd, which FdUse does.
    if (FdValue < 0 || FdClosePending)
        return -1;
    ++FdUsers;
    return FdValue;
}

void TSvrSocket::ReleaseFd()
{
    std::lock_guard<std::mutex> g(FdLock);
    // The last user performs the deferred close, so the descriptor number cannot be reused while a
    // call is still using it.
    if (--FdUsers == 0 && FdClosePending) {
        if (::close(FdValue) != 0)
            SetLastError(ErrnoCode());
        FdValue = -1;
        FdClosePending = false;
    }
}

void TSvrSocket::Wake()
{
    if (WakePipe[1] >= 0) {
        char c = 1;
        // A failed write is ignored, because a full pipe already holds a pending wake.
        [[maybe_unused]] auto n = ::write(WakePipe[1], &c, 1);
    }
}

void TSvrSocket::DrainWake()
{
    // Empties the pipe, so an old wake does not cut short the next wait.
    if (WakePipe[0] < 0)
        return;
    char buf[64];
    while (::read(WakePipe[0], buf, sizeof buf) > 0) {
    }
}

bool TSvrSocket::WaitFd(int fd, TIoWait what, Clock::time_point deadline)
{
    // Returns true when the socket is ready or poll flags it; it returns false on deadline, poll
    // failure or a wake byte. The wake byte is not drained here, so it also ends other threads'
    // waits until DrainWake.
    pollfd p[2] = {{fd, static_cast<short>(what == TIoWait::Write ? POLLOUT : POLLIN), 0},
                   {WakePipe[0], POLLIN, 0}};
    nfds_t n = WakePipe[0] >= 0 ? 2 : 1;
    for (;;) {
        int timeout = -1;
        if (deadline != Never()) {
            auto left = deadline - Clock::now();
            if (left <= Clock::duration::zero())
                return false;
            // Rounded up, so the poll does not end just before the deadline and spin. For example,
            // 2.3 ms left gives 3 ms. Each poll is capped at one hour.
            auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
            timeout = static_cast<int>(std::min<long long>(ms, 3600 * 1000));
        }
        int r = ::poll(p, n, timeout);
        if (r < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (r == 0)
            continue; // the deadline check above decides
        if (n == 2 && p[1].revents)
            return false;
        return true;
    }
}

// Use count and pending close are reset for the new descriptor. A leftover wake from closing the
// previous socket is drained, so it cannot end this socket's first wait.
void TSvrSocket::Adopt(int fd)
{
    {
        std::lock_guard<std::mutex> g(FdLock);
        FdValue = fd;
        FdUsers = 0;
        FdClosePending = false;
        HandleValue.store(fd);
    }
    DrainWake();
}

void TSvrSocket::ResetForNewSocket()
{
    // Drops any unread bytes of the previous connection.
    RxBegin = RxEnd = RxStore.get();
}

void TSvrSocket::Close()
{
    {
        std::lock_guard<std::mutex> g(FdLock);
        // While calls are using the descriptor, it is only marked; the last ReleaseFd closes it.
        if (FdValue >= 0 && !FdClosePending) {
            if (FdUsers == 0) {
                if (::close(FdValue) != 0)
                    SetLastError(ErrnoCode());
                FdValue = -1;
            } else {
                FdClosePending = true;
            }
        }
        // Handle and state flags change at once, so Connected() is false before the wake below
        // reaches threads waiting in WaitFd.
        HandleValue.store(-1);
        ConnectedFlag.store(false, std::memory_order_release);
        BoundFlag = false;
    }
    Wake();
}

void TSvrSocket::Abort()
{
    // The flag is set before Close, so a woken waiter sees Aborted(); it stops ConnectTo, Connect
    // and ResolveCancellable.
    AbortFlag.store(true);
    Close();
}

void TSvrSocket::SetBlocking(bool flag)
{
    // Only BlockingFlag changes; the descriptor stays non-blocking at the OS level, and the flag
    // only decides whether reads wait in Fill.
    if (flag == Blocking() || !Connected())
        return;
    BlockingFlag.store(flag);
    SetLastResult(0);
    SetLastError(0);
}

bool TSvrSocket::ConnectTo(const TNetAddress& addr, int port)
{
    int fd = ::socket(addr.Family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        SetLastError(ErrnoCode());
        SetLastResult(-1);
        return false;
    }
    // Adopting before connect lets a Close or Abort from another thread reach the descriptor and
    // wake the wait.
    Adopt(fd);
    // Catches an Abort that arrived before Adopt drained its wake byte.
    if (Aborted()) {
        Close();
        SetLastError(WSAEINTR);
        SetLastResult(-1);
        return false;
    }
    bool ok = false;
    int err = 0;
    {
        FdUse use(*this);
        if (use.Fd < 0) {
            err = WSAEINTR;
        } else {
            sockaddr_storage ss;
            socklen_t len = addr.ToSockaddr(port, ss);
            if (::connect(use.Fd, reinterpret_cast<sockaddr*>(&ss), len) == 0) {
                ok = true;
            } else if (errno == EINPROGRESS || errno == EINTR) {
                if (WaitFd(use.Fd, TIoWait::Write, Never())) {
                    int soerr = 0;
                    socklen_t sl = sizeof soerr;
                    ::getsockopt(use.Fd, SOL_SOCKET, SO_ERROR, &soerr, &sl);
                    ok = soerr == 0;
                    err = WinSockErrorFromErrno(soerr);
                } else {
                    err = WSAEINTR;
                }
            } else {
                err = ErrnoCode();
            }
        }
    }
    if (!ok) {
        Close();
        SetLastError(err);
        SetLastResult(-1);
        return false;
    }
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // The receive buffer is reset only on success.
    ResetForNewSocket();
    ConnectedFlag.store(true, std::memory_order_release);
    SetLastResult(0);
    return true;
}

std::vector<TNetAddress> TSvrSocket::ResolveCancellable(const std::string& host, int* error)
{
    std::vector<TNetAddress> addrs;
    int err = 0;
    // Literals and empty hosts are answered directly. If the pipe cannot be made, the look-up
    // blocks on this thread.
    if (!NeedsLookup(host)) {
        addrs = ResolveAddress(host, &err);
    } else {
        auto job = std::make_shared<ResolveJob>();
        if (::pipe2(job->Pipe, O_NONBLOCK | O_CLOEXEC) != 0) {
            addrs = ResolveAddress(host, &err);
        } else {
            // The thread holds its own copies of job and host, so it can outlive this call; it is
            // detached and never joined.
            std::thread([job, host] {
                int e = 0;
                auto r = ResolveAddress(host, &e);
                {
                    std::lock_guard<std::mutex> g(job->Lock);
                    job->Result = std::move(r);
                    job->Error = e;
                }
                char c = 1;
                [[maybe_unused]] auto n = ::write(job->Pipe[1], &c, 1);
            }).detach();
            // Clears old wake bytes, so only a wake from now on is seen.
            DrainWake();
            pollfd p[2] = {{job->Pipe[0], POLLIN, 0}, {WakePipe[0], POLLIN, 0}};
            nfds_t n = WakePipe[0] >= 0 ? 2 : 1;
            for (;;) {
                // Checked on every round, so the wake byte from Abort ends the wait; a wake from
                // Close alone does not.
                if (Aborted()) {
                    err = WSAEINTR;
                    break;
                }
                int r = ::poll(p, n, -1);
                if (r < 0 && errno == EINTR)
                    continue;
                if (r > 0 && p[0].revents) {
                    std::lock_guard<std::mutex> g(job->Lock);
                    addrs = job->Result;
                    err = job->Error;
                    break;
                }
                if (r > 0 && n == 2 && p[1].revents) {
                    DrainWake();
                    continue; // only an Abort ends the wait
                }
                if (r < 0) {
                    err = ErrnoCode();
                    break;
                }
            }
        }
    }
    // A result that arrived together with an Abort is discarded.
    if (Aborted()) {
        addrs.clear();
        err = WSAEINTR;
    }
    if (error)
        *error = err;
    return addrs;
}

bool TSvrSocket::Connect(const std::string& host, int port)
{
    // Any previous socket is closed first. PeerHostName is set before any check, so it records the
    // host even when the attempt fails.
    if (Connected() || Handle() >= 0)
        Close();
    PeerHostName = host;
    if (Aborted()) {
        SetLastError(WSAEINTR);
        SetLastResult(-1);
        return false;
    }
    if (port < 0 || port > 65535) {
        // Any port outside 0..65535 is rejected with 10022 before any look-up.
        SetLastError(10022);
        SetLastResult(-1);
        return false;
    }

    int err = 0;
    std::vector<TNetAddress> addrs = ResolveCancellable(host, &err);
    if (addrs.empty() || Aborted()) {
        SetLastError(Aborted() ? WSAEINTR : err);
        SetLastResult(-1);
        return false;
    }
    // Tries the addresses in order and stops at the first connect that succeeds. After the last
    // failure, LastError holds the error that ConnectTo set.
    for (const auto& a : addrs) {
        if (ConnectTo(a, port))
            return true;
        if (Aborted())
            break;
    }
    return false;
}

bool TSvrSocket::Open(const std::string& host, int port, int proxyKind,
                      const std::string& proxyHost, int proxyPort,
                      const std::string& proxyUser, const std::string& proxyPass)
{
    // Kind 0 connects directly and 1 or 2 goes through SOCKS; any other kind fails without
    // touching LastError.
    if (proxyKind < 0 || proxyKind > 2)
        return false;
    if (proxyKind == 0) {
        bool ok = Connect(host, port);
        // LastResult is reset to 0 even on failure, so the reason is left in LastError.
        SetLastResult(0);
        return ok;
    }
    if (!Connect(proxyHost, proxyPort))
        return false;
    // After the proxy connection, PeerHostName names the destination, not the proxy.
    PeerHostName = host;
    int status = 0;
    bool ok = NegotiateProxy(*this, proxyKind, host, port, proxyUser, proxyPass, status,
                             ProxyTimeout);
    // LastResult becomes the proxy status (0 on success).
    SetLastResult(status);
    return ok && Connected();
}

void TSvrSocket::Attach(int handle, bool blocking)
{
    if (Handle() >= 0)
        Close();
    // A descriptor made elsewhere is made non-blocking and close-on-exec at the OS level;
    // 'blocking' only sets BlockingFlag.
    int flags = ::fcntl(handle, F_GETFL, 0);
    if (flags >= 0)
        ::fcntl(handle, F_SETFL, flags | O_NONBLOCK);
    ::fcntl(handle, F_SETFD, FD_CLOEXEC);
    Adopt(handle);
    ResetForNewSocket();
    BlockingFlag.store(blocking);
    ConnectedFlag.store(true, std::memory_order_release);
}

bool TSvrSocket::Listen(int port)
{
    return Listen("0.0.0.0", port);
}

bool TSvrSocket::Listen(const std::string& address, int port)
{
    SetLastError(0);
    if (port < 0 || port > 65535) {
        SetLastError(10022);
        return false;
    }
    TNetAddress where;
    // A second call on a bound socket skips the look-up and bind and only calls listen again.
    if (!BoundFlag) {
        // Only a literal: a listener never waits for a name look-up.
        if (address.empty() || NeedsLookup(address)) {
            SetLastError(10022);
            return false;
        }
        int err = 0;
        // Only the first address of the literal is used.
        std::vector<TNetAddress> addrs = ResolveAddress(address, &err);
        if (addrs.empty()) {
            SetLastError(err ? err : 10022);
            return false;
        }
        where = addrs.front();
    }
    if (Handle() < 0) {
        int fd = ::socket(where.Family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            SetLastError(ErrnoCode());
            return false;
        }
        // Lets a restarted client take its port back while old connections linger.
        int one = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        if (where.Family == AF_INET6) {
            // "::" means every interface, the IPv4 ones included.
            int zero = 0;
            ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &zero, sizeof zero);
        }
        Adopt(fd);
        // Marked connected, so Connected() and Close treat the listener like a connection.
        ConnectedFlag.store(true, std::memory_order_release);
    }
    int fd = Handle();
    if (!BoundFlag) {
        sockaddr_storage ss;
        socklen_t len = where.ToSockaddr(port, ss);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&ss), len) != 0) {
            SetLastError(ErrnoCode());
            Close();
            return false;
        }
        BoundFlag = true;
    }
    // Backlog of 5 pending connections.
    if (::listen(fd, 5) != 0) {
        SetLastError(ErrnoCode());
        Close();
        return false;
    }
    return true;
}

int TSvrSocket::Accept()
{
    FdUse use(*this);
    if (use.Fd < 0) {
        SetLastError(10038);
        return -1;
    }
    for (;;) {
        // The new descriptor belongs to the caller; it is close-on-exec but not non-blocking,
        // which Attach adds.
        int fd = ::accept4(use.Fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0)
            return fd;
        if (errno == EINTR || errno == ECONNABORTED)
            continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
            SetLastError(ErrnoCode());
            return -1;
        }
        // Waits without a deadline; only Close or Abort ends it, and that gives -1.
        if (!WaitFd(use.Fd, TIoWait::Read, Never())) {
            SetLastError(WSAEINTR);
            return -1;
        }
    }
}

std::string TSvrSocket::LocalAddress() const
{
    std::lock_guard<std::mutex> g(FdLock);
    if (FdValue < 0 || FdClosePending)
        return "?.?.?.?";
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    if (::getsockname(FdValue, reinterpret_cast<sockaddr*>(&ss), &len) != 0)
        return "?.?.?.?";
    TNetAddress a = TNetAddress::FromSockaddr(reinterpret_cast<sockaddr*>(&ss));
    if (a.Family == AF_INET6) {
        // An IPv4-mapped IPv6 address (::ffff:a.b.c.d), as a dual-stack listener reports, is shown
        // as plain IPv4.
        static const std::uint8_t mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
        if (std::memcmp(a.Bytes.data(), mapped, 12) == 0) {
            TNetAddress v4;
            v4.Family = AF_INET;
            std::memcpy(v4.Bytes.data(), a.Bytes.data() + 12, 4);
            return v4.ToString();
        }
    }
    std::string s = a.ToString();
    return s.empty() ? "?.?.?.?" : s;
}

int TSvrSocket::LocalPort() const
{
    std::lock_guard<std::mutex> g(FdLock);
    // 0 when there is no descriptor or getsockname fails.
    if (FdValue < 0)
        return 0;
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    if (::getsockname(FdValue, reinterpret_cast<sockaddr*>(&ss), &len) != 0)
        return 0;
    if (ss.ss_family == AF_INET)
        return ntohs(reinterpret_cast<sockaddr_in*>(&ss)->sin_port);
    if (ss.ss_family == AF_INET6)
        return ntohs(reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port);
    return 0;
}

// --- transfer --------------------------------------------------------------

TIoResult TSvrSocket::RawSend(int fd, const void* buffer, std::size_t length)
{
    // This plain send does not retry after EINTR. TSSLSocketCln overrides this hook and calls it
    // when there is no session.
    return Outcome(::send(fd, buffer, length, MSG_NOSIGNAL | MSG_DONTWAIT), TIoWait::Write);
}

TIoResult TSvrSocket::RawRecv(int fd, void* buffer, std::size_t length)
{
    ssize_t n;
    do {
        n = ::recv(fd, buffer, length, MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
    return Outcome(n, TIoWait::Read);
}

void TSvrSocket::ApplyCloseRule(long result, int error, bool wouldBlockAllowed)
{
    SetLastError(error);
    // Every other case closes the socket, including result 0, the peer's close.
    if (result == -1 && wouldBlockAllowed && error == WSAEWOULDBLOCK)
        return;
    Close();
}

bool TSvrSocket::SendAll(const char* p, std::size_t length, std::chrono::milliseconds idle)
{
    // SendLock keeps the whole buffer together against other senders. FdUse keeps the descriptor
    // valid throughout.
    std::lock_guard<std::mutex> g(SendLock);
    FdUse use(*this);
    if (use.Fd < 0)
        return false;
    std::size_t sent = 0;
    while (sent < length) {
        TIoResult r = RawSend(use.Fd, p + sent, length - sent);
        if (r.Count > 0) {
            sent += static_cast<std::size_t>(r.Count);
            continue;
        }
        if (r.Count < 0 && r.Wait != TIoWait::None) {
            // The idle limit restarts for every wait, so it bounds time without progress, not the
            // whole send; zero or less waits forever. For example, with 5000 ms, any single wait
            // longer than 5 s fails.
            const auto deadline = idle.count() > 0 ? Clock::now() + idle : Never();
            if (!WaitFd(use.Fd, r.Wait, deadline)) {
                if (!Connected()) {
                    SetLastResult(-1);
                    SetLastError(WSAEINTR);
                    return false;
                }
                if (Clock::now() >= deadline) {
                    SetLastResult(-1);
                    SetLastError(10060); // timed out: the peer takes nothing
                    return false;
                }
            }
            // A wait that failed for another reason (poll error) just retries.
            continue;
        }
        // A broken connection is left to the reader, which notices it.
        SetLastResult(-1);
        SetLastError(r.Error ? r.Error : 10054);
        return false;
    }
    SetLastResult(static_cast<int>(sent));
    SetLastError(0);
    return true;
}

void TSvrSocket::SendBuf(const void* buffer, std::size_t length)
{
    // An empty send would look like a closed connection; there is nothing to do.
    if (!Connected() || length == 0)
        return;
    // Failures are reported only through LastResult and LastError.
    SendAll(static_cast<const char*>(buffer), length);
}

bool TSvrSocket::SendBufIdle(const void* buffer, std::size_t length, std::chrono::milliseconds idle)
{
    if (!Connected())
        return false;
    if (length == 0)
        return true;
    return SendAll(static_cast<const char*>(buffer), length, idle);
}

void TSvrSocket::SendText(const std::string& text)
{
    SendBuf(text.data(), text.size());
}

void TSvrSocket::SendStream(std::istream& stream)
{
    if (!Connected())
        return;
    // Rewinds the stream and sends it in 1 KB pieces. It stops at the first short read, which is
    // the end of the stream, or at the first failed send.
    stream.clear();
    stream.seekg(0);
    char chunk[1024];
    for (;;) {
        stream.read(chunk, sizeof chunk);
        std::size_t got = static_cast<std::size_t>(stream.gcount());
        if (got > 0 && (!Connected() || !SendAll(chunk, got)))
            return;
        if (got < sizeof chunk)
            return;
    }
}

// Returns 1 for new data or a full buffer, 0 for the peer's close, -1 for would-block or deadline
// with the socket kept open, and -2 for no socket or an error after which the socket is closed.
int TSvrSocket::Fill(Clock::time_point deadline, bool wait)
{
    char* base = RxStore.get();
    if (RxBegin == RxEnd) {
        RxBegin = RxEnd = base;
    } else if (RxBegin > base) {
        std::size_t n = Buffered();
        std::memmove(base, RxBegin, n);
        RxBegin = base;
        RxEnd = base + n;
    }
    std::size_t room = RxCapacity - Buffered();
    if (room == 0)
        return 1;
    FdUse use(*this);
    if (use.Fd < 0 || !Connected()) {
        SetLastResult(-1);
        return -2;
    }
    for (;;) {
        TIoResult r = RawRecv(use.Fd, RxEnd, room);
        if (r.Count > 0) {
            RxEnd += r.Count;
            SetLastResult(static_cast<int>(r.Count));
            return 1;
        }
        if (r.Count < 0 && r.Wait != TIoWait::None) {
            if (!wait) {
                SetLastResult(-1);
                // Without waiting, would-block is recorded as the error and the socket stays open.
                ApplyCloseRule(-1, WSAEWOULDBLOCK, true);
                return -1;
            }
            if (!WaitFd(use.Fd, r.Wait, deadline)) {
                if (!Connected()) {
                    SetLastResult(-1);
                    return -2;
                }
                if (Clock::now() >= deadline) {
                    SetLastResult(-1);
                    SetLastError(WSAEWOULDBLOCK);
                    return -1;
                }
            }
            continue;
        }
        SetLastResult(static_cast<int>(r.Count));
        // Count 0 (peer closed) and errors both close the socket; only the return value tells them
        // apart.
        ApplyCloseRule(r.Count, r.Error, false);
        return r.Count == 0 ? 0 : -2;
    }
}

long TSvrSocket::TakeBuffered(void* out, std::size_t length)
{
    std::size_t n = std::min(length, Buffered());
    std::memcpy(out, RxBegin, n);
    RxBegin += n;
    return static_cast<long>(n);
}

long TSvrSocket::ReceiveBuf(void* buffer, std::size_t length)
{
    // 0 is returned both when nothing is available and when the peer closed; LastResult is -1 for
    // the first and 0 for the second.
    if (length == 0)
        return 0;
    if (Buffered() == 0) {
        bool block = Blocking();
        if (Fill(block ? Never() : Clock::now(), block) != 1)
            return 0;
    }
    long n = TakeBuffered(buffer, length);
    SetLastResult(static_cast<int>(n));
    return n;
}

long TSvrSocket::ReceiveExact(void* buffer, std::size_t length)
{
    auto* out = static_cast<char*>(buffer);
    std::size_t got = 0;
    while (got < length) {
        if (Buffered() == 0) {
            // Without a byte yet a non-blocking socket answers at once; once part
            // of the block is in, the rest is waited for so nothing is lost.
            bool wait = Blocking() || got > 0;
            if (Fill(wait ? Never() : Clock::now(), wait) != 1)
                return 0;
        }
        got += static_cast<std::size_t>(TakeBuffered(out + got, length - got));
    }
    SetLastResult(static_cast<int>(got));
    return static_cast<long>(got);
}

std::uint8_t TSvrSocket::ReadByte()
{
    if (Buffered() == 0) {
        bool block = Blocking();
        if (Fill(block ? Never() : Clock::now(), block) != 1)
            return 0;
    }
    // A real 0 byte looks like "nothing" except that LastResult is 1.
    SetLastResult(1);
    return static_cast<std::uint8_t>(*RxBegin++);
}

int TSvrSocket::ReadByteWait(std::chrono::milliseconds limit)
{
    // The max value means no deadline, which also avoids overflowing now + limit.
    const auto deadline = limit == std::chrono::milliseconds::max() ? Never() : Clock::now() + limit;
    for (;;) {
        if (!Connected()) {
            SetLastResult(-1);
            return -1;
        }
        if (Buffered())
            return static_cast<std::uint8_t>(*RxBegin++);
        int r = Fill(deadline, true);
        if (r == 1)
            continue;
        // A byte value of 0 is also returned for a real 0 byte.
        if (r == 0) // the peer closed: one last "byte"
            return 0;
        return -1;
    }
}

bool TSvrSocket::ReceiveTimeout(void* buffer, std::size_t& length, int seconds)
{
    // Whole seconds are converted to milliseconds.
    return ReceiveTimeout(buffer, length, std::chrono::milliseconds(seconds) * 1000);
}

// On entry, length is the capacity of buffer; on return, it is the byte count. True with length 0
// means the peer closed, and false means time-out, error or no connection.
bool TSvrSocket::ReceiveTimeout(void* buffer, std::size_t& length,
                                std::chrono::milliseconds limit)
{
    auto deadline = Clock::now() + limit;
    if (!Connected()) {
        SetLastResult(-1);
        return false;
    }
    if (Buffered() == 0) {
        int r = Fill(deadline, true);
        if (r == 0) {
            length = 0;
            return true;
        }
        if (r != 1)
            return false;
    }
    length = static_cast<std::size_t>(TakeBuffered(buffer, length));
    return true;
}

// One step of line reading over what is buffered. A line end split over two
// reads must not be lost, so a trailing lone CR stays for the next step.
bool TSvrSocket::LineStep(std::string& line, bool& gotLine)
{
    // For example, with "ab\r\ncd" buffered, line becomes "ab", the CRLF is consumed and gotLine
    // is true. With "ab\r", only "ab" is taken and the CR stays. The return value says whether any
    // byte was consumed.
    gotLine = false;
    std::size_t n = std::min(Buffered(), LineWindow);
    const char* p = RxBegin;
    for (std::size_t i = 0; i + 1 < n; ++i) {
        if (p[i] == '\r' && p[i + 1] == '\n') {
            line.assign(p, i);
            RxBegin += i + 2;
            gotLine = true;
            return true;
        }
    }
    std::size_t take;
    if (n == LineWindow)
        take = 1;
    else
        take = (n > 0 && p[n - 1] == '\r') ? n - 1 : n;
    line.assign(p, take);
    RxBegin += take;
    return take > 0;
}

bool TSvrSocket::ReadLine(std::string& line)
{
    line.clear();
    // A lone CR cannot finish a line by itself, so more is read first.
    if (Buffered() == 0 || (Buffered() == 1 && *RxBegin == '\r')) {
        bool block = Blocking();
        if (Fill(block ? Never() : Clock::now(), block) != 1)
            return false;
    }
    bool got = false;
    // A partial line is consumed and left in 'line', but false is returned; the next call starts
    // after it.
    LineStep(line, got);
    return got;
}

bool TSvrSocket::ReadLineTimeout(std::string& text, int seconds)
{
    text.clear();
    // The deadline covers the whole line, and parts are appended to text until CRLF arrives. On
    // false, text holds what was read so far.
    auto deadline = Clock::now() + std::chrono::seconds(seconds);
    for (;;) {
        if (!Connected()) {
            SetLastResult(-1);
            return false;
        }
        // Mirrors LineStep's rule: with only a CR buffered, LineStep would take nothing, so Fill
        // runs first.
        if (Buffered() > 1 || (Buffered() == 1 && *RxBegin != '\r')) {
            std::string part;
            bool got = false;
            LineStep(part, got);
            text += part;
            if (got)
                return true;
            continue;
        }
        if (Fill(deadline, true) != 1)
            return false;
    }
}

} // namespace ombrix
