/*
 * Creates, tracks and releases stream parsers under one mutex, and reuses up to 64 emptied
 * parsers. Each live parser stores its index in the live list, so KillParser removes it by moving
 * the last entry into that slot. DoneXmlParsers takes both lists at exit and frees them.
 */
#include "xml/XmlParserRegistry.h"

#include "core/Log.h"
#include "xml/XMLParser.h"

#include <charconv>
#include <memory>
#include <mutex>
#include <new>
#include <string_view>
#include <vector>

namespace ombrix {

namespace {

struct Registry {
    std::mutex lock;
    std::vector<TXMLParser*> live; // each parser knows its slot
    // Released parsers, emptied, for the next CreateParser: a stanza then
    // costs no allocation for its parser and small buffer.
    std::vector<std::unique_ptr<TXMLParser>> spare;
    int lastId = 0;
};

constexpr std::size_t MaxSpareParsers = 64;

// "<prefix><id>." without touching the heap: one of these is written per stanza.
void DebugId(std::string_view prefix, int id)
{
    char text[64];
    // Copying at most 48 prefix bytes leaves 16 for the digits and the '.', which fit any int; for
    // example "Created XML parser " and 7 give "Created XML parser 7.".
    std::size_t n = prefix.copy(text, sizeof text - 16);
    n = static_cast<std::size_t>(std::to_chars(text + n, text + sizeof text - 1, id).ptr - text);
    text[n++] = '.';
    DebugText(std::string_view(text, n));
}

Registry& TheRegistry()
{
    static Registry registry;
    return registry;
}

} // namespace

TXMLParser* CreateParser()
{
    try {
        Registry& r = TheRegistry();
        std::unique_ptr<TXMLParser> parser;
        std::lock_guard<std::mutex> guard(r.lock);
        if (r.spare.empty()) {
            parser = std::make_unique<TXMLParser>();
        } else {
            parser = std::move(r.spare.back());
            r.spare.pop_back();
        }
        r.live.push_back(parser.get());
        // The id is given only after the push succeeds, so a creation that fails uses no id.
        parser->parserId_ = ++r.lastId;
        parser->registrySlot_ = r.live.size() - 1;
        DebugId("Created XML parser ", parser->parserId_);
        return parser.release();
    } catch (const std::bad_alloc&) {
        DebugText("An XML parser could not be created: out of memory.");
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
    bool registered = false;
    {
        std::lock_guard<std::mutex> guard(r.lock);
        const std::size_t slot = doomed->registrySlot_;
        // The slot check also rejects parsers made directly with new, whose stored slot does not
        // point back at them; those are only freed.
        registered = slot < r.live.size() && r.live[slot] == doomed.get();
        if (registered) {
            // Moving the last entry into the freed slot keeps the list dense, and its stored index
            // must follow it.
            r.live[slot] = r.live.back();
            r.live[slot]->registrySlot_ = slot;
            r.live.pop_back();
        }
        DebugId("Released XML parser ", doomed->ParserId());
    }
    // Emptied outside the lock, on the releasing thread, which also made its elements.
    if (!registered)
        return;
    doomed->Recycle();
    std::lock_guard<std::mutex> guard(r.lock);
    // When 64 spares are already kept, doomed is freed as it leaves scope, after the lock is
    // released.
    if (r.spare.size() < MaxSpareParsers)
        r.spare.push_back(std::move(doomed));
}

void DoneXmlParsers()
{
    DebugText("Releasing the XML parsers that are left.");
    std::vector<TXMLParser*> live;
    std::vector<std::unique_ptr<TXMLParser>> spare;
    {
        Registry& r = TheRegistry();
        std::lock_guard<std::mutex> guard(r.lock);
        live.swap(r.live);
        spare.swap(r.spare);
    }
    // The swapped-out spare parsers are freed when the local vector goes out of scope.
    for (TXMLParser* parser : live) {
        DebugId("Freed XML parser that no handler released: ", parser->ParserId());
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
