#pragma once
// Ownership of a stream parser taken from the parser registry: whoever holds
// the pointer owns the unit, and dropping it releases the parser.

#include "core/WindowMessages.h"
#include "xml/XMLParser.h"
#include "xml/XmlParserRegistry.h"

#include <memory>
#include <vector>

namespace ombrix {

struct ParserRelease {
    void operator()(TXMLParser* parser) const { KillParser(parser); }
};

using ParserPtr = std::unique_ptr<TXMLParser, ParserRelease>;

// A parser carried by a posted message (WMXMLOK, WM_ECHO); a message that is
// never handled releases it.
struct TParserPayload final : MessagePayload {
    explicit TParserPayload(ParserPtr parser) : Parser(std::move(parser)) {}
    ParserPtr Parser;
};

// The units the reader completed in one go (WMXMLOK), in stream order.
struct TUnitBatch final : MessagePayload {
    std::vector<ParserPtr> Units;
};

} // namespace ombrix
