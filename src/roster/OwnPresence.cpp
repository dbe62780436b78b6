/*
 * Turns presence choices into stanzas and display. The icon menu, main menu and initial
 * announcement send a show for everybody; ApplyGlobal then records the code in the session, passes
 * it to the model's SetAllMyPresence and refreshes the icon. The contact menu sends directed
 * stanzas to one contact or, through SendGroupPresence, to each member of a group, setting
 * MyPresence on each. StatusText, set by the icon menu, feeds the icon's hint.
 */
#include "roster/OwnPresence.h"

#include "core/LangText.h"
#include "roster/RosterModel.h"
#include "roster/RosterUi.h"
#include "session/SessionState.h"
#include "session/StanzaFormat.h"

#include <optional>
#include <vector>

namespace ombrix {

namespace {

// Maps a show to the text number of its word for the hint; unknown and online share the default.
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
    // Goes by tag, not position: online never gets "...", since it asks for no status.
    if (detailMode && item.Tag != PresOnline)
        text += "...";
    return text;
}

TOwnPresence::TOwnPresence(ISessionState& session, TRosterModel& model, StanzaSend send, IRosterUi& ui)
    : session_(session), model_(model), send_(std::move(send)), ui_(ui)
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
    // Online announces plainly; any other saved show fills its word into both slots of the
    // template.
    const PresenceCode saved = session_.SavedShow();
    if (saved == PresOnline) {
        send_(stanza::Available);
    } else {
        const char* word = ShowWord(saved);
        send_(FormatStanza(stanza::AvailableThenShow, {word, word}));
    }
    session_.InitialPresenceSent();
    if (saved != PresOnline)
        RefreshPresenceDisplay();
}

std::string TOwnPresence::IconName() const
{
    // Offline shares the away icon; unknown falls to ONLINE.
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
    // The status is added only when it says more than the word. For away with an empty StatusText,
    // or one equal to the away word, the hint is just the word, a blank line and text 233.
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
    model_.SetAllMyPresence(code);
    RefreshPresenceDisplay();
}

void TOwnPresence::ChooseFromIconMenu(PresenceCode code, bool detailMode)
{
    const std::string word = ShowWord(code);
    std::string status = word;
    // Outside detail mode, and always for online, the status sent is the show word itself.
    if (detailMode && code != PresOnline) {
        const std::optional<std::string> typed = ui_.AskStatus(word);
        // A cancelled window leaves everything as it was: no stanza, no new StatusText, no change
        // of show.
        if (!typed)
            return;
        status = *typed;
    }
    StatusText = status;
    send_(FormatStanza(stanza::ShowStatus, {word, status}));
    ApplyGlobal(code);
}

void TOwnPresence::SetGlobalPresence(PresenceCode code)
{
    const std::string word = ShowWord(code);
    send_(FormatStanza(stanza::ShowStatus, {word, word}));
    ApplyGlobal(code);
}

void TOwnPresence::ShowPresenceTo(TNCUserRec* contact, TGroupRec* group, PresenceCode code)
{
    const std::string word = ShowWord(code);
    // A contact wins when both are given; the group is used only with no contact.
    if (contact) {
        contact->MyPresence = code;
        send_(FormatStanza(stanza::DirectedShowStatus, {contact->JID, word, word}));
    } else if (group) {
        group->MyPresence = code;
        SendGroupPresence(*group, [&](const std::string& jid) {
            return FormatStanza(stanza::DirectedShowStatus, {jid, word, word});
        });
    }
}

void TOwnPresence::ShowOfflineTo(TNCUserRec* contact, TGroupRec* group)
{
    if (contact) {
        contact->MyPresence = PresOffline;
        send_(FormatStanza(stanza::DirectedUnavailable, {contact->JID}));
    } else if (group) {
        group->MyPresence = PresOffline;
        SendGroupPresence(*group,
                          [](const std::string& jid) { return FormatStanza(stanza::DirectedUnavailable, {jid}); });
    }
}

void TOwnPresence::SendGroupPresence(const TGroupRec& group,
                                     const std::function<std::string(const std::string& jid)>& stanzaFor)
{
    std::vector<std::string> members;
    {
        // JIDs are copied out under the lock, so the sends below touch no roster object.
        const std::lock_guard<std::recursive_mutex> lock(model_.RosterLock);
        for (const auto& u : model_.UserList)
            if (u->Group == &group) {
                u->MyPresence = group.MyPresence;
                members.push_back(u->JID);
            }
    }
    // Sent outside the lock: a send may run the event loop.
    for (const std::string& jid : members)
        send_(stanzaFor(jid));
}

} // namespace ombrix
