#pragma once
// Ownership of a stream parser taken from the parser registry: whoever holds
// the pointer owns the unit, and dropping it releases the parser.

#include "xml/XMLParser.h"
#include "xml/XmlParserRegistry.h"

#include <memory>

namespace ombrix {

struct ParserRelease {
    void operator()(TXMLParser* parser) const { KillParser(parser); }
};

using ParserPtr = std::unique_ptr<TXMLParser, ParserRelease>;

} // namespace ombrix
