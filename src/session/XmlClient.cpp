#include "session/XmlClient.h"

#include "core/Log.h"
#include "core/WindowMessages.h"
#include "net/SvrSocket.h"
#include "session/ParserPtr.h"
#include "session/SessionMessages.h"

#include <exception>
#include <string>

namespace ombrix {

namespace {

bool XmlSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// What may follow the "<" that starts a unit: a name, "/", "?" or "!".
bool AfterOpeningAngle(char c)
{
    const auto u = static_cast<unsigned char>(c);
    return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || u == '_' || u == ':' || u == '/' || u == '?' ||
           u == '!' || u >= 0x80;
}

} // namespace

TXmlClient::TXmlClient(TSvrSocket& socket, IMessagePoster& poster, std::intptr_t serial,
                       std::chrono::milliseconds readLimit, std::size_t maxUnit)
    : socket_(socket), poster_(poster), serial_(serial), readLimit_(readLimit), maxUnit_(maxUnit)
{
    thread_ = std::thread([this] { Execute(); });
}

TXmlClient::~TXmlClient()
{
    RequestStop();
    socket_.Close();
    Wait();
}

void TXmlClient::Wait()
{
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id())
        thread_.join();
}

void TXmlClient::Execute()
{
    DebugText("The stream reader started.");
    ParserPtr parser;
    TXmlOkMsg batch;
    TStreamFault fault = TStreamFault::None;
    bool dataPosted = false;
    const auto flush = [&] {
        if (batch.Units.empty())
            return;
        batch.Reader = serial_;
        poster_.Post(std::move(batch));
        batch = TXmlOkMsg();
        dataPosted = false;
    };
    try {
        parser.reset(CreateParser());
        while (parser && socket_.Connected() && !stop_.load()) {
            std::uint8_t b = 0;
            // With units waiting, only take bytes that are already there.
            const auto limit = batch.Units.empty() ? readLimit_ : std::chrono::milliseconds(0);
            if (!socket_.ReadByteTimeout(b, limit)) {
                flush();
                continue;
            }
            // This byte and those received with it, without the waiting
            // read's checks per byte: the connection and the stop request
            // are looked at again after each unit and when the buffer is empty.
            do {
                const std::size_t held = parser->Buffer().size();
                if (!dataPosted && held > 2 && held < 5) {
                    poster_.Post(TXmlDataMsg());
                    dataPosted = true;
                }
                const char c = static_cast<char>(b);
                // The byte 0 of the peer's close ends the loop through Connected().
                const bool badStart = held < 2 && !(b == 0 && !socket_.Connected()) &&
                                      ((held == 0 && c != '<' && !XmlSpace(c)) || (held == 1 && !AfterOpeningAngle(c)));
                if (badStart || held >= maxUnit_) {
                    fault = badStart ? TStreamFault::NotXml : TStreamFault::UnitTooLarge;
                    DebugText(badStart ? "The server sent bytes that are not XML; the stream is given up."
                                       : "The server sent a unit over the size limit; the stream is given up.");
                    parser.reset(); // nothing of it is kept
                    break;
                }
                parser->AddData(std::string_view(&c, 1));
                if (parser->IsComplete()) {
                    batch.Units.push_back(std::move(parser));
                    if (batch.Units.size() >= MaxBatch)
                        flush();
                    parser.reset(CreateParser());
                    if (!parser) {
                        DebugText("The stream reader got no parser and stops.");
                        break;
                    }
                    if (!socket_.Connected() || stop_.load())
                        break;
                }
            } while (socket_.TakeBufferedByte(b));
        }
        if (socket_.Connected())
            socket_.Close();
        // The unfinished unit goes to the main thread too, which releases it.
        if (parser)
            batch.Units.push_back(std::move(parser));
        flush();
    } catch (const std::exception& e) {
        DebugText(std::string("The stream reader failed: ") + e.what());
    } catch (...) {
        // Nothing may leave the thread: the reader ends as if the stream had.
        DebugText("The stream reader failed.");
    }
    poster_.Post(TJabExitMsg(serial_, fault));
    DebugText("The stream reader ends.");
}

} // namespace ombrix
