/*
 * Dispatches each received unit to one registered handler: by the name of its first element, or,
 * for iq, by the query or vCard namespace, then by result or error type. Anything nobody takes is
 * logged and released. Server-only namespaces are first checked against the sender check. Also
 * turns a stanza's error element into readable text, preferring its own text, then a text child,
 * then its condition, then its code.
 */
#include "session/StanzaRouter.h"

#include "core/AsciiCase.h"
#include "core/Log.h"
#include "session/StanzaFormat.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <exception>

namespace ombrix {

namespace {

std::string Trim(std::string_view s)
{
    // The cast to unsigned char keeps std::isspace defined for bytes above 127.
    const auto notSpace = [](char c) { return !std::isspace(static_cast<unsigned char>(c)); };
    const auto b = std::find_if(s.begin(), s.end(), notSpace);
    const auto e = std::find_if(s.rbegin(), s.rend(), notSpace).base();
    // For an all-space string, b reaches the end while e falls back to the start, so b < e fails
    // and the result is empty.
    return b < e ? std::string(b, e) : std::string();
}

void Release(ParserPtr parser, const char* why)
{
    DebugText(std::string("A received unit was released: ") + why + ".");
    parser.reset();
}

// Namespaces that have a handler of their own; until a feature registers it
// their stanzas are released rather than treated as plain results.
constexpr std::array<const char*, 12> KnownNamespaces = {
    "jabber:iq:auth",       "jabber:iq:roster",      "jabber:iq:register", "jabber:iq:echo",
    "ombrix:iq:ip",         "ombrix:iq:websession",  "ombrix:iq:tunnel",   "ombrix:iq:history",
    "jabber:iq:search",     "jabber:iq:private",     "vcard-temp",         "ombrix:iq:module",
};

} // namespace

TStanzaRouter::TStanzaRouter()
{
    elements_["?xml"] = nullptr;
    // A null entry makes an iq of these namespaces be released instead of falling through to the
    // result and error handlers; OnNamespace replaces the entry.
    for (const char* ns : KnownNamespaces)
        namespaces_[ns] = nullptr;
}

void TStanzaRouter::OnElement(const std::string& name, StanzaHandler handler)
{
    elements_[name] = std::move(handler);
}

void TStanzaRouter::OnNamespace(const std::string& ns, StanzaHandler handler)
{
    namespaces_[ns] = std::move(handler);
}

bool TStanzaRouter::ServerOnlyNamespace(std::string_view ns)
{
    return ns == "jabber:iq:roster" || ns == "jabber:iq:private" || ns == "jabber:iq:register" ||
           ns == "ombrix:iq:websession" || ns == "ombrix:iq:confirm" || ns == "ombrix:iq:ip" ||
           ns == "ombrix:iq:tunnel";
}

std::string TStanzaRouter::IqNamespace(const TXMLParser& parser)
{
    std::string ns = parser.TagAttr("query", "xmlns");
    if (ns.empty())
        ns = parser.TagAttr("vCard", "xmlns");
    return ns;
}

void TStanzaRouter::Route(ParserPtr parser)
{
    if (!parser)
        return;
    try {
        // Any exception from parsing or from a handler is caught and logged below and not
        // rethrown.
        parser->Parse();
        if (parser->Count() == 0)
            return Release(std::move(parser), "no elements");
        const std::string name = parser->TagAt(0)->TagName;
        if (name == "iq")
            return RouteIq(std::move(parser));
        const auto it = elements_.find(name);
        if (it == elements_.end() || !it->second)
            return Release(std::move(parser), name.c_str());
        it->second(std::move(parser));
    } catch (const std::exception& e) {
        DebugText(std::string("Routing a received unit failed: ") + e.what());
    }
}

void TStanzaRouter::RouteIq(ParserPtr parser)
{
    const std::string ns = IqNamespace(*parser);
    // With no sender check set, server-only namespaces are not filtered.
    if (ServerOnlyNamespace(ns) && serverSender_) {
        const std::string from = FromWire(parser->TagAttrAt(0, "from"));
        if (!serverSender_(from))
            return Release(std::move(parser), "server-only stanza from another sender");
    }
    // An empty namespace, or one never registered, falls through to the type check.
    if (!ns.empty()) {
        const auto it = namespaces_.find(ns);
        if (it != namespaces_.end()) {
            if (!it->second)
                return Release(std::move(parser), ns.c_str());
            return it->second(std::move(parser));
        }
    }
    // The type is compared upper-cased, so "result" and "Result" both match.
    const std::string type = UpperAscii(parser->TagAttrAt(0, "type"));
    if (type == "RESULT" && result_)
        return result_(std::move(parser));
    if (type == "ERROR" && error_)
        return error_(std::move(parser));
    Release(std::move(parser), "iq");
}

std::string ErrorText(const TXMLParser& parser)
{
    const TXMLTag* error = parser.FindTag("error");
    if (!error)
        return {};
    std::string text = Trim(FromWire(error->TagText));
    if (!text.empty())
        return text;
    // The children of the error element: a "text" wins over the condition.
    TXMLParser inner;
    // The error's inner markup is parsed on its own. Empty names and closing tags (names starting
    // with '/') are skipped, and only the first other child is kept as the condition.
    inner.NextParse(error->Inner());
    std::string condition;
    for (int i = 0; i < inner.Count(); ++i) {
        const TXMLTag* tag = inner.TagAt(i);
        if (tag->TagName.empty() || tag->TagName[0] == '/')
            continue;
        if (EqualsNoCase(tag->TagName, "text")) {
            text = Trim(FromWire(tag->TagText));
            if (!text.empty())
                return text;
        } else if (condition.empty()) {
            condition = tag->TagName;
        }
    }
    if (!condition.empty()) {
        // Drops everything up to the first colon and turns dashes into spaces: "not-authorized"
        // becomes "not authorized", then "Not authorized" below.
        if (const auto colon = condition.find(':'); colon != std::string::npos)
            condition.erase(0, colon + 1);
        std::replace(condition.begin(), condition.end(), '-', ' ');
    }
    if (!condition.empty()) {
        condition[0] = AsciiUpper(condition[0]);
        return condition;
    }
    // Last resort: a code attribute of 401 gives "Error 401", and no code gives plain "Error".
    const std::string code = FromWire(error->Attr("code"));
    return code.empty() ? std::string("Error") : "Error " + code;
}

} // namespace ombrix
