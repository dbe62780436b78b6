#pragma once
// The "jabber:x:delay" time stamp of a parsed stanza ("yyyymmddThh:nn:ss").
// No time-zone conversion: the stamp's fields are returned as they are.

#include "core/DateTime.h"

namespace ombrix {

class TXMLParser;

// True when an element named exactly "x" has xmlns "jabber:x:delay" and a non-empty "stamp".
bool HasDelayStamp(const TXMLParser& parser);
// The time of the first well-formed delay stamp (seconds dropped); `now` when there is none.
TDateTime DelayStampTime(const TXMLParser& parser, const TDateTime& now);
// The same with the current local time.
TDateTime DelayStampTime(const TXMLParser& parser);

} // namespace ombrix
