/*
 * Each MessageTarget takes a process-unique id and enters itself in a global map under a mutex.
 * PostPayload, callable from any thread, looks the id up and posts a Qt event that owns the
 * payload. On the target's thread, event() finds the handler by message number, checks the
 * payload's runtime type against the type registered with it, and runs a copy of the handler,
 * logging any exception. The destructor leaves the map before removing the queued events, so a
 * post can never land on a target after its queue was cleared.
 */
#include "platform/MessageTarget.h"

#include "platform/Logging.h"

#include <QCoreApplication>
#include <QEvent>

#include <atomic>
#include <exception>
#include <typeinfo>
#include <mutex>

namespace ombrix::platform {

namespace {

// Registered once at start-up, so this type number is not shared with any other event type in the
// application.
const QEvent::Type messageEventType = QEvent::Type(QEvent::registerEventType());

class MessageEvent final : public QEvent {
public:
    explicit MessageEvent(std::unique_ptr<MessagePayload> m) : QEvent(messageEventType), message(std::move(m)) {}
    std::unique_ptr<MessagePayload> message; // freed with the event, also when Qt discards it
};

// Guards both the map and the post in PostPayload, which is what makes a look-up and its post one
// step against the destructor.
std::mutex registryLock;
std::unordered_map<quint64, MessageTarget*>& registry()
{
    static std::unordered_map<quint64, MessageTarget*> targets;
    return targets;
}
// Atomic, so targets built on different threads get distinct ids; starting at 1 keeps 0 free of
// any target.
std::atomic<quint64> nextId{1};

// Holds only the id, never a pointer, so a poster that outlives its target just gets false from
// every post.
class TargetPoster final : public IMessagePoster {
public:
    explicit TargetPoster(quint64 target) : target_(target) {}
    bool PostPayload(std::unique_ptr<MessagePayload> message) override
    {
        return MessageTarget::PostPayload(target_, std::move(message));
    }

private:
    quint64 target_;
};

} // namespace

MessageTarget::MessageTarget(QObject* parent) : QObject(parent), id_(nextId++)
{
    std::lock_guard<std::mutex> guard(registryLock);
    registry().emplace(id_, this);
}

MessageTarget::~MessageTarget()
{
    {
        std::lock_guard<std::mutex> guard(registryLock);
        registry().erase(id_);
    }
    // Anything still queued is discarded with its payload.
    QCoreApplication::removePostedEvents(this, messageEventType);
}

void MessageTarget::SetHandler(int msg, const std::type_info& type, Handler handler)
{
    // An empty handler removes the entry, which is how Off makes later messages of that number be
    // dropped.
    if (handler)
        handlers_[msg] = Entry{&type, std::move(handler)};
    else
        handlers_.erase(msg);
}

bool MessageTarget::PostPayload(quint64 target, std::unique_ptr<MessagePayload> message)
{
    if (!message)
        return false;
    // Built before the lock is taken, so the allocation happens outside it; on the failing path
    // the unique_ptr frees the event and its payload.
    auto event = std::make_unique<MessageEvent>(std::move(message));
    std::lock_guard<std::mutex> guard(registryLock);
    const auto it = registry().find(target);
    if (it == registry().end())
        return false;
    // Under the lock: the target cannot be destroyed between look-up and post.
    QCoreApplication::postEvent(it->second, event.release());
    return true;
}

std::unique_ptr<IMessagePoster> MessageTarget::PosterFor(quint64 target)
{
    return std::make_unique<TargetPoster>(target);
}

bool MessageTarget::event(QEvent* e)
{
    if (e->type() != messageEventType)
        return QObject::event(e);
    // Never null here: PostPayload rejects a null payload before any event is made.
    MessagePayload& message = *static_cast<MessageEvent*>(e)->message;
    const int msg = message.Number();
    const auto it = handlers_.find(msg);
    // Accepted without a handler: the event and its payload are freed by Qt after this returns.
    if (it == handlers_.end())
        return true;
    // Each number has one type; another one would be a programming error.
    if (typeid(message) != *it->second.Type) {
        qCDebug(lcOmbrix).nospace() << "Message 0x" << Qt::hex << msg << " of an unexpected type was dropped.";
        return true;
    }
    // The handler may remove itself: it runs from a copy.
    const Handler run = it->second.Run;
    try {
        run(message);
    } catch (const std::exception& ex) {
        qCDebug(lcOmbrix).nospace() << "Handling message 0x" << Qt::hex << msg << " failed: " << ex.what();
    } catch (...) {
        qCDebug(lcOmbrix).nospace() << "Handling message 0x" << Qt::hex << msg << " failed.";
    }
    return true;
}

} // namespace ombrix::platform
