#pragma once
// The session's messages: what the stream reader thread posts, and what the
// session posts to itself so that it runs after the current handler.

#include "core/WindowMessages.h"
#include "session/ParserPtr.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ombrix {

// The units the reader completed in one go, in stream order (WMXMLOK),
// naming the reader: units of a stream already replaced are not routed.
// The units' text is carried back to back; the receiver makes the parsers.
struct TXmlOkMsg final : TMessage<WMXMLOK> {
    std::string Text;              // the units, back to back
    std::vector<std::size_t> Ends; // where each unit ends in Text
    bool LastUnfinished = false;   // the last unit is the stream's unfinished tail
    std::intptr_t Reader = 0;

    void Add(std::string_view unit);
    // A parser for each unit, in order, made on the calling thread (nullptr
    // where none could be made); the unfinished tail is not complete. Empties the message.
    std::vector<ParserPtr> TakeUnits();
};

// Data started to arrive (WM_XMLDATA): the tray blinks.
struct TXmlDataMsg final : TMessage<WM_XMLDATA> {};

// Why the reader gave up on a stream that is still open.
enum class TStreamFault {
    None,        // the stream ended or the reader was stopped
    UnitTooLarge, // one unit grew past the limit
    NotXml,      // bytes that cannot start or continue a unit
};

// The reader's very last message (WMJABEXIT), naming the reader that ended.
struct TJabExitMsg final : TMessage<WMJABEXIT> {
    explicit TJabExitMsg(std::intptr_t reader, TStreamFault fault = TStreamFault::None) : Reader(reader), Fault(fault) {}
    std::intptr_t Reader;
    TStreamFault Fault;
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
