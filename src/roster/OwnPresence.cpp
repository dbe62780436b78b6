#include "roster/OwnPresence.h"

#include "core/LangText.h"
#include "roster/RosterModel.h"
#include "roster/RosterUi.h"
#include "session/StanzaFormat.h"

#include <optional>
#include <utility>
#include <vector>

namespace ombrix {

namespace {

constexpr const char* Available = "<presence/>";
constexpr const char* AvailableThenShow =
    "<presence/><presence><show>%s</show><status>%s</status></presence>";
constexpr const char* ShowStatus = "<presence><show>%s</show><status>%s</status></presence>";
constexpr const char* DirectedShowStatus = "<presence to=\"%s\"><show>%s</show><status>%s</status></presence>";
constexpr const char* DirectedUnavailable = "<presence to=\"%s\" type=\"unavailable\"/>";

int WordTextNo(int show)
{
    switch (show) {
    case 1: return 71;
    case 3: return 55;
    case 4: return 56;
    case 5: return 54;
    default: return 53;
    }
}

} // namespace

std::string IconMenuCaption(const TPresenceMenuItem& item, bool detailMode)
{
    std::string text = LangText(item.TextNo);
    if (detailMode && item.Tag != PresOnline)
        text += "...";
    return text;
}

TOwnPresence::TOwnPresence(int& currentShow, int& savedShow, bool& initialPresencePending, StanzaSend send,
                           IRosterUi& ui)
    : currentShow_(currentShow), savedShow_(savedShow), initialPending_(initialPresencePending),
      send_(std::move(send)), ui_(ui)
{
}

void TOwnPresence::SendInitialPresence()
{
    if (savedShow_ == PresOnline) {
        send_(Available);
    } else {
        const char* word = ShowWord(savedShow_);
        send_(FormatStanza(AvailableThenShow, {word, word}));
        currentShow_ = savedShow_;
        savedShow_ = PresOnline;
        RefreshPresenceDisplay();
    }
    initialPending_ = false;
}

std::string TOwnPresence::IconName() const
{
    switch (currentShow_) {
    case 1:
    case 3: return "AWAY";
    case 4: return "DND";
    case 5: return "CHAT";
    default: return "ONLINE";
    }
}

std::string TOwnPresence::Hint() const
{
    const std::string word = LangText(WordTextNo(currentShow_));
    if (StatusText.empty() || StatusText == word)
        return word + "\r\n\r\n" + LangText(233);
    return word + " (" + StatusText + ")\r\n\r\n" + LangText(233);
}

void TOwnPresence::RefreshPresenceDisplay()
{
    ui_.SetPresenceIcon(IconName(), Hint());
}

void TOwnPresence::ApplyGlobal(int tag)
{
    currentShow_ = tag;
    SetAllMyPresence(static_cast<std::uint8_t>(tag));
    RefreshPresenceDisplay();
}

void TOwnPresence::Online3Click(int tag, bool detailMode)
{
    const std::string word = ShowWord(tag);
    std::string status = word;
    if (detailMode && tag != PresOnline) {
        const std::optional<std::string> typed = ui_.AskStatus(word);
        if (!typed)
            return;
        status = *typed;
    }
    StatusText = status;
    send_(FormatStanza(ShowStatus, {word, status}));
    ApplyGlobal(tag);
}

void TOwnPresence::Online2Click(int tag)
{
    const std::string word = ShowWord(tag);
    send_(FormatStanza(ShowStatus, {word, word}));
    ApplyGlobal(tag);
}

void TOwnPresence::Online1Click(TNCUserRec* contact, TGroupRec* group, int tag)
{
    const std::string word = ShowWord(tag);
    if (contact) {
        contact->MyPresence = static_cast<std::uint8_t>(tag);
        send_(FormatStanza(DirectedShowStatus, {contact->JID, word, word}));
    } else if (group) {
        // The show word is a fixed word; only the address is left to fill.
        const std::string pattern = "<presence to=\"%s\"><show>" + word + "</show><status>" + word + "</status></presence>";
        group->MyPresence = static_cast<std::uint8_t>(tag);
        SendGroupPresence(*group, pattern);
    }
}

void TOwnPresence::Offline1Click(TNCUserRec* contact, TGroupRec* group)
{
    if (contact) {
        contact->MyPresence = PresOffline;
        send_(FormatStanza(DirectedUnavailable, {contact->JID}));
    } else if (group) {
        group->MyPresence = PresOffline;
        SendGroupPresence(*group, DirectedUnavailable);
    }
}

void TOwnPresence::SendGroupPresence(const TGroupRec& group, const std::string& pattern)
{
    std::vector<std::pair<std::uint64_t, std::string>> members;
    {
        const std::lock_guard<std::recursive_mutex> lock(RosterLock);
        for (const auto& u : UserList)
            if (u->Group == &group) {
                u->MyPresence = group.MyPresence;
                members.emplace_back(u->Uid, u->JID);
            }
    }
    // Sent outside the lock: a send may run the event loop.
    for (const auto& m : members)
        send_(FormatStanza(pattern, {m.second}));
}

} // namespace ombrix
