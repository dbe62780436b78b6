#pragma once
// The process-wide registry of live stream parsers, under one lock: the
// reader thread creates parsers while the main thread releases them.

#include <cstddef>

namespace ombrix {

class TXMLParser;

// A new empty parser with the next id (the first is 1), or nullptr when it cannot be made.
TXMLParser* CreateParser();
// Removes the parser from the registry, frees it and sets the pointer to nullptr.
// A parser not in the registry (made directly with new) is freed the same way.
void KillParser(TXMLParser*& parser);
// Frees every parser still registered (at exit).
void DoneXmlParsers();
// The number of registered parsers.
std::size_t LiveParserCount();

} // namespace ombrix
