#pragma once
// The roster's messages: changes of the rows that the presence handler
// leaves for after it has finished.
//
// Each carries the moment it was asked for (a number that only grows), so
// that a rebuild that began after the request answers it: a burst of
// requests queued together costs one rebuild, not one each.

#include "core/WindowMessages.h"

#include <cstdint>

namespace ombrix {

// The next moment of the roster's clock (main thread).
inline std::uint64_t NextRosterStamp()
{
    static std::uint64_t clock = 0;
    return ++clock;
}

// Rebuild every row (WM_REBUILDLIST).
struct TRebuildListMsg final : TMessage<WM_REBUILDLIST> {
    std::uint64_t Stamp = NextRosterStamp();
};

// Move a contact's row to where its presence puts it (WM_UPDATEUSER); the
// contact may be gone by then.
struct TUpdateUserMsg final : TMessage<WM_UPDATEUSER> {
    explicit TUpdateUserMsg(std::uint64_t contactUid) : ContactUid(contactUid) {}
    std::uint64_t ContactUid;
    std::uint64_t Stamp = NextRosterStamp();
};

} // namespace ombrix
