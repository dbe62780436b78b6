#include "session/XmlClient.h"

#include "core/Log.h"
#include "core/WindowMessages.h"
#include "net/SvrSocket.h"
#include "session/ParserPtr.h"
#include "session/SessionMessages.h"
#include "xml/XMLParser.h"
#include "xml/XMLScanner.h"
#include "xml/XmlParserRegistry.h"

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

void TXmlOkMsg::Add(std::string_view unit)
{
    Text.append(unit);
    Ends.push_back(Text.size());
}

std::vector<ParserPtr> TXmlOkMsg::TakeUnits()
{
    std::vector<ParserPtr> units;
    units.reserve(Ends.size());
    std::size_t begin = 0;
    for (std::size_t i = 0; i < Ends.size(); ++i) {
        const std::string_view text = std::string_view(Text).substr(begin, Ends[i] - begin);
        begin = Ends[i];
        ParserPtr parser(CreateParser());
        if (parser) {
            if (LastUnfinished && i + 1 == Ends.size())
                parser->AddData(text);
            else
                parser->AddUnit(text);
        }
        units.push_back(std::move(parser));
    }
    Text.clear();
    Ends.clear();
    return units;
}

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
    // Only cuts the stream: the units' text travels in the batch, and the
    // thread that routes the units makes their parsers.
    TXMLScanner cutter;
    bool givenUp = false;
    TXmlOkMsg batch;
    TStreamFault fault = TStreamFault::None;
    bool dataPosted = false;
    const auto flush = [&] {
        if (batch.Ends.empty())
            return;
        batch.Reader = serial_;
        poster_.Post(std::move(batch));
        batch = TXmlOkMsg();
        dataPosted = false;
    };
    try {
        while (!givenUp && socket_.Connected() && !stop_.load()) {
            std::uint8_t b = 0;
            // With units waiting, only take bytes that are already there.
            const auto limit = batch.Ends.empty() ? readLimit_ : std::chrono::milliseconds(0);
            if (!socket_.ReadByteTimeout(b, limit)) {
                flush();
                continue;
            }
            // This byte and those received with it, without the waiting
            // read's checks per byte: the connection and the stop request
            // are looked at again after each unit and when the buffer is empty.
            do {
                const std::size_t held = cutter.Buffer().size();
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
                    givenUp = true; // nothing of the unit is kept
                    break;
                }
                cutter.AddByte(c);
                if (cutter.IsComplete()) {
                    batch.Add(cutter.Buffer());
                    cutter.Reset();
                    if (batch.Ends.size() >= MaxBatch || batch.Text.size() >= MaxBatchBytes)
                        flush();
                    if (!socket_.Connected() || stop_.load())
                        break;
                }
            } while (socket_.TakeBufferedByte(b));
        }
        if (socket_.Connected())
            socket_.Close();
        // The unfinished unit goes to the main thread too, which releases it.
        if (!givenUp) {
            batch.Add(cutter.Buffer());
            batch.LastUnfinished = true;
        }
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
