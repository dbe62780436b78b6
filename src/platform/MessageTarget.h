#pragma once
// The main window's message queue: numbered messages, each of its own type
// (core/WindowMessages.h), posted from any thread and handled on the thread
// that owns the target. A message for a target that is gone is dropped and
// freed.

#include "core/WindowMessages.h"

#include <QObject>

#include <functional>
#include <memory>
#include <typeinfo>
#include <unordered_map>

namespace ombrix::platform {

class MessageTarget : public QObject {
    Q_OBJECT
public:
    explicit MessageTarget(QObject* parent = nullptr);
    ~MessageTarget() override;

    // The handler of message M; it may take what the message holds, the rest
    // is freed afterwards.
    template <class M>
    void On(std::function<void(M&)> handler)
    {
        SetHandler(M::Msg, typeid(M), [h = std::move(handler)](MessagePayload& m) { h(static_cast<M&>(m)); });
    }
    // No handler for message M any more: it is dropped.
    template <class M>
    void Off()
    {
        SetHandler(M::Msg, typeid(M), nullptr);
    }

    // Ids stay unique for the process's life, so a stale id never reaches a new target.
    quint64 Id() const { return id_; }

    // Thread-safe. False when no target has that id any more (the message is freed).
    template <class M>
    static bool Post(quint64 target, M message)
    {
        return PostPayload(target, std::make_unique<M>(std::move(message)));
    }
    static bool PostPayload(quint64 target, std::unique_ptr<MessagePayload> message);
    // Same, for code that holds only an IMessagePoster.
    static std::unique_ptr<IMessagePoster> PosterFor(quint64 target);

protected:
    bool event(QEvent* e) override;

private:
    using Handler = std::function<void(MessagePayload&)>;
    struct Entry {
        const std::type_info* Type;
        Handler Run;
    };
    void SetHandler(int msg, const std::type_info& type, Handler handler);

    quint64 id_;
    std::unordered_map<int, Entry> handlers_;
};

} // namespace ombrix::platform
