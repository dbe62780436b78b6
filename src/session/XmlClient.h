#pragma once
// TXmlClient: the stream reader thread. Reads the session socket byte by byte
// into a stream parser and posts each complete unit (WMXMLOK with a
// TParserPayload), WM_XMLDATA when a unit starts arriving, and WMJABEXIT
// (wParam = the serial given at creation) as its very last message.
//
// Stopping: close the socket (a waiting read returns at once) or call
// RequestStop(), noticed within the read limit. The destructor does both and
// joins, so it returns promptly.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

namespace ombrix {

class IMessagePoster;
class TSvrSocket;

class TXmlClient {
public:
    TXmlClient(TSvrSocket& socket, IMessagePoster& poster, std::intptr_t serial = 0,
               std::chrono::milliseconds readLimit = std::chrono::seconds(2));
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
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

} // namespace ombrix
