#pragma once
// TSvrSocket: one TCP connection (or listener) on POSIX sockets.
//
// Threading contract: at most one thread reads (the Read*/Receive* calls) and
// at most one other thread sends and closes. Sends are serialised internally,
// Close() may come from any thread and makes a waiting reader, sender,
// connect or accept return promptly; Abort() also ends a name look-up or a
// proxy/TLS negotiation and makes later connects on the object fail. The descriptor is closed only once no
// call is using it any more, so a late call never touches a reused number.
// Received bytes come out of a buffer that only the reading thread touches.
// A closed object may connect again once no other thread is inside a call.
//
// Error codes: LastError() holds WinSock numbers (see WinSockErrors.h).

#include "net/NetAddress.h"
#include "net/WinSockErrors.h"

#include <atomic>
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace ombrix {


enum class TIoWait { None, Read, Write };

// Outcome of one non-blocking transfer attempt.
struct TIoResult {
    long Count = 0;               // bytes moved, 0 = orderly close, -1 = failure
    int Error = 0;                // WinSock code when Count <= 0
    TIoWait Wait = TIoWait::None; // what to wait for before retrying
};

class TSvrSocket {
public:
    TSvrSocket();
    virtual ~TSvrSocket();
    TSvrSocket(const TSvrSocket&) = delete;
    TSvrSocket& operator=(const TSvrSocket&) = delete;

    int Handle() const { return HandleValue.load(); }
    bool Connected() const { return ConnectedFlag.load(std::memory_order_acquire); }
    int LastError() const { return LastErrorValue.load(); }
    int LastResult() const { return LastResultValue.load(); }
    bool Blocking() const { return BlockingFlag.load(); }
    bool Bound() const { return BoundFlag; }

    // Runs once the connection (and any proxy negotiation) is up.
    virtual bool Startup() { return true; }
    // Certificate fields; a plain socket has none.
    virtual std::string CertField(const std::string& key) const;

    // proxyKind 0 direct, 1 SOCKS4, 2 SOCKS5. LastResult() afterwards is 0 for
    // a direct connection and the proxy status for a proxied one.
    bool Open(const std::string& host, int port, int proxyKind, const std::string& proxyHost,
              int proxyPort, const std::string& proxyUser, const std::string& proxyPass);
    // Tries every address of the host in turn.
    bool Connect(const std::string& host, int port);
    // Adopts a connected descriptor (from Accept); the object then owns it.
    void Attach(int handle, bool blocking);
    // Every IPv4 interface.
    bool Listen(int port);
    // A numeric IPv4 or IPv6 address; "::" takes every interface of both kinds.
    bool Listen(const std::string& address, int port);
    int Accept();
    void Close();
    // Close() that also makes every later Open/Connect/Startup on this object
    // fail at once; used to cancel a connection attempt from another thread.
    void Abort();
    bool Aborted() const { return AbortFlag.load(); }
    // Only changes how the read calls without a time limit behave: blocking
    // ones wait for data, non-blocking ones fail with 10035 when none is there.
    void SetBlocking(bool flag);
    std::string LocalAddress() const;
    int LocalPort() const; // 0 when unknown
    // ResolveAddress that an Abort() interrupts (the look-up itself then
    // finishes in the background and its result is dropped).
    std::vector<TNetAddress> ResolveCancellable(const std::string& host, int* error);
    // Host given to the last Open/Connect (the TLS layer checks it).
    const std::string& PeerHost() const { return PeerHostName; }

    // Overall limit of a SOCKS negotiation.
    void SetProxyTimeout(std::chrono::milliseconds t) { ProxyTimeout = t; }
    std::chrono::milliseconds GetProxyTimeout() const { return ProxyTimeout; }

    // Sends deliver the whole buffer (or fail); they do nothing when not connected.
    void SendBuf(const void* buffer, std::size_t length);
    // SendBuf that gives up once the peer has taken nothing for 'idle'
    // (10060); true when every byte went.
    bool SendBufIdle(const void* buffer, std::size_t length, std::chrono::milliseconds idle);
    void SendText(const std::string& text);
    void SendStream(std::istream& stream);

    long ReceiveBuf(void* buffer, std::size_t length);
    long ReceiveExact(void* buffer, std::size_t length);
    std::uint8_t ReadByte();
    bool ReadLine(std::string& line);

    // True with one byte, or false once the limit passed without data or the
    // socket was closed; milliseconds::max() waits without a limit. When the peer closes: true once with byte 0 and
    // Connected() false from then on.
    bool ReadByteTimeout(std::uint8_t& b, int seconds) {
        return ReadByteTimeout(b, std::chrono::milliseconds(seconds) * 1000);
    }
    bool ReadByteTimeout(std::uint8_t& b, std::chrono::milliseconds limit) {
        // The slow path returns the byte by value, so that 'b' can live in a
        // register of the caller's loop.
        int v = RxBegin != RxEnd && ConnectedFlag.load(std::memory_order_relaxed)
                    ? static_cast<std::uint8_t>(*RxBegin++)
                    : ReadByteWait(limit);
        if (v < 0)
            return false;
        b = static_cast<std::uint8_t>(v);
        return true;
    }
    // The next byte already received, without waiting and without looking at
    // the connection; false when none is buffered. For a reader that has
    // just taken a byte with ReadByteTimeout and drains what came with it.
    bool TakeBufferedByte(std::uint8_t& b)
    {
        if (RxBegin == RxEnd)
            return false;
        b = static_cast<std::uint8_t>(*RxBegin++);
        return true;
    }
    bool ReadLineTimeout(std::string& text, int seconds);
    bool ReceiveTimeout(void* buffer, std::size_t& length, int seconds);
    bool ReceiveTimeout(void* buffer, std::size_t& length, std::chrono::milliseconds limit);

protected:
    using Clock = std::chrono::steady_clock;

    // One non-blocking attempt on the descriptor 'fd' (valid for the call).
    virtual TIoResult RawSend(int fd, const void* buffer, std::size_t length);
    virtual TIoResult RawRecv(int fd, void* buffer, std::size_t length);

    // Keeps the descriptor from being closed while a call uses it; -1 when
    // there is no connection.
    int AcquireFd();
    void ReleaseFd();
    class FdUse {
    public:
        explicit FdUse(TSvrSocket& s) : S(s), Fd(s.AcquireFd()) {}
        ~FdUse() { if (Fd >= 0) S.ReleaseFd(); }
        FdUse(const FdUse&) = delete;
        FdUse& operator=(const FdUse&) = delete;
        TSvrSocket& S;
        const int Fd;
    };

    // Waits until fd is ready for 'what' or the deadline passed; false on time
    // out or when Close/Abort woke it.
    bool WaitFd(int fd, TIoWait what, Clock::time_point deadline);
    static Clock::time_point Never() { return Clock::time_point::max(); }

    void SetLastError(int e) { LastErrorValue.store(e); }
    void SetLastResult(int r) { LastResultValue.store(r); }
    void ApplyCloseRule(long result, int error, bool wouldBlockAllowed);

private:
    friend class FdUse;
    // The byte (0..255), or -1.
    int ReadByteWait(std::chrono::milliseconds limit);
    // Reads more bytes into the buffer; 1 got data, 0 closed/failed (close rule
    // applied), -1 nothing before the deadline or would block.
    int Fill(Clock::time_point deadline, bool wait);
    std::size_t Buffered() const { return static_cast<std::size_t>(RxEnd - RxBegin); }
    long TakeBuffered(void* out, std::size_t length);
    bool LineStep(std::string& line, bool& gotLine);
    bool ConnectTo(const TNetAddress& addr, int port);
    // Takes fd as the object's descriptor, with no call using it yet.
    void Adopt(int fd);
    void ResetForNewSocket();
    void DrainWake();
    void Wake();
    // idle 0: no limit.
    bool SendAll(const char* p, std::size_t length,
                 std::chrono::milliseconds idle = std::chrono::milliseconds(0));

    std::atomic<int> HandleValue{-1};
    std::atomic<bool> ConnectedFlag{false};
    std::atomic<int> LastErrorValue{0};
    std::atomic<int> LastResultValue{0};
    std::atomic<bool> BlockingFlag{true};
    std::atomic<bool> AbortFlag{false};
    bool BoundFlag = false;
    std::string PeerHostName;
    std::chrono::milliseconds ProxyTimeout{30000};

    // Descriptor lifetime.
    mutable std::mutex FdLock;
    int FdValue = -1;
    int FdUsers = 0;
    bool FdClosePending = false;
    int WakePipe[2] = {-1, -1};

    std::mutex SendLock;

    // Receive buffer, reader thread only.
    static constexpr std::size_t RxCapacity = 65536;
    std::unique_ptr<char[]> RxStore;
    char* RxBegin = nullptr; // unread bytes are [RxBegin, RxEnd)
    char* RxEnd = nullptr;
};

} // namespace ombrix
