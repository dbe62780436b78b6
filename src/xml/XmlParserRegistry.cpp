#include "xml/XmlParserRegistry.h"

#include "core/Log.h"
#include "xml/XmlParser.h"

#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <string>

namespace ombrix {

namespace {

struct Registry {
    std::mutex lock;
    std::map<int, TXMLParser*> live; // by id
    int lastId = 0;
};

Registry& TheRegistry()
{
    static Registry registry;
    return registry;
}

} // namespace

TXMLParser* CreateParser()
{
    try {
        auto parser = std::make_unique<TXMLParser>();
        Registry& r = TheRegistry();
        std::lock_guard<std::mutex> guard(r.lock);
        parser->parserId_ = ++r.lastId;
        r.live.emplace(parser->parserId_, parser.get());
        DebugText("XML parser create ID:" + std::to_string(parser->parserId_));
        return parser.release();
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

void KillParser(TXMLParser*& parser)
{
    if (!parser)
        return;
    std::unique_ptr<TXMLParser> doomed(parser);
    parser = nullptr;
    Registry& r = TheRegistry();
    std::lock_guard<std::mutex> guard(r.lock);
    auto it = r.live.find(doomed->ParserId());
    if (it != r.live.end() && it->second == doomed.get())
        r.live.erase(it);
    DebugText("XML parser kill ID:" + std::to_string(doomed->ParserId()));
}

void DoneXmlParsers()
{
    DebugText("DoneXmlParsers");
    std::map<int, TXMLParser*> live;
    {
        Registry& r = TheRegistry();
        std::lock_guard<std::mutex> guard(r.lock);
        live.swap(r.live);
    }
    for (auto& [id, parser] : live) {
        DebugText("DoneJabberClient - freeing XML parser");
        delete parser;
    }
}

std::size_t LiveParserCount()
{
    Registry& r = TheRegistry();
    std::lock_guard<std::mutex> guard(r.lock);
    return r.live.size();
}

} // namespace ombrix
