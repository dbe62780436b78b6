#pragma once
// The main window's message queue: numbered messages with typed payloads,
// posted from any thread, handled on the thread that owns the target.

#include "core/WindowMessages.h"

#include <QObject>

#include <functional>
#include <memory>
#include <unordered_map>

namespace ombrix::platform {

struct PostedMessage {
    int Msg = 0;
    std::intptr_t WParam = 0;
    std::intptr_t LParam = 0;
    std::unique_ptr<MessagePayload> Payload;
};

class MessageTarget : public QObject {
    Q_OBJECT
public:
    using Handler = std::function<void(PostedMessage&)>;

    explicit MessageTarget(QObject* parent = nullptr);
    ~MessageTarget() override;

    // A handler may take the payload; whatever it leaves is freed afterwards.
    void On(int msg, Handler handler);

    // Ids stay unique for the process's life, so a stale id never reaches a new target.
    quint64 Id() const { return id_; }

    // Thread-safe. False when no target has that id any more (the payload is freed).
    static bool Post(quint64 target, PostedMessage message);
    // Same, for code that holds only an IMessagePoster.
    static std::unique_ptr<IMessagePoster> PosterFor(quint64 target);

protected:
    bool event(QEvent* e) override;

private:
    quint64 id_;
    std::unordered_map<int, Handler> handlers_;
};

} // namespace ombrix::platform
