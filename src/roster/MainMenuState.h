#pragma once
// What the main menu enables for the own presence, worked out without a
// window; the menu (roster/forms/MainMenu.h) applies it.

#include "session/PresenceCode.h"

#include <optional>

namespace ombrix {

struct TMainMenuState {
    bool Connect = false, Disconnect = false, Presence = false, AddContact = false;
    std::optional<PresenceCode> Checked;
};

// Connected means a presence other than unknown and offline.
TMainMenuState MainMenuState(PresenceCode currentShow);

} // namespace ombrix
