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

// One item of a presence menu: component name, tag (presence code), hint
// (show word, empty for "Offline1") and caption text number.
struct TPresenceMenuItem {
    const char* Name;
    int Tag;
    const char* Hint;
    int TextNo;
};

inline constexpr TPresenceMenuItem PopupMenu3Items[] = {
    {"Online3", 2, "online", 53}, {"Chat3", 5, "chat", 54}, {"Away3", 3, "away", 55}, {"DND3", 4, "dnd", 56}};
inline constexpr TPresenceMenuItem Presence1Items[] = {
    {"Online2", 2, "online", 53}, {"Chat2", 5, "chat", 54}, {"Away2", 3, "away", 55}, {"DND2", 4, "dnd", 56}};
inline constexpr TPresenceMenuItem Mypresenceforuser1Items[] = {{"Online1", 2, "online", 53},
                                                                {"Chat1", 5, "chat", 54},
                                                                {"Away1", 3, "away", 55},
                                                                {"DND1", 4, "dnd", 56},
                                                                {"Offline1", 1, "", 71}};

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
    // Online3Click: the icon menu item with this tag; in detail mode the
    // status description window asks for the status (not for "online").
    void Online3Click(int tag, bool detailMode);
    // Online2Click: the main menu's presence item with this tag.
    void Online2Click(int tag);
    // Online1Click / Offline1Click: on the contact, else on the group; with
    // neither nothing happens.
    void Online1Click(TNCUserRec* contact, TGroupRec* group, int tag);
    void Offline1Click(TNCUserRec* contact, TGroupRec* group);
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
