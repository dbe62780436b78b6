/*
 * Finds delay elements in the flat element list of a parsed stanza and turns the first stamp that
 * parses into a time, taking the century from the current year.
 */
#include "xml/DelayStamp.h"

#include "core/Log.h"
#include "xml/XMLParser.h"

#include <optional>
#include <string>
#include <string_view>

namespace ombrix {

namespace {

constexpr std::string_view DelayNamespace = "jabber:x:delay";

bool IsDelayElement(const TXMLTag& tag)
{
    return tag.TagName == "x" && tag.Attr("xmlns") == DelayNamespace;
}

// Two digits at the 1-based position.
std::optional<int> TwoDigits(std::string_view s, std::size_t pos)
{
    if (pos + 1 > s.size())
        return std::nullopt;
    char a = s[pos - 1], b = s[pos];
    if (a < '0' || a > '9' || b < '0' || b > '9')
        return std::nullopt;
    return (a - '0') * 10 + (b - '0');
}

std::optional<TDateTime> ParseStamp(std::string_view stamp, int currentYear)
{
    auto yy = TwoDigits(stamp, 3), month = TwoDigits(stamp, 5), day = TwoDigits(stamp, 7);
    auto hour = TwoDigits(stamp, 10), minute = TwoDigits(stamp, 13);
    if (!yy || !month || !day || !hour || !minute)
        return std::nullopt;
    // The year within 50 years before or 49 after the current one.
    const int first = currentYear - 50;
    TDateTime t;
    // With a current year of 2050, first is 2000: yy 49 gives 2049, yy 99 gives 2099 and yy 00
    // gives 2000.
    t.Year = first + ((*yy - first) % 100 + 100) % 100;
    t.Month = *month;
    t.Day = *day;
    t.Hour = *hour;
    t.Minute = *minute;
    t.Second = 0;
    t.Millisecond = 0;
    if (!IsValid(t))
        return std::nullopt;
    return t;
}

} // namespace

bool HasDelayStamp(const TXMLParser& parser)
{
    for (int i = 0; i < parser.Count(); ++i) {
        const TXMLTag& tag = *parser.TagAt(i);
        // Only a non-empty stamp is required, so this can be true while DelayStampTime still
        // returns now.
        if (IsDelayElement(tag) && !tag.Attr("stamp").empty())
            return true;
    }
    return false;
}

TDateTime DelayStampTime(const TXMLParser& parser, const TDateTime& now)
{
    for (int i = 0; i < parser.Count(); ++i) {
        const TXMLTag& tag = *parser.TagAt(i);
        if (!IsDelayElement(tag))
            continue;
        const std::string stamp = tag.Attr("stamp");
        if (auto t = ParseStamp(stamp, now.Year))
            return *t;
        DebugText("A delay stamp that is not a valid time was skipped: \"" + stamp + "\".");
    }
    return now;
}

TDateTime DelayStampTime(const TXMLParser& parser)
{
    return DelayStampTime(parser, NowLocal());
}

} // namespace ombrix
