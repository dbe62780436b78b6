#pragma once
// The user's own subscription answers and roster edits: authorize or reject a
// request, ask for authorization, end a subscription, remove a contact. Each
// builds its stanzas from decoded values; the formatter escapes them once.

#include "roster/OwnPresence.h"

#include <string>
#include <vector>

namespace ombrix {

class TNCUserRec;
class TXMLParser;

// "subscribed", then the roster set when adding, then "subscribe" when asking back.
std::vector<std::string> AuthorizeStanzas(const std::string& jid, bool addToRoster, bool requestBack);
std::string RejectStanza(const std::string& jid);
// A request of the user's own, the typed text as its status.
std::string SubscribeRequestStanza(const std::string& jid, const std::string& text);
std::string UnsubscribeStanza(const std::string& jid);
std::string RemoveFromRosterStanza(const std::string& jid, const std::string& name);

// Unsubscribe, RemoveFromRoster: nothing without a contact.
void Unsubscribe(const TNCUserRec* contact, const StanzaSend& send);
void RemoveFromRoster(const TNCUserRec* contact, const StanzaSend& send);

// What a subscription request window is opened with.
struct TSubscriptionRequest {
    std::string JID;
    std::string Status;       // the request's status text, decoded
    bool AddEnabled = false;  // the contact came from the request, not the roster
    bool RequestEnabled = false; // not subscribed to the contact yet
};
TSubscriptionRequest DescribeRequest(const TNCUserRec& contact, const TXMLParser& stanza);

// Opening a request consumes it: out of the contact's queue and freed, the
// counts lowered. False when the stanza is not in the contact's queue.
bool ConsumeRequest(TNCUserRec& contact, const TXMLParser& stanza);

} // namespace ombrix
