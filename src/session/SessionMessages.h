#pragma once
// The session's messages: what the stream reader thread posts, and what the
// session posts to itself so that it runs after the current handler.

#include "core/WindowMessages.h"
#include "session/ParserPtr.h"

#include <cstdint>
#include <vector>

namespace ombrix {

// The units the reader completed in one go, in stream order (WMXMLOK).
struct TXmlOkMsg final : TMessage<WMXMLOK> {
    std::vector<ParserPtr> Units;
};

// Data started to arrive (WM_XMLDATA): the tray blinks.
struct TXmlDataMsg final : TMessage<WM_XMLDATA> {};

// The reader's very last message (WMJABEXIT), naming the reader that ended.
struct TJabExitMsg final : TMessage<WMJABEXIT> {
    explicit TJabExitMsg(std::intptr_t reader) : Reader(reader) {}
    std::intptr_t Reader;
};

// WM_ECHO: answer the server's echo request, or, without one, send the
// keep-alive space.
struct TEchoMsg final : TMessage<WM_ECHO> {
    TEchoMsg() = default;
    explicit TEchoMsg(ParserPtr request) : Request(std::move(request)) {}
    ParserPtr Request;
};

// Reconnect after the random delay (WM_RECONNECT).
struct TReconnectMsg final : TMessage<WM_RECONNECT> {};
// Disconnect, asked from elsewhere (WM_DISCONNECTREQ).
struct TDisconnectReqMsg final : TMessage<WM_DISCONNECTREQ> {};
// The stream has ended and the session cleaned up (WM_SESSIONENDED): the
// subsystems that keep session data follow.
struct TSessionEndedMsg final : TMessage<WM_SESSIONENDED> {};

} // namespace ombrix
