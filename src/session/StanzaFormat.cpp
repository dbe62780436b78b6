/*
 * Builds outgoing stanza text by putting escaped values into the templates. Values read from
 * received stanzas are decoded first, so each is escaped only once on the way back out.
 */
#include "session/StanzaFormat.h"

#include "core/OmbrixUtils.h"
#include "xml/XMLParser.h"
#include "xml/XmlText.h"

namespace ombrix {

std::string FormatStanza(std::string_view pattern, std::initializer_list<std::string_view> values)
{
    std::string out;
    out.reserve(pattern.size() + 64);
    auto next = values.begin();
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        const char c = pattern[i];
        // A '%' at the very end, or followed by anything other than 's' or '%', is copied as it
        // stands: "50%x" stays "50%x".
        if (c == '%' && i + 1 < pattern.size()) {
            if (pattern[i + 1] == 's') {
                if (next != values.end())
                    out += XmlEscape(*next++);
                ++i;
                continue;
            }
            if (pattern[i + 1] == '%') {
                out += '%';
                ++i;
                continue;
            }
        }
        out += c;
    }
    return out;
}

std::string FromWire(std::string_view raw)
{
    return XmlUnescape(raw);
}

std::string ConfirmStanza(const TXMLParser& message)
{
    const std::string id = FromWire(message.TagAttr("message", "id"));
    if (id.empty())
        return {};
    // The confirmation gets a fresh id of its own; the received message's id and sender go into
    // its confirm element.
    return FormatStanza(stanza::Confirm, {NewId("CONFIRM"), id, FromWire(message.TagAttr("message", "from"))});
}

} // namespace ombrix
