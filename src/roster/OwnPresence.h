#pragma once
// The user's own presence: the initial announcement after login, the three
// presence menus and the presence icon. The presence codes live in the
// session (CurrentShow, SavedShow, InitialPresencePending); this object works
// on them by reference.

#include <cstdint>
#include <functional>
#include <string>

namespace ombrix {

class IRosterUi;
class TGroupRec;
class TNCUserRec;

using StanzaSend = std::function<bool(const std::string&)>;

// One item of a presence menu: object name, tag (presence code), hint
// (show word, empty for "offline") and caption text number.
struct TPresenceMenuItem {
    const char* Name;
    int Tag;
    const char* Hint;
    int TextNo;
};

// The presence icon's menu and the main menu's presence submenu.
inline constexpr TPresenceMenuItem PresenceItems[] = {
    {"online", 2, "online", 53}, {"chat", 5, "chat", 54}, {"away", 3, "away", 55}, {"dnd", 4, "dnd", 56}};
// The contact menu's presence submenu: the same and "offline".
inline constexpr TPresenceMenuItem ContactPresenceItems[] = {
    {"online", 2, "online", 53}, {"chat", 5, "chat", 54}, {"away", 3, "away", 55},
    {"dnd", 4, "dnd", 56},       {"offline", 1, "", 71}};

// Caption of a presence icon menu item: in detail mode every item but the
// first gets "..." after its text.
std::string IconMenuCaption(const TPresenceMenuItem& item, bool detailMode);

class TOwnPresence {
public:
    TOwnPresence(int& currentShow, int& savedShow, bool& initialPresencePending, StanzaSend send, IRosterUi& ui);

    std::string StatusText;

    void SendInitialPresence();
    void RefreshPresenceDisplay();
    std::string IconName() const;
    std::string Hint() const;

    // The presence icon menu is refused while offline.
    bool IconMenuAllowed() const { return currentShow_ != 1; }
    // An item of the presence icon's menu; in detail mode the status
    // description window asks for the status (not for "online").
    void ChooseFromIconMenu(int tag, bool detailMode);
    // An item of the main menu's presence submenu: the presence for everybody.
    void SetGlobalPresence(int tag);
    // The contact menu's presence items: a presence for the contact, else for
    // the group; with neither nothing happens.
    void ShowPresenceTo(TNCUserRec* contact, TGroupRec* group, int tag);
    void ShowOfflineTo(TNCUserRec* contact, TGroupRec* group);
    // Sends pattern (its one "%s" filled with each member's address) to every
    // contact of the group and gives them the group's MyPresence.
    void SendGroupPresence(const TGroupRec& group, const std::string& pattern);

    int CurrentShow() const { return currentShow_; }
    bool InitialPresencePending() const { return initialPending_; }

private:
    void ApplyGlobal(int tag);

    int& currentShow_;
    int& savedShow_;
    bool& initialPending_;
    StanzaSend send_;
    IRosterUi& ui_;
};

} // namespace ombrix
