#pragma once
// TStanzaRouter: hands each received unit to exactly one handler, by the name
// of its first element and, for "iq", by the namespace of its query (or
// vCard). Features register their handlers here; a unit nobody takes is
// released. Stanzas of namespaces that only the server may send are dropped
// when their sender is someone else.

#include "session/ParserPtr.h"

#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>

namespace ombrix {

using StanzaHandler = std::function<void(ParserPtr)>;

class TStanzaRouter {
public:
    TStanzaRouter();

    // First element, compared exactly ("message", "presence", "stream:stream", ...).
    void OnElement(const std::string& name, StanzaHandler handler);
    // Namespace of an "iq" query, compared exactly.
    void OnNamespace(const std::string& ns, StanzaHandler handler);
    // "iq" without a known namespace: type "result" and type "error".
    void OnResult(StanzaHandler handler) { result_ = std::move(handler); }
    void OnError(StanzaHandler handler) { error_ = std::move(handler); }
    // Whether a "from" (decoded; empty when absent) may send server-only stanzas.
    void SetServerSenderCheck(std::function<bool(const std::string& from)> check) { serverSender_ = std::move(check); }

    // Parses and routes one unit. Never throws; whatever is not taken is released.
    void Route(ParserPtr parser);

    // The namespace routing looks at: the query's, else the vCard's.
    static std::string IqNamespace(const TXMLParser& parser);
    // Namespaces whose stanzas only the server may send.
    static bool ServerOnlyNamespace(std::string_view ns);

private:
    void RouteIq(ParserPtr parser);

    std::map<std::string, StanzaHandler, std::less<>> elements_;
    std::map<std::string, StanzaHandler, std::less<>> namespaces_;
    StanzaHandler result_;
    StanzaHandler error_;
    std::function<bool(const std::string&)> serverSender_;
};

// The readable text of a stanza's first "error" element: its own text, else
// its "text" child, else its condition element in plain words
// ("not-authorized" -> "Not authorized"), else its code. Decoded.
std::string ErrorText(const TXMLParser& parser);

} // namespace ombrix
