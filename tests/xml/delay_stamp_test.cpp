/*
 * Checks how DelayStampTime and HasDelayStamp read a jabber:x:delay stamp out of a parsed message
 * unit. Each test builds a message with Msg, runs it through a fresh TXMLParser via Parsed, then
 * asks for the stamp with the fixed fallback time Now. The expectations show that the stamp's
 * seconds are dropped. A bad stamp is logged once and skipped in favour of a later good one, and
 * Now comes back when no usable stamp remains.
 */
#include "xml/DelayStamp.h"

#include "support/DebugCapture.h"
#include "xml/XMLParser.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <string>
#include <vector>

using namespace ombrix;

namespace {

// Adds the whole unit and expects Parse to succeed, then returns the same parser so the test can
// keep using it.
TXMLParser& Parsed(TXMLParser& p, const std::string& unit)
{
    p.AddData(unit);
    EXPECT_TRUE(p.Parse());
    return p;
}

std::string Msg(const std::string& xs)
{
    return "<message from='a@b'><body>hi</body>" + xs + "</message>";
}

// Fallback passed to DelayStampTime; a result equal to it means no stamp was used.
const TDateTime Now{2026, 6, 15, 12, 30, 45, 0};

} // namespace

TEST(DelayStamp, ReadsTheStampWithoutSeconds)
{
    TXMLParser p;
    Parsed(p, Msg("<x xmlns='jabber:x:delay' stamp='20011231T23:59:58'/>"));
    EXPECT_TRUE(HasDelayStamp(p));
    // The stamp ends in 58 seconds but the expected time carries 0, so only hours and minutes are
    // kept.
    EXPECT_EQ(DelayStampTime(p, Now), (TDateTime{2001, 12, 31, 23, 59, 0, 0}));
}

TEST(DelayStamp, BadStampIsSkipped)
{
    ombrix::test::DebugCapture debug;
    TXMLParser p;
    // The first stamp's month field is out of range, so the second one supplies the time.
    Parsed(p, Msg("<x xmlns='jabber:x:delay' stamp='20011331T23:59:58'/>"
                  "<x xmlns='jabber:x:delay' stamp='20020101T01:02:03'/>"));
    EXPECT_EQ(DelayStampTime(p, Now), (TDateTime{2002, 1, 1, 1, 2, 0, 0}));

    TXMLParser only;
    Parsed(only, Msg("<x xmlns='jabber:x:delay' stamp='2001'/>"));
    EXPECT_EQ(DelayStampTime(only, Now), Now);
    EXPECT_EQ(debug.Count("A delay stamp that is not a valid time was skipped: \"20011331T23:59:58\"."), 1);
    EXPECT_EQ(debug.Count("A delay stamp that is not a valid time was skipped: \"2001\"."), 1);
    // Exactly two debug lines appear, one per rejected stamp, and none for the stamp that was
    // accepted.
    EXPECT_EQ(debug.Lines().size(), 2u);
}

TEST(DelayStamp, TwoDigitYearWindow)
{
    // A year of 0 marks a stamp expected to be rejected, so the loop compares against Now.Year
    // instead.
    const struct {
        const char* stamp;
        int year;
    } cases[] = {{"19760101T00:00:00", 1976}, {"20750101T00:00:00", 2075}, {"19990229T00:00:00", 0},
                 {"20000229T10:11:00", 2000}, {"20260615T00:00:00", 2026}};
    for (const auto& c : cases) {
        TXMLParser p;
        Parsed(p, Msg(std::string("<x xmlns='jabber:x:delay' stamp='") + c.stamp + "'/>"));
        TDateTime t = DelayStampTime(p, Now);
        // "99" is 1999 in this window, and 1999 had no 29 February.
        EXPECT_EQ(t.Year, c.year ? c.year : Now.Year) << c.stamp;
    }
}

TEST(DelayStamp, WhichElementsCount)
{
    // The cases show that the element name must be lower-case x, while the xmlns and stamp
    // attribute names match in any case; an empty stamp does not count.
    const struct {
        const char* xs;
        bool has;
    } cases[] = {
        {"", false},
        {"<x xmlns='jabber:x:delay' stamp=''/>", false},
        {"<X xmlns='jabber:x:delay' stamp='20011231T23:59:58'/>", false},
        {"<x xmlns='jabber:x:event' stamp='20011231T23:59:58'/>", false},
        {"<x XMLNS='jabber:x:delay' STAMP='20011231T23:59:58'/>", true},
    };
    for (const auto& c : cases) {
        TXMLParser p;
        Parsed(p, Msg(c.xs));
        EXPECT_EQ(HasDelayStamp(p), c.has) << c.xs;
        if (!c.has) {
            EXPECT_EQ(DelayStampTime(p, Now), Now) << c.xs;
        }
    }
    TXMLParser p;
    Parsed(p, Msg(""));
    // The one-argument overload is expected to give a valid time even when no stamp is present.
    EXPECT_TRUE(IsValid(DelayStampTime(p)));
}
