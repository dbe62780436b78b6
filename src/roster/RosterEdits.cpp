#include "roster/RosterEdits.h"

#include "core/OmbrixUtils.h"
#include "core/Settings.h"
#include "roster/RosterModel.h"
#include "session/StanzaFormat.h"
#include "xml/XMLParser.h"

namespace ombrix {

namespace {
constexpr const char* Subscribed = "<presence to=\"%s\" type=\"subscribed\"/>";
constexpr const char* Unsubscribed = "<presence to=\"%s\" type=\"unsubscribed\"/>";
constexpr const char* Subscribe = "<presence to=\"%s\" type=\"subscribe\"/>";
constexpr const char* SubscribeWithStatus = "<presence to=\"%s\" type=\"subscribe\"><status>%s</status></presence>";
constexpr const char* Unsubscribe = "<presence to=\"%s\" type=\"unsubscribe\"/>";
// The server expects the attribute as spelled here.
constexpr const char* NewUser = "<iq type=\"set\" id=\"%s\"><query xmlns=\"jabber:iq:roster\"><item jid=\"%s\" "
                                "name=\"%s\" subscribtion=\"\"/></query></iq>";
constexpr const char* RemoveItem =
    "<iq type=\"set\"><query xmlns=\"jabber:iq:roster\"><item jid=\"%s\" subscription=\"%s\" name=\"%s\"/></query></iq>";
} // namespace

std::vector<std::string> AuthorizeStanzas(const std::string& jid, bool addToRoster, bool requestBack)
{
    std::vector<std::string> out{FormatStanza(Subscribed, {jid})};
    if (addToRoster)
        out.push_back(FormatStanza(NewUser, {NewId("NEWUSER"), jid, JidUser(jid)}));
    if (requestBack)
        out.push_back(FormatStanza(Subscribe, {jid}));
    return out;
}

std::string RejectStanza(const std::string& jid)
{
    return FormatStanza(Unsubscribed, {jid});
}

std::string SubscribeRequestStanza(const std::string& jid, const std::string& text)
{
    return FormatStanza(SubscribeWithStatus, {jid, text});
}

std::string UnsubscribeStanza(const std::string& jid)
{
    return FormatStanza(Unsubscribe, {jid});
}

std::string RemoveFromRosterStanza(const std::string& jid, const std::string& name)
{
    return FormatStanza(RemoveItem, {jid, "remove", name});
}

void Unsbuscribe1Click(const TNCUserRec* contact, const StanzaSend& send)
{
    if (contact && send)
        send(UnsubscribeStanza(contact->JID));
}

void Removefromroster1Click(const TNCUserRec* contact, const StanzaSend& send)
{
    if (contact && send)
        send(RemoveFromRosterStanza(contact->JID, contact->Name));
}

TSubscriptionRequest DescribeRequest(const TNCUserRec& contact, const TXMLParser& stanza)
{
    TSubscriptionRequest r;
    r.JID = contact.JID;
    r.Status = FromWire(stanza.TagText("status"));
    r.AddEnabled = contact.FromRequest;
    r.RequestEnabled = !IsSubscribed(contact);
    return r;
}

bool ConsumeRequest(TNCUserRec& contact, const TXMLParser& stanza)
{
    ParserPtr taken = TakeStanza(contact, &stanza);
    if (!taken)
        return false;
    CountMessages();
    Settings.UnreadCount -= 1;
    return true;
}

} // namespace ombrix
