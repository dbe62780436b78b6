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

namespace stanza {
inline constexpr const char* Login =
    "<iq type=\"set\" id=\"%s\"><query xmlns=\"jabber:iq:auth\"><username>%s</username>"
    "<password>%s</password><resource>%s</resource></query></iq>";
inline constexpr const char* RegisterForm =
    "<iq type=\"get\" id=\"%s\"><query xmlns=\"jabber:iq:register\"/></iq>";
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

// Transfers: the peer's address, and a relay when the server says it must be one.
inline constexpr const char* GetPeerAddress =
    "<iq type=\"get\" id=\"%s\"><query xmlns=\"ombrix:iq:ip\"><jid to=\"%s\"/></query></iq>";
inline constexpr const char* GetTunnel =
    "<iq type=\"get\" id=\"%s\"><query xmlns=\"ombrix:iq:tunnel\"><tunnel to=\"%s\" type=\"tcp\"/></query></iq>";
} // namespace stanza

} // namespace ombrix
