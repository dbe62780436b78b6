#pragma once
// The roster's messages: changes of the rows that the presence handler
// leaves for after it has finished.

#include "core/WindowMessages.h"

#include <cstdint>

namespace ombrix {

// Rebuild every row (WM_REBUILDLIST).
struct TRebuildListMsg final : TMessage<WM_REBUILDLIST> {};

// Move a contact's row to where its presence puts it (WM_UPDATEUSER); the
// contact may be gone by then.
struct TUpdateUserMsg final : TMessage<WM_UPDATEUSER> {
    explicit TUpdateUserMsg(std::uint64_t contactUid) : ContactUid(contactUid) {}
    std::uint64_t ContactUid;
};

} // namespace ombrix
