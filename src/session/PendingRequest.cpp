/*
 * Tracks one awaited answer per object on the main thread. Start puts the object in a shared map
 * under a new id and starts a 30-second single-shot timer. Stop removes the entry, but only if the
 * map still holds this object. Answers accepts a result or error with the id, from the expected
 * sender when a check is set. Offer routes unplaced replies to the waiting object by id. Expire
 * logs the timeout, stops the request and runs the expired callback.
 */
#include "session/PendingRequest.h"

#include "core/AsciiCase.h"
#include "core/Log.h"
#include "core/OmbrixUtils.h"
#include "session/StanzaFormat.h"

#include <map>

namespace ombrix {

namespace {
// The requests waiting now, by id; main thread only.
std::map<std::string, TPendingRequest*, std::less<>>& WaitingRequests()
{
    static std::map<std::string, TPendingRequest*, std::less<>> waiting;
    return waiting;
}
} // namespace

std::string ReplySender(const TXMLParser& reply)
{
    // Reads "from" of the first tag, the stanza's top element.
    return FromWire(reply.TagAttrAt(0, "from"));
}

bool SameAccount(std::string_view a, std::string_view b)
{
    // The bare forms are compared ignoring ASCII case.
    return EqualsNoCase(BareJid(a), BareJid(b));
}

TPendingRequest::TPendingRequest()
{
    timer_.setSingleShot(true);
    timer_.setInterval(LifetimeMs);
    // With timer_ as the context, the connection ends when the object is destroyed.
    QObject::connect(&timer_, &QTimer::timeout, &timer_, [this] { Expire(); });
}

TPendingRequest::~TPendingRequest()
{
    Stop();
}

std::string TPendingRequest::Start(std::string_view tag, SenderCheck sender, Handler unrouted,
                                   std::function<void()> expired)
{
    // Stopping first drops any earlier id, so one object waits for one request at a time.
    Stop();
    id_ = NewId(tag);
    sender_ = std::move(sender);
    unrouted_ = std::move(unrouted);
    expired_ = std::move(expired);
    WaitingRequests()[id_] = this;
    timer_.start();
    return id_;
}

void TPendingRequest::Stop()
{
    timer_.stop();
    if (!id_.empty()) {
        const auto it = WaitingRequests().find(id_);
        // The owner check keeps an object from removing another object's entry under the same id.
        if (it != WaitingRequests().end() && it->second == this)
            WaitingRequests().erase(it);
    }
    id_.clear();
}

bool TPendingRequest::Answers(const TXMLParser& reply) const
{
    if (id_.empty() || FromWire(reply.TagAttrAt(0, "id")) != id_)
        return false;
    // A request with the same id (a peer's get or set) answers nothing.
    const std::string type = UpperAscii(reply.TagAttrAt(0, "type"));
    // The type is upper-cased, so "result" and "Result" both match.
    if (type != "RESULT" && type != "ERROR")
        return false;
    // Without a sender check, any sender is accepted.
    return !sender_ || sender_(ReplySender(reply));
}

void TPendingRequest::Expire()
{
    if (id_.empty())
        return;
    DebugText("The request " + id_ + " got no answer in time.");
    // A copy is taken because the callback may call Start, which replaces expired_ while it is
    // still running.
    const auto expired = expired_;
    Stop();
    if (expired)
        expired();
}

bool TPendingRequest::Offer(ParserPtr& parser)
{
    if (!parser)
        return false;
    const auto it = WaitingRequests().find(FromWire(parser->TagAttrAt(0, "id")));
    if (it == WaitingRequests().end())
        return false;
    TPendingRequest* request = it->second;
    if (!request->Answers(*parser)) {
        DebugText("An answer to a waiting request came from another sender and was released.");
        // A wrong sender's copy is consumed, but the request keeps waiting for the right one.
        parser.reset();
        return true;
    }
    // The handler is copied so it stays valid if it restarts or stops the request; without a
    // handler the answer is released.
    if (const auto handler = request->unrouted_)
        handler(std::move(parser));
    parser.reset();
    return true;
}

} // namespace ombrix
