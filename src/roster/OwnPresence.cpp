#include "roster/OwnPresence.h"

#include "core/LangUnit.h"
#include "roster/RosterModel.h"
#include "roster/RosterUi.h"
#include "session/SessionState.h"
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

int WordTextNo(PresenceCode show)
{
    switch (show) {
    case PresOffline: return 71;
    case PresAway: return 55;
    case PresDnd: return 56;
    case PresChat: return 54;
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

TOwnPresence::TOwnPresence(ISessionState& session, StanzaSend send, IRosterUi& ui)
    : session_(session), send_(std::move(send)), ui_(ui)
{
}

PresenceCode TOwnPresence::CurrentShow() const
{
    return session_.CurrentShow();
}

bool TOwnPresence::InitialPresencePending() const
{
    return session_.InitialPresencePending();
}

bool TOwnPresence::IconMenuAllowed() const
{
    return session_.CurrentShow() != PresOffline;
}

void TOwnPresence::SendInitialPresence()
{
    const PresenceCode saved = session_.SavedShow();
    if (saved == PresOnline) {
        send_(Available);
    } else {
        const char* word = ShowWord(saved);
        send_(FormatStanza(AvailableThenShow, {word, word}));
    }
    session_.InitialPresenceSent();
    if (saved != PresOnline)
        RefreshPresenceDisplay();
}

std::string TOwnPresence::IconName() const
{
    switch (session_.CurrentShow()) {
    case PresOffline:
    case PresAway: return "AWAY";
    case PresDnd: return "DND";
    case PresChat: return "CHAT";
    default: return "ONLINE";
    }
}

std::string TOwnPresence::Hint() const
{
    const std::string word = LangText(WordTextNo(session_.CurrentShow()));
    if (StatusText.empty() || StatusText == word)
        return word + "\r\n\r\n" + LangText(233);
    return word + " (" + StatusText + ")\r\n\r\n" + LangText(233);
}

void TOwnPresence::RefreshPresenceDisplay()
{
    ui_.SetPresenceIcon(IconName(), Hint());
}

void TOwnPresence::ApplyGlobal(PresenceCode code)
{
    session_.SetCurrentShow(code);
    SetAllMyPresence(code);
    RefreshPresenceDisplay();
}

void TOwnPresence::ChooseFromIconMenu(PresenceCode code, bool detailMode)
{
    const std::string word = ShowWord(code);
    std::string status = word;
    if (detailMode && code != PresOnline) {
        const std::optional<std::string> typed = ui_.AskStatus(word);
        if (!typed)
            return;
        status = *typed;
    }
    StatusText = status;
    send_(FormatStanza(ShowStatus, {word, status}));
    ApplyGlobal(code);
}

void TOwnPresence::SetGlobalPresence(PresenceCode code)
{
    const std::string word = ShowWord(code);
    send_(FormatStanza(ShowStatus, {word, word}));
    ApplyGlobal(code);
}

void TOwnPresence::ShowPresenceTo(TNCUserRec* contact, TGroupRec* group, PresenceCode code)
{
    const std::string word = ShowWord(code);
    if (contact) {
        contact->MyPresence = code;
        send_(FormatStanza(DirectedShowStatus, {contact->JID, word, word}));
    } else if (group) {
        // The show word is a fixed word; only the address is left to fill.
        const std::string pattern = "<presence to=\"%s\"><show>" + word + "</show><status>" + word + "</status></presence>";
        group->MyPresence = code;
        SendGroupPresence(*group, pattern);
    }
}

void TOwnPresence::ShowOfflineTo(TNCUserRec* contact, TGroupRec* group)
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
