#include "session/XmlClient.h"

#include "core/Log.h"
#include "core/WindowMessages.h"
#include "net/SvrSocket.h"
#include "session/ParserPtr.h"

#include <exception>
#include <string>

namespace ombrix {

TXmlClient::TXmlClient(TSvrSocket& socket, IMessagePoster& poster, std::intptr_t serial,
                       std::chrono::milliseconds readLimit)
    : socket_(socket), poster_(poster), serial_(serial), readLimit_(readLimit)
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
    DebugText("TXmlClient.Execute INIT");
    ParserPtr parser;
    auto batch = std::make_unique<TUnitBatch>();
    bool dataPosted = false;
    const auto flush = [&] {
        if (batch->Units.empty())
            return;
        poster_.Post(WMXMLOK, 0, 0, std::move(batch));
        batch = std::make_unique<TUnitBatch>();
        dataPosted = false;
    };
    try {
        parser.reset(CreateParser());
        DebugText("TXmlClient.Execute assigned(cs)=TRUE");
        while (parser && socket_.Connected() && !stop_.load()) {
            std::uint8_t b = 0;
            // With units waiting, only take bytes that are already there.
            const auto limit = batch->Units.empty() ? readLimit_ : std::chrono::milliseconds(0);
            if (!socket_.ReadByteTimeout(b, limit)) {
                flush();
                continue;
            }
            const std::size_t held = parser->Buffer().size();
            if (held > 2 && held < 5 && !dataPosted) {
                poster_.Post(WM_XMLDATA, 0, 0);
                dataPosted = true;
            }
            const char c = static_cast<char>(b);
            parser->AddData(std::string_view(&c, 1));
            if (parser->IsComplete()) {
                batch->Units.push_back(std::move(parser));
                if (batch->Units.size() >= MaxBatch)
                    flush();
                parser.reset(CreateParser());
                if (!parser)
                    DebugText("TXmlClient.Execute ERROR - NOT ASSIGNED XML PARSER");
            }
        }
        if (socket_.Connected())
            socket_.Close();
        // The unfinished unit goes to the main thread too, which releases it.
        if (parser)
            batch->Units.push_back(std::move(parser));
        flush();
    } catch (const std::exception& e) {
        DebugText(std::string("TXmlClient.Execute EXCEPTION ") + e.what());
    } catch (...) {
        DebugText("TXmlClient.Execute EXCEPTION");
    }
    poster_.Post(WMJABEXIT, serial_, 0);
    DebugText("TXmlClient.Execute DONE");
}

} // namespace ombrix
