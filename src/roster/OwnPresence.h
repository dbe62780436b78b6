#pragma once
// The user's own presence: the initial announcement after login, the three
// presence menus and the presence icon. The presence codes are the
// session's (ISessionState); this object changes them through it.

#include "session/PresenceCode.h"

#include <cstdint>
#include <functional>
#include <string>

namespace ombrix {

class IRosterUi;
class ISessionState;
class TGroupRec;
class TNCUserRec;
class TRosterModel;

using StanzaSend = std::function<bool(const std::string&)>;

// One item of a presence menu: object name, tag (presence code), hint
// (show word, empty for "offline") and caption text number.
struct TPresenceMenuItem {
    const char* Name;
    PresenceCode Tag;
    const char* Hint;
    int TextNo;
};

// The presence icon's menu and the main menu's presence submenu.
inline constexpr TPresenceMenuItem PresenceItems[] = {
    {"online", PresOnline, "online", 53},
    {"chat", PresChat, "chat", 54},
    {"away", PresAway, "away", 55},
    {"dnd", PresDnd, "dnd", 56}};
// The contact menu's presence submenu: the same and "offline".
inline constexpr TPresenceMenuItem ContactPresenceItems[] = {
    {"online", PresOnline, "online", 53},
    {"chat", PresChat, "chat", 54},
    {"away", PresAway, "away", 55},
    {"dnd", PresDnd, "dnd", 56},
    {"offline", PresOffline, "", 71}};

// Caption of a presence icon menu item: in detail mode every item but the
// first gets "..." after its text.
std::string IconMenuCaption(const TPresenceMenuItem& item, bool detailMode);

class TOwnPresence {
public:
    TOwnPresence(ISessionState& session, TRosterModel& model, StanzaSend send, IRosterUi& ui);

    std::string StatusText;

    void SendInitialPresence();
    void RefreshPresenceDisplay();
    std::string IconName() const;
    std::string Hint() const;

    // The presence icon menu is refused while offline.
    bool IconMenuAllowed() const;
    // An item of the presence icon's menu; in detail mode the status
    // description window asks for the status (not for "online").
    void ChooseFromIconMenu(PresenceCode code, bool detailMode);
    // An item of the main menu's presence submenu: the presence for everybody.
    void SetGlobalPresence(PresenceCode code);
    // The contact menu's presence items: a presence for the contact, else for
    // the group; with neither nothing happens.
    void ShowPresenceTo(TNCUserRec* contact, TGroupRec* group, PresenceCode code);
    void ShowOfflineTo(TNCUserRec* contact, TGroupRec* group);

    PresenceCode CurrentShow() const;
    bool InitialPresencePending() const;

private:
    void ApplyGlobal(PresenceCode code);
    // Sends each member of the group its stanza and gives it the group's MyPresence.
    void SendGroupPresence(const TGroupRec& group, const std::function<std::string(const std::string& jid)>& stanzaFor);

    ISessionState& session_;
    TRosterModel& model_;
    StanzaSend send_;
    IRosterUi& ui_;
};

} // namespace ombrix
