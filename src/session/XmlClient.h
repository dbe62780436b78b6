#pragma once
// TXmlClient: the stream reader thread. Reads the session socket byte by byte
// into a stream parser and posts complete units (TXmlOkMsg), TXmlDataMsg when
// data starts arriving, and TJabExitMsg (with the serial given at creation)
// as its very last message.
//
// Units are posted as soon as the socket has nothing more to read at once;
// units that are already received together go in one message (at most
// MaxBatch), so a burst costs one post, not one per stanza. The reader only
// cuts the stream: a unit travels as text, and the receiving thread makes its
// parser (TXmlOkMsg::TakeUnits), so that no parser is built on one processor
// and read and freed on another.
//
// A stream that cannot be read on is given up: bytes that cannot start a
// unit (anything but "<" and white space between units, a "<" that no name
// follows), or a unit larger than maxUnit. The reader then closes the socket,
// drops that unit and names the fault in its TJabExitMsg.
//
// Stopping: close the socket (a waiting read returns at once) or call
// RequestStop(), noticed within the read limit. By default there is no read
// limit, so that an idle session does not wake the process: RequestStop()
// then takes effect with the next byte or the socket's close. The destructor
// does both and joins, so it returns promptly.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <thread>

namespace ombrix {

class IMessagePoster;
class TSvrSocket;

class TXmlClient {
public:
    static constexpr std::size_t MaxBatch = 64;
    static constexpr std::size_t MaxBatchBytes = 1024 * 1024; // a batch ends after the unit that passes it
    static constexpr std::size_t DefaultMaxUnit = 4 * 1024 * 1024;
    static constexpr std::chrono::milliseconds NoReadLimit = std::chrono::milliseconds::max();

    TXmlClient(TSvrSocket& socket, IMessagePoster& poster, std::intptr_t serial = 0,
               std::chrono::milliseconds readLimit = NoReadLimit, std::size_t maxUnit = DefaultMaxUnit);
    ~TXmlClient();
    TXmlClient(const TXmlClient&) = delete;
    TXmlClient& operator=(const TXmlClient&) = delete;

    void RequestStop() { stop_.store(true); }
    // Joins the thread; bounded once the socket is closed or after RequestStop().
    void Wait();
    std::intptr_t Serial() const { return serial_; }

private:
    void Execute();

    TSvrSocket& socket_;
    IMessagePoster& poster_;
    const std::intptr_t serial_;
    const std::chrono::milliseconds readLimit_;
    const std::size_t maxUnit_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

} // namespace ombrix
