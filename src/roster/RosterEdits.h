#pragma once
// TRosterEdits: the user's own subscription answers and roster edits:
// authorize or reject a request, ask for authorization, end a subscription,
// remove a contact. The windows call these; the stanzas are formatted here
// from decoded values, escaped once, and sent.

#include "roster/OwnPresence.h"

#include <optional>
#include <string>

namespace ombrix {

class TNCUserRec;
class TRosterModel;
class TXMLParser;

// What a subscription request window is opened with.
struct TSubscriptionRequest {
    std::string JID;
    std::string Status;          // the request's status text, decoded
    bool AddEnabled = false;     // the contact came from the request, not the roster
    bool RequestEnabled = false; // not subscribed to the contact yet
};

class TRosterEdits {
public:
    TRosterEdits(TRosterModel& model, StanzaSend send);

    // A request authorized: "subscribed", then the roster set when adding,
    // then "subscribe" when asking back.
    void Authorize(const std::string& jid, bool addToRoster, bool requestBack);
    void Reject(const std::string& jid);
    // A request of the user's own, the typed text as its status.
    void RequestSubscription(const std::string& jid, const std::string& text);
    // The contact menu's commands; nothing without a contact.
    void Unsubscribe(const TNCUserRec* contact);
    void RemoveFromRoster(const TNCUserRec* contact);

    // Opening a queued request (a "subscribe" presence) consumes it: out of its
    // contact's queue and freed. What the window shows; none when the sender
    // is not in the roster.
    std::optional<TSubscriptionRequest> TakeRequest(const TXMLParser& stanza);

private:
    TRosterModel& model_;
    StanzaSend send_;
};

} // namespace ombrix
