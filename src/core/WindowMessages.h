#pragma once
// Numbers of the main window's internal messages. Background threads report to
// the main thread only by posting one of these; the numbers are part of the
// interface with plug-ins and must not change.

#include <cstdint>
#include <memory>
#include <string>
#include <typeinfo>
#include <utility>

namespace ombrix {

enum WindowMessage : int {
    WMXMLOK = 0x953,
    WMJABEXIT = 0x954,
    WM_XMLDATA = 0x955,
    WM_OMBRIXCONNECTED = 0x991,
    WM_REBUILDLIST = 0x992,
    WM_ECHO = 0x993,
    WM_PROXYOK = 0x9F4,
    WM_CONNERR = 0x9F6,
    WM_CONNEXIT = 0x9F7,
    WM_BANNERREADY = 0x9F8,
    WM_TUNNELOK = 0x9F9,
    WM_TUNNELERR = 0x9FA,
    WM_KILLTUNNEL = 0x9FB,
    WM_DISCONNECTREQ = 0x9FC,
    WM_UPDATEUSER = 0x9FE,
    WM_SESSIONENDED = 0x9FF,
    WMDEBUG = 0xA00,
    WM_RECONNECT = 0xA03,
    WM_STATUSLINE = 0xA04,
    WM_USERCONNERR = 0xA05,
    WM_PLUGINMESSAGE = 0xA06,
};

// Every posted message is an object of its own type, one type per message
// number (TMessage<number>), so a handler gets its data typed and no meaning
// hides in bare parameters. The message belongs to the queue until a handler
// takes it; a message that cannot be delivered is freed.
struct MessagePayload {
    virtual ~MessagePayload() = default;
    virtual int Number() const = 0;
};

template <int N>
struct TMessage : MessagePayload {
    static constexpr int Msg = N;
    int Number() const final { return N; }
};

// TStrHolderU: one string carried to the main thread; a debug text
// (WMDEBUG) or a line for the status window (WM_STATUSLINE).
template <int N>
struct TStrHolderU final : TMessage<N> {
    explicit TStrHolderU(std::string text) : Text(std::move(text)) {}
    std::string Text;
};
using TDebugMsg = TStrHolderU<WMDEBUG>;
using TStatusLineMsg = TStrHolderU<WM_STATUSLINE>;

// TMyMessage: a plug-in call to be made on the main thread (WM_PLUGINMESSAGE).
struct TMyMessage final : TMessage<WM_PLUGINMESSAGE> {
    int Value = 0;
    std::intptr_t Reference = 0;
    std::string Text;
    std::string PluginId;
};

// The message as its own type; null when it is another one.
template <class M>
M* PayloadAs(MessagePayload& payload)
{
    return typeid(payload) == typeid(M) ? static_cast<M*>(&payload) : nullptr;
}

// What a background thread posts through. The Qt side lives in the platform
// layer; the standard-C++ layers see only this interface.
class IMessagePoster {
public:
    virtual ~IMessagePoster() = default;
    // False when the target no longer exists; the message is then freed.
    template <class M>
    bool Post(M message)
    {
        return PostPayload(std::make_unique<M>(std::move(message)));
    }
    virtual bool PostPayload(std::unique_ptr<MessagePayload> message) = 0;
};

} // namespace ombrix
