#include "roster/RosterEdits.h"

#include "core/OmbrixUtils.h"
#include "roster/RosterModel.h"
#include "session/StanzaFormat.h"
#include "xml/XMLParser.h"

namespace ombrix {

TRosterEdits::TRosterEdits(TRosterModel& model, StanzaSend send) : model_(model), send_(std::move(send)) {}

void TRosterEdits::Authorize(const std::string& jid, bool addToRoster, bool requestBack)
{
    if (!send_)
        return;
    send_(FormatStanza(stanza::Subscribed, {jid}));
    if (addToRoster)
        send_(FormatStanza(stanza::NewUser, {NewId("NEWUSER"), jid, JidUser(jid)}));
    if (requestBack)
        send_(FormatStanza(stanza::Subscribe, {jid}));
}

void TRosterEdits::Reject(const std::string& jid)
{
    if (send_)
        send_(FormatStanza(stanza::Unsubscribed, {jid}));
}

void TRosterEdits::RequestSubscription(const std::string& jid, const std::string& text)
{
    if (send_)
        send_(FormatStanza(stanza::SubscribeWithStatus, {jid, text}));
}

void TRosterEdits::Unsubscribe(const TNCUserRec* contact)
{
    if (contact && send_)
        send_(FormatStanza(stanza::Unsubscribe, {contact->JID}));
}

void TRosterEdits::RemoveFromRoster(const TNCUserRec* contact)
{
    if (contact && send_)
        send_(FormatStanza(stanza::RemoveItem, {contact->JID, "remove", contact->Name}));
}

std::optional<TSubscriptionRequest> TRosterEdits::TakeRequest(const TXMLParser& stanza)
{
    TNCUserRec* contact = model_.FindUser(BareJid(FromWire(stanza.TagAttr("presence", "from"))));
    if (!contact)
        return std::nullopt;
    TSubscriptionRequest r;
    r.JID = contact->JID;
    r.Status = FromWire(stanza.TagText("status"));
    r.AddEnabled = contact->FromRequest;
    r.RequestEnabled = !IsSubscribed(*contact);
    if (model_.TakeStanza(*contact, &stanza))
        model_.CountMessages();
    return r;
}

} // namespace ombrix
