#pragma once
// A deterministic, realistic inbound stream for the XML benchmarks.

#include <cstddef>
#include <string>

namespace ombrix::bench {

// The stream header, one 5,000-item roster result, then presences with status,
// messages of 20-500 characters with entities and UTF-8, roster pushes and
// vCard results, with keep-alive blanks between some of them, and the stream's end.
std::string InboundStream(std::size_t stanzas);

// One roster result stanza of at least the given size in bytes.
std::string RosterStanza(std::size_t bytes);

} // namespace ombrix::bench
