#pragma once
// What the main menu enables for the own presence, worked out without a
// window; the menu (roster/forms/MainMenu.h) applies it.

namespace ombrix {

struct TMainMenuState {
    bool Connect = false, Disconnect = false, Presence = false, AddContact = false;
    int CheckedTag = -1;
};

// Connected means a presence other than unknown and offline.
TMainMenuState MainMenuState(int currentShow);

} // namespace ombrix
