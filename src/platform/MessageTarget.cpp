#include "platform/MessageTarget.h"

#include "platform/Logging.h"

#include <QCoreApplication>
#include <QEvent>

#include <atomic>
#include <exception>
#include <mutex>

namespace ombrix::platform {

namespace {

const QEvent::Type messageEventType = QEvent::Type(QEvent::registerEventType());

class MessageEvent final : public QEvent {
public:
    explicit MessageEvent(PostedMessage m) : QEvent(messageEventType), message(std::move(m)) {}
    PostedMessage message; // freed with the event, also when Qt discards it
};

std::mutex registryLock;
std::unordered_map<quint64, MessageTarget*>& registry()
{
    static std::unordered_map<quint64, MessageTarget*> targets;
    return targets;
}
std::atomic<quint64> nextId{1};

class TargetPoster final : public IMessagePoster {
public:
    explicit TargetPoster(quint64 target) : target_(target) {}
    bool Post(int msg, std::intptr_t wParam, std::intptr_t lParam, std::unique_ptr<MessagePayload> payload) override
    {
        return MessageTarget::Post(target_, PostedMessage{msg, wParam, lParam, std::move(payload)});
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

void MessageTarget::On(int msg, Handler handler)
{
    handlers_[msg] = std::move(handler);
}

bool MessageTarget::Post(quint64 target, PostedMessage message)
{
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
    auto& message = static_cast<MessageEvent*>(e)->message;
    const auto it = handlers_.find(message.Msg);
    if (it == handlers_.end())
        return true;
    try {
        it->second(message);
    } catch (const std::exception& ex) {
        qCDebug(lcOmbrix) << "message" << Qt::hex << message.Msg << "EXCEPTION" << ex.what();
    } catch (...) {
        qCDebug(lcOmbrix) << "message" << Qt::hex << message.Msg << "EXCEPTION";
    }
    return true;
}

} // namespace ombrix::platform
