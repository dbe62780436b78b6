/*
 * Tests the message history in two layers: pure helpers (page arithmetic, entry height, and
 * parsing one stored message into a THistoryRec) and the history window's request cycle driven
 * through HistoryFixture. In the cycle, Open shows a window, WindowShown sends an iq get for a
 * page under the pending request's id, and only a reply with that id from an accepted sender fills
 * the window. Expiry and error replies end the wait with an empty page and a reason. Each fixture
 * test that reopens a window closes the previous one first, because a second window is refused.
 */
#include "history/HistoryFixture.h"

#include "core/LangText.h"
#include "history/HistoryRec.h"

#include <gtest/gtest.h>

namespace ombrix::test {
namespace {

// Traced from the cases: Next moves up one but stops at 999, Forward5 from 998 reaches 1003 while
// from 999 it stays put, Back5 from 6 gives 1 and from 7 gives 2, Previous never goes below 1, and
// Next from an out-of-range 0 lands on 1.
TEST(HistoryPaging, ButtonsKeepThePageBetweenOneAnd1003)
{
    struct Case {
        int page;
        THistoryPaging button;
        int expected;
    };
    const Case cases[] = {
        {999, THistoryPaging::Next, 999},    {998, THistoryPaging::Next, 999},
        {998, THistoryPaging::Forward5, 1003}, {999, THistoryPaging::Forward5, 999},
        {6, THistoryPaging::Back5, 1},        {7, THistoryPaging::Back5, 2},
        {1, THistoryPaging::Previous, 1},     {2, THistoryPaging::Previous, 1},
        {0, THistoryPaging::Next, 1},
    };
    // The page and the button (as its integer value) are streamed so that a failing case names
    // itself.
    for (const Case& c : cases)
        EXPECT_EQ(PageAfter(c.page, c.button), c.expected) << c.page << " button " << static_cast<int>(c.button);
}

// Splits the body on CR, CRLF or LF alone; MeasuredLines counts the non-empty pieces, capped at 3,
// and DrawnLines keeps at most the first three pieces, empty ones included.
TEST(HistoryRecord, HeightsLinesAndDecodingOnce)
{
    struct Case {
        const char* body;     // as it stands in the XML
        int measured;         // non-empty pieces, at most 3
        std::vector<std::string> drawn;
    };
    // Worked cases: two CRLF pairs give three empty pieces, so 0 measured but three drawn; "a, CR,
    // CR, b" gives a, "", b, so 2 measured and 3 drawn; an empty body still draws one empty line;
    // "&amp;lt;" decodes once to "&lt;", not to "<".
    const Case cases[] = {
        {"one&#13;two&#13;three&#13;four&#13;five", 3, {"one", "two", "three"}},
        {"&#13;&#10;&#13;&#10;", 0, {"", "", ""}},
        {"one&#10;two&#10;three&#10;four", 3, {"one", "two", "three"}}, // line feeds alone, as XML servers keep them
        {"a&#13;&#10;b", 2, {"a", "b"}},
        {"", 0, {""}},
        {"a&#13;&#13;b", 2, {"a", "", "b"}},
        {"&amp;lt;b&amp;gt;", 1, {"&lt;b&gt;"}}, // an escaped reference stays a reference
    };
    for (const Case& c : cases) {
        const THistoryRec rec("<message><subject>A &amp; B</subject><body>" + std::string(c.body) + "</body></message>",
                              QDateTime::currentDateTimeUtc());
        EXPECT_EQ(rec.MeasuredLines(), c.measured) << c.body;
        EXPECT_EQ(rec.DrawnLines(), c.drawn) << c.body;
        // The subject is decoded too, with "&amp;" becoming "&".
        EXPECT_EQ(rec.Subject, "A & B");
    }
    // Expected heights at font size 13 for zero and for three measured lines.
    EXPECT_EQ(HistoryEntryHeight(0, 13), 25);
    EXPECT_EQ(HistoryEntryHeight(3, 13), 56);
}

// The jabber:x:delay stamp, in the compact form 20240102T23:45:00, is read as UTC. Without a
// stamp, the time passed to the constructor is used, and an empty from attribute sets NoFrom.
TEST(HistoryRecord, StampIsUtcAndFallsBackToNow)
{
    const THistoryRec stamped("<message from=\"bob@localhost\"><body>x</body>"
                              "<x xmlns=\"jabber:x:delay\" stamp=\"20240102T23:45:00\"/></message>",
                              QDateTime::currentDateTimeUtc());
    EXPECT_EQ(stamped.Stamp.toUTC(), QDateTime(QDate(2024, 1, 2), QTime(23, 45), Qt::UTC));
    EXPECT_FALSE(stamped.NoFrom);

    const QDateTime now(QDate(2025, 5, 6), QTime(7, 8), Qt::UTC);
    const THistoryRec unstamped("<message from=\"\"><body>x</body></message>", now);
    EXPECT_EQ(unstamped.Stamp.toUTC(), now);
    EXPECT_TRUE(unstamped.NoFrom);
}

// Contains matches against the decoded text, so "Tom & J" is found and "&amp;" is not. Case
// folding also covers non-ASCII letters ("ärger" finds "ÄRGER"), and "Jerry ÄRG" shows subject and
// body are searched as one text joined by a space.
TEST(HistoryRecord, FindSearchesDecodedTextIgnoringCaseInAnyScript)
{
    const THistoryRec rec("<message><subject>Tom &amp; Jerry</subject><body>ÄRGER ABC</body></message>",
                          QDateTime::currentDateTimeUtc());
    struct Case {
        const char* text;
        bool caseSensitive;
        bool found;
    };
    const Case cases[] = {
        {"abc", false, true},  {"abc", true, false},      {"ärger", false, true},
        {"Tom & J", true, true}, {"&amp;", false, false}, {"Jerry ÄRG", true, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(rec.Contains(c.text, c.caseSensitive), c.found) << c.text;
}

// The contact address appears raw in the caption but escaped exactly once ("&amp;") in the query
// attribute.
TEST_F(HistoryFixture, OpeningAsksForPageOneWithTheAddressEscapedOnce)
{
    Contact("a&b@localhost");
    ASSERT_TRUE(history.Open("a&b@localhost"));
    EXPECT_EQ(historyUi.captions, std::vector<std::string>{LangFormat(32, {"a&b@localhost"})});
    EXPECT_TRUE(Window().shown);
    // The sent stanza is compared only after WindowShown, and its id must equal the pending
    // request's id.
    history.WindowShown();
    const std::string id = history.Pending().Id();
    EXPECT_EQ(TakeSent(), std::vector<std::string>{"<iq type=\"get\" id=\"" + id +
                                                   "\"><query xmlns=\"ombrix:iq:history\"><history from=\"a&amp;b@"
                                                   "localhost\"><limit size=\"10\" page=\"1\"/></history></query></iq>"});
    // Page 1 is recorded as requested, and the pending request's timer runs for its full lifetime.
    EXPECT_EQ(Window().requested, std::vector<int>{1});
    EXPECT_EQ(history.Pending().Interval(), TPendingRequest::LifetimeMs);
}

// Only one history window may exist: a second Open returns false, creates no window and shows text
// 33.
TEST_F(HistoryFixture, ASecondWindowIsRefusedWithText33)
{
    OpenBob();
    EXPECT_FALSE(history.Open("carol@localhost"));
    EXPECT_EQ(historyUi.windows.size(), 1u);
    EXPECT_EQ(historyUi.messages, std::vector<std::string>{LangText(33)});
}

// Each message keeps its own subject: an absent subject stays "" instead of taking the next
// message's. The subject "Hi &amp;amp; bye" is decoded once, and a message with no from attribute
// gets NoFrom.
TEST_F(HistoryFixture, AReplyListsEachMessageWithItsOwnParts)
{
    const std::string id = OpenBob();
    // The first message has no subject: it must not borrow the second one's.
    Inject(Reply(id, "<message><body>mine</body><x xmlns=\"jabber:x:delay\" stamp=\"20240102T03:04:05\"/></message>"
                     "<message from=\"bob@localhost/home\"><subject>Hi &amp;amp; bye</subject><body>his</body></message>"));
    ASSERT_EQ(Window().pages.size(), 1u);
    const THistoryEntries& page = Window().pages[0];
    ASSERT_EQ(page.size(), 2u);
    EXPECT_EQ(page[0]->Subject, "");
    EXPECT_EQ(page[0]->Body, "mine");
    EXPECT_TRUE(page[0]->NoFrom);
    EXPECT_EQ(page[1]->Subject, "Hi &amp; bye");
    EXPECT_FALSE(page[1]->NoFrom);
    EXPECT_EQ(Window().whys[0], "");
    EXPECT_FALSE(history.Pending().Waiting());
}

// A reply counts only if its id is the awaited one and its sender is absent, the server domain, or
// the own account compared without case. A different id or a peer's address is ignored, which
// leaves the request waiting.
TEST_F(HistoryFixture, OnlyTheAwaitedAnswerFillsTheWindow)
{
    struct Case {
        const char* what;
        std::function<std::string(const std::string& id)> reply;
        bool counts;
    };
    const Case cases[] = {
        {"another id", [](const std::string&) { return Reply("HIST0", "<message><body>x</body></message>"); }, false},
        {"a peer's copy", [](const std::string& id) { return Reply(id, "<message/>", " from=\"mallory@localhost\""); },
         false},
        {"from the server", [](const std::string& id) { return Reply(id, "<message/>", " from=\"localhost\""); }, true},
        {"from the own account", [](const std::string& id) { return Reply(id, "<message/>", " from=\"ALICE@localhost\""); },
         true},
        {"without sender", [](const std::string& id) { return Reply(id, "<message/>"); }, true},
    };
    for (const Case& c : cases) {
        // Closing the previous window first keeps OpenBob from being refused as a second window.
        history.WindowClosed(history.Window());
        const std::string id = OpenBob();
        TakeSent();
        Inject(c.reply(id));
        EXPECT_EQ(Window().pages.size(), c.counts ? 1u : 0u) << c.what;
        EXPECT_EQ(history.Pending().Waiting(), !c.counts) << c.what;
    }
}

// Expiry, an error iq carrying the query, and a bare error iq offered through
// TPendingRequest::Offer all end the wait the same way: one empty page with a non-empty reason.
TEST_F(HistoryFixture, FailuresEndTheWaitWithZeroItemsAndWhy)
{
    struct Case {
        const char* what;
        std::function<void(const std::string& id)> fail;
    };
    const Case cases[] = {
        {"expired", [this](const std::string&) { history.Pending().Expire(); }},
        {"error with the query",
         [this](const std::string& id) {
             Inject("<iq type=\"error\" id=\"" + id + "\"><query xmlns=\"ombrix:iq:history\"/><error code=\"500\">"
                    "Internal</error></iq>");
         }},
        {"error without the query",
         [](const std::string& id) {
             // The router passes it to the session, which offers it to the waiting request.
             ParserPtr refusal(CreateParser());
             refusal->AddData("<iq type=\"error\" id=\"" + id + "\"><error code=\"503\">Gone away</error></iq>");
             refusal->Parse();
             EXPECT_TRUE(TPendingRequest::Offer(refusal));
         }},
    };
    for (const Case& c : cases) {
        history.WindowClosed(history.Window());
        c.fail(OpenBob());
        ASSERT_EQ(Window().pages.size(), 1u) << c.what;
        EXPECT_TRUE(Window().pages[0].empty()) << c.what;
        EXPECT_FALSE(Window().whys[0].empty()) << c.what;
        EXPECT_FALSE(history.Pending().Waiting()) << c.what;
    }
}

// The body's mismatched closing tag makes the XML malformed, yet the window still gets a page and
// the wait ends.
TEST_F(HistoryFixture, AMalformedReplyStillEndsTheWait)
{
    const std::string id = OpenBob();
    Inject(Reply(id, "<message><body>x</b></message>"));
    ASSERT_EQ(Window().pages.size(), 1u);
    EXPECT_FALSE(history.Pending().Waiting());
}

// Declining the confirmation sends nothing and clears nothing. Accepting it clears the window
// once, resets the page to 1 and sends a clean request, after which a late reply to the old id
// adds no page.
TEST_F(HistoryFixture, ClearAllAsksFirstAndALatePageNeverRefills)
{
    const std::string id = OpenBob();
    TakeSent();
    historyUi.answerYes = false;
    history.ClearAll();
    EXPECT_EQ(historyUi.questions.size(), 1u);
    EXPECT_TRUE(TakeSent().empty());
    EXPECT_EQ(Window().cleared, 0);

    historyUi.answerYes = true;
    history.ClearAll();
    EXPECT_EQ(Window().cleared, 1);
    EXPECT_EQ(history.CurrentPage(), 1);
    const std::vector<std::string> out = TakeSent();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_NE(out[0].find("<history from=\"bob@localhost\"><clean/></history>"), std::string::npos) << out[0];
    Inject(Reply(id, "<message><body>late</body></message>"));
    EXPECT_TRUE(Window().pages.empty());
}

// Opening a history entry fills one read window with Take false and no confirmation owed.
TEST_F(HistoryFixture, OpeningAnEntryShowsItWithoutTakingIt)
{
    const std::string id = OpenBob();
    Inject(Reply(id, "<message from=\"bob@localhost\" id=\"m1\"><subject>S</subject><body>B</body></message>"));
    ASSERT_EQ(Window().pages.at(0).size(), 1u);
    history.OpenEntry(*Window().pages[0][0]);
    ASSERT_EQ(ui.windows.size(), 1u);
    ASSERT_EQ(ui.windows[0]->filled.size(), 1u);
    EXPECT_FALSE(ui.windows[0]->filled[0].Take);
    EXPECT_FALSE(ui.windows[0]->filled[0].Confirm.Owed());
    EXPECT_EQ(ui.windows[0]->filled[0].Subject, "S");
}

// After the window is closed, a paging button neither sends a request nor starts a wait.
TEST_F(HistoryFixture, PagingAfterClosingSendsNothing)
{
    OpenBob();
    history.WindowClosed(history.Window());
    TakeSent();
    history.Page(THistoryPaging::Next);
    EXPECT_TRUE(TakeSent().empty());
    EXPECT_FALSE(history.Pending().Waiting());
}

} // namespace
} // namespace ombrix::test
