#pragma once
// Numbers of the main window's internal messages. Background threads report to
// the main thread only by posting one of these; the numbers are part of the
// interface with plug-ins and must not change.

#include <cstdint>
#include <memory>
#include <string>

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

// An object carried by a posted message. It belongs to the message until a
// handler takes it; a message that cannot be delivered frees it.
struct MessagePayload {
    virtual ~MessagePayload() = default;
};

// TStrHolderU: one string carried to the main thread (WMDEBUG, WM_STATUSLINE).
struct TStrHolderU final : MessagePayload {
    explicit TStrHolderU(std::string s) : Text(std::move(s)) {}
    std::string Text;
};

// TMyMessage: a plug-in call to be made on the main thread (WM_PLUGINMESSAGE).
struct TMyMessage final : MessagePayload {
    int Value = 0;
    std::intptr_t Reference = 0;
    std::string Text;
    int PluginId = 0;
};

// What a background thread posts through. The Qt side lives in the platform
// layer; the standard-C++ layers see only this interface.
class IMessagePoster {
public:
    virtual ~IMessagePoster() = default;
    // Returns false when the target no longer exists; the payload is then freed.
    virtual bool Post(int msg, std::intptr_t wParam, std::intptr_t lParam,
                      std::unique_ptr<MessagePayload> payload = {}) = 0;
};

} // namespace ombrix
