#pragma once
// The messages the tunnel and transfer threads post to the main window. Each
// names its record by serial; the handler looks it up under the lock, so a
// message for a record that is gone finds nothing.

#include "core/WindowMessages.h"

#include <cstdint>

namespace ombrix {

// lParam of WM_USERCONNERR that means "the connection failed"; others are ignored.
inline constexpr int ConnectionFailedCode = 33;

// What a finished transfer thread reports with WM_KILLTUNNEL.
enum class TTransferOutcome { None, FileReceived, FileSent };

// The relay joined both sides.
struct TTunnelOkMsg final : TMessage<WM_TUNNELOK> {
    explicit TTunnelOkMsg(std::uint64_t serial) : Serial(serial) {}
    std::uint64_t Serial;
};

// Setting up the tunnel failed.
struct TTunnelErrMsg final : TMessage<WM_TUNNELERR> {
    explicit TTunnelErrMsg(std::uint64_t serial) : Serial(serial) {}
    std::uint64_t Serial;
};

// The transfer has ended: the record goes.
struct TKillTunnelMsg final : TMessage<WM_KILLTUNNEL> {
    explicit TKillTunnelMsg(std::uint64_t serial, TTransferOutcome outcome = TTransferOutcome::None)
        : Serial(serial), Outcome(outcome) {}
    std::uint64_t Serial;
    TTransferOutcome Outcome;
};

// A connection failed (Code 33).
struct TUserConnErrMsg final : TMessage<WM_USERCONNERR> {
    explicit TUserConnErrMsg(std::uint64_t serial, int code = ConnectionFailedCode) : Serial(serial), Code(code) {}
    std::uint64_t Serial;
    int Code;
};

} // namespace ombrix
