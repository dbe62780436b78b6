#pragma once
// Every outgoing stanza is built here: the templates, and one formatter that
// escapes each value exactly once.

#include <initializer_list>
#include <string>
#include <string_view>

namespace ombrix {

// Fills each "%s" with the next value, escaped; "%%" is a percent sign.
// Missing values are empty, extra values are ignored.
std::string FormatStanza(std::string_view pattern, std::initializer_list<std::string_view> values);

// A value read from a received stanza is raw markup; decode it before handing
// it to FormatStanza so that it is escaped once, not twice.
std::string FromWire(std::string_view raw);

class TXMLParser;

// The delivery confirmation owed for a received message with a non-empty id;
// empty for a message without one.
std::string ConfirmStanza(const TXMLParser& message);

namespace stanza {
inline constexpr const char* Login =
    "<iq type=\"set\" id=\"%s\"><query xmlns=\"jabber:iq:auth\"><username>%s</username>"
    "<password>%s</password><resource>%s</resource></query></iq>";
inline constexpr const char* RegisterForm =
    "<iq type=\"get\" id=\"%s\"><query xmlns=\"jabber:iq:register\"/></iq>";
// The registration: the user's answer goes between the two halves as built (escaped once).
inline constexpr const char* RegisterSetStart = "<iq type=\"set\" id=\"%s\"><query xmlns=\"jabber:iq:register\">";
inline constexpr const char* RegisterSetEnd = "</query></iq>";
inline constexpr const char* StreamHeader =
    "<stream:stream to=\"%s\" xmlns=\"jabber:client\" xmlns:stream=\"http://etherx.jabber.org/streams\">";
inline constexpr const char* KeepAlive = " ";
inline constexpr const char* EchoAnswer = "<iq type=\"result\" id=\"%s\"/>";
inline constexpr const char* StreamEnd = "</stream:stream>";

// The requests after a login, in the order they are sent.
inline constexpr const char* GetSettings =
    "<iq type=\"get\" id=\"%s\"><query xmlns=\"jabber:iq:private\"><ombrix xmlns=\"client:settings\"/></query></iq>";
inline constexpr const char* SetAddress =
    "<iq type=\"set\" id=\"%s\"><query xmlns=\"ombrix:iq:ip\"><ip>%s</ip><port>%s</port></query></iq>";
// Every iq carries an id: standard servers refuse one without.
inline constexpr const char* GetWebSession = "<iq type=\"get\" id=\"%s\"><query xmlns=\"ombrix:iq:websession\"/></iq>";
inline constexpr const char* SetVersion =
    "<iq type=\"set\" id=\"%s\"><query xmlns=\"jabber:iq:version\"><name>Ombrix Client</name><version>%s</version></query></iq>";
inline constexpr const char* GetConfirm = "<iq type=\"get\" id=\"%s\"><query xmlns=\"ombrix:iq:confirm\"/></iq>";
inline constexpr const char* GetRoster = "<iq id=\"%s\" type=\"get\"><query xmlns=\"jabber:iq:roster\"/></iq>";
inline constexpr const char* GetGroups =
    "<iq type=\"get\" id=\"%s\"><query xmlns=\"jabber:iq:private\"><ombrix xmlns=\"client:groups\"/></query></iq>";

// Roster: the name batch after a roster result (start, one item per
// contact without a name, end), adding a contact and removing one.
inline constexpr const char* RosterBatchStart = "<iq type=\"set\" id=\"%s\"><query xmlns=\"jabber:iq:roster\">";
inline constexpr const char* RosterBatchItem = "<item jid=\"%s\" subscription=\"%s\" name=\"%s\"/>";
inline constexpr const char* RosterBatchEnd = "</query></iq>";
// "subscribtion" is what the service has always been sent here.
inline constexpr const char* NewUser = "<iq type=\"set\" id=\"%s\"><query xmlns=\"jabber:iq:roster\"><item jid=\"%s\" "
                                       "name=\"%s\" subscribtion=\"\"/></query></iq>";
inline constexpr const char* RemoveItem =
    "<iq type=\"set\"><query xmlns=\"jabber:iq:roster\"><item jid=\"%s\" subscription=\"%s\" name=\"%s\"/></query></iq>";

// Subscriptions.
inline constexpr const char* Subscribe = "<presence to=\"%s\" type=\"subscribe\"/>";
inline constexpr const char* SubscribeWithStatus =
    "<presence to=\"%s\" type=\"subscribe\"><status>%s</status></presence>";
inline constexpr const char* Subscribed = "<presence to=\"%s\" type=\"subscribed\"/>";
inline constexpr const char* Unsubscribe = "<presence to=\"%s\" type=\"unsubscribe\"/>";
inline constexpr const char* Unsubscribed = "<presence to=\"%s\" type=\"unsubscribed\"/>";

// The own presence: the first after login, a change for everybody, for one contact.
inline constexpr const char* Available = "<presence/>";
inline constexpr const char* AvailableThenShow = "<presence/><presence><show>%s</show><status>%s</status></presence>";
inline constexpr const char* ShowStatus = "<presence><show>%s</show><status>%s</status></presence>";
inline constexpr const char* DirectedShowStatus = "<presence to=\"%s\"><show>%s</show><status>%s</status></presence>";
inline constexpr const char* DirectedUnavailable = "<presence to=\"%s\" type=\"unavailable\"/>";

// A message of the user's own.
inline constexpr const char* Message = "<message id=\"%s\" to=\"%s\"><subject>%s</subject><body>%s</body>"
                                       "<x xmlns=\"jabber:iq:name\"><title>Message</title></x></message>";
// The answer to a module message for a plug-in that is not loaded.
inline constexpr const char* ModuleNotSupported =
    "<iq type=\"set\" id=\"%s\" to=\"%s\" from=\"%s\"><query xmlns=\"ombrix:iq:module\"><module id=\"%s\">"
    "<notsupported/></module></query></iq>";
// A module message refused on the user's behalf while away.
inline constexpr const char* ModuleAwayDeny = "<iq type=\"set\" id=\"%s\" to=\"%s\"><query xmlns=\"ombrix:iq:module\">"
                                              "<module id=\"%s\"><awaydeny/></module></query></iq>";
// Confirms a received message to the service: its id and sender.
inline constexpr const char* Confirm =
    "<iq type=\"set\" id=\"%s\"><query xmlns=\"ombrix:iq:confirm\"><confirm id=\"%s\" from=\"%s\"/></query></iq>";

// Transfers: the peer's address, and a relay when the server says it must be one.
inline constexpr const char* GetPeerAddress =
    "<iq type=\"get\" id=\"%s\"><query xmlns=\"ombrix:iq:ip\"><jid to=\"%s\"/></query></iq>";
inline constexpr const char* GetTunnel =
    "<iq type=\"get\" id=\"%s\"><query xmlns=\"ombrix:iq:tunnel\"><tunnel to=\"%s\" type=\"tcp\"/></query></iq>";

// Server history: one page of the messages with a contact, and erasing them.
inline constexpr const char* HistoryPage = "<iq type=\"get\" id=\"%s\"><query xmlns=\"ombrix:iq:history\"><history "
                                           "from=\"%s\"><limit size=\"%s\" page=\"%s\"/></history></query></iq>";
inline constexpr const char* HistoryClean =
    "<iq type=\"set\" id=\"%s\"><query xmlns=\"ombrix:iq:history\"><history from=\"%s\"><clean/></history></query></iq>";

// vCards: asking for one, and the own card stored (VCardSetStart, the card, VCardSetEnd).
inline constexpr const char* VCardGet = "<iq type=\"get\" to=\"%s\" id=\"%s\"><vCard xmlns=\"vcard-temp\"/></iq>";
inline constexpr const char* VCardSetStart = "<iq type=\"set\" id=\"%s\">";
inline constexpr const char* VCardSetEnd = "</iq>";
// A contact renamed or moved from the user information window; without a
// group for the group without a name.
inline constexpr const char* RosterItemInGroup = "<iq type=\"set\" id=\"%s\"><query xmlns=\"jabber:iq:roster\"><item "
                                                 "jid=\"%s\" name=\"%s\"><group>%s</group></item></query></iq>";
inline constexpr const char* RosterItemNoGroup =
    "<iq type=\"set\" id=\"%s\"><query xmlns=\"jabber:iq:roster\"><item jid=\"%s\" name=\"%s\"></item></query></iq>";

// User search: a directory's fields, and a search by one field (SearchStart,
// the field element, SearchEnd).
inline constexpr const char* SearchFields =
    "<iq type=\"get\" id=\"%s\" to=\"%s\"><query xmlns=\"jabber:iq:search\"/></iq>";
inline constexpr const char* SearchStart = "<iq type=\"set\" id=\"%s\" to=\"%s\"><query xmlns=\"jabber:iq:search\">";
inline constexpr const char* SearchEnd = "</query></iq>";
} // namespace stanza

} // namespace ombrix
