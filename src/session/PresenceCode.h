#pragma once
// Presence codes, one byte: the own presence and every contact's. The menus
// use the same numbers as their items' tags.

#include <cstdint>

namespace ombrix {

enum PresenceCode : std::uint8_t {
    PresUnknown = 0, // no presence known yet
    PresOffline = 1,
    PresOnline = 2,
    PresAway = 3,
    PresDnd = 4,
    PresChat = 5,
};

// The show word of a presence code ("online" for codes out of range).
const char* ShowWord(int code);

} // namespace ombrix
