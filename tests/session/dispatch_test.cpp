// Routing of received units, the pending-request registry, error texts and
// the stanza formatter.

#include "session/IDRegList.h"
#include "session/StanzaFormat.h"
#include "session/StanzaRouter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ombrix {
namespace {

// Returns a parser holding the text but not yet parsed; callers that need the tree call Parse
// themselves.
ParserPtr Unit(const std::string& xml)
{
    ParserPtr p(CreateParser());
    p->AddData(xml);
    return p;
}

// ---- formatter --------------------------------------------------------------

TEST(StanzaFormat, EscapesEveryValueExactlyOnce)
{
    // Every value is escaped once: the quote in the user name becomes &quot;, and the already
    // escaped "r&amp;" is escaped again to "r&amp;amp;". The apostrophe stays as it is in element
    // text.
    EXPECT_EQ(FormatStanza(stanza::Login, {"ID1", "a\"b", "p&<>'", "r&amp;"}),
              "<iq type=\"set\" id=\"ID1\"><query xmlns=\"jabber:iq:auth\"><username>a&quot;b</username>"
              "<password>p&amp;&lt;&gt;'</password><resource>r&amp;amp;</resource></query></iq>");
    // A received value is decoded first, so it goes back out as it came in.
    EXPECT_EQ(FormatStanza(stanza::EchoAnswer, {FromWire("a&amp;b&quot;")}), "<iq type=\"result\" id=\"a&amp;b&quot;\"/>");
    // An id trying to close the attribute and open an element comes out with its quotes and angle
    // brackets escaped, so the output is still one empty iq.
    EXPECT_EQ(FormatStanza(stanza::EchoAnswer, {FromWire("\"/><x y=\"")}),
              "<iq type=\"result\" id=\"&quot;/&gt;&lt;x y=&quot;\"/>");
    // "%%" yields a literal '%' and each "%s" takes the next value; a "%s" left without a value
    // becomes empty, so {"a"} gives "100% a||".
    EXPECT_EQ(FormatStanza("100%% %s|%s|", {"a"}), "100% a||");
}

// ---- error texts ------------------------------------------------------------

TEST(ErrorText, ReadableTextOrConditionInPlainWords)
{
    // The cases cover a legacy code with text, a defined condition turned into words, a text
    // element preferred over the condition, decoded entities, a bare code giving "Error 503", and
    // a text element inside a message error.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"<iq type='error' id='X'><error code='401'>Unauthorized</error></iq>", "Unauthorized"},
        {"<iq type='error' id='X'><error type='auth'><not-authorized xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/>"
         "</error></iq>",
         "Not authorized"},
        {"<iq type='error'><error type='cancel'>\n  <item-not-found xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/>"
         "<text xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'>No such user</text></error></iq>",
         "No such user"},
        {"<iq type='error'><error code='500'>a &lt;b&gt; &amp; c</error></iq>", "a <b> & c"},
        {"<iq type='error'><error code='503'/></iq>", "Error 503"},
        {"<message type='error'><body>hi</body><error><text>Bad &amp; worse</text></error></message>", "Bad & worse"},
    };
    for (const auto& [xml, text] : cases) {
        ParserPtr p = Unit(xml);
        // Each case must parse before ErrorText is asked for its text.
        ASSERT_TRUE(p->Parse()) << xml;
        EXPECT_EQ(ErrorText(*p), text) << xml;
    }
}

// ---- routing ----------------------------------------------------------------

class RouterTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Live parsers are counted before routing so RouteOne can tell which units are still alive
        // afterwards.
        baseline = LiveParserCount();
        // record(name) builds a handler that logs the name and keeps the unit alive in kept; a
        // unit no handler keeps should be freed.
        auto record = [this](std::string name) {
            return [this, name](ParserPtr p) {
                taken.push_back(name);
                kept.push_back(std::move(p));
            };
        };
        router.OnElement("message", record("message"));
        router.OnElement("presence", record("presence"));
        router.OnNamespace("jabber:iq:roster", record("roster"));
        router.OnNamespace("vcard-temp", record("vcard"));
        router.OnNamespace("jabber:iq:private", record("private"));
        router.OnNamespace("ombrix:iq:websession", record("websession"));
        router.OnResult(record("result"));
        router.OnError(record("error"));
        // The check accepts an empty sender, the server domain and the account's bare jid;
        // anything else, including alice under another resource, fails.
        router.SetServerSenderCheck(
            [](const std::string& from) { return from.empty() || from == "localhost" || from == "alice@localhost"; });
    }

    // Routes one unit; returns the handler that took it, or "" when it was released.
    std::string RouteOne(const std::string& xml)
    {
        taken.clear();
        kept.clear();
        router.Route(Unit(xml));
        // Live parsers above the baseline must equal the units held in kept, so a unit routed to
        // nobody must have been freed.
        const std::size_t live = LiveParserCount() - baseline;
        EXPECT_EQ(live, kept.size()) << xml << ": a unit nobody took stays registered";
        // No unit may reach more than one handler.
        EXPECT_LE(taken.size(), 1u) << xml;
        return taken.empty() ? std::string() : taken[0];
    }

    TStanzaRouter router;
    std::vector<std::string> taken;
    std::vector<ParserPtr> kept;
    std::size_t baseline = 0;
};

TEST_F(RouterTest, RoutesByFirstElementAndNamespace)
{
    // Element names match exactly, so "<Message>" finds no handler. An iq without a known
    // namespace goes by its type to OnResult or OnError, and a known namespace wins over the type.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"<message from='bob@localhost/r'><body>x</body></message>", "message"},
        {"<Message><body>x</body></Message>", ""},
        {"<presence from='bob@localhost/r'/>", "presence"},
        {"<iq type='set' id='p1'><query xmlns='jabber:iq:roster'><item jid='x@y'/></query></iq>", "roster"},
        {"<iq type='result' id='v1'><vCard xmlns='vcard-temp'><FN>x</FN></vCard></iq>", "vcard"},
        {"<iq type='result' id='R1'/>", "result"},
        {"<iq type='error' id='X'><error code='401'>Unauthorized</error></iq>", "error"},
        // A known namespace goes to its handler whatever the type.
        {"<iq type='error' id='r2'><query xmlns='jabber:iq:roster'/><error code='500'/></iq>", "roster"},
        // Known namespaces without a handler yet, and ones nobody knows, are released.
        {"<iq type='result' id='a1'><query xmlns='jabber:iq:auth'/></iq>", ""},
        {"<iq type='result' id='h1'><query xmlns='ombrix:iq:history'/></iq>", ""},
        {"<iq type='set' id='q'><query xmlns='urn:unknown'/></iq>", ""},
        {"<iq type='get' id='g'/>", ""},
        {"<?xml version='1.0'?>", ""},
        {"<stream:features><starttls xmlns='urn:ietf:params:xml:ns:xmpp-tls'/></stream:features>", ""},
        {"<unknown a='1'>text</unknown>", ""},
        {"\n", ""},
        {"", ""},
    };
    for (const auto& [xml, handler] : cases)
        EXPECT_EQ(RouteOne(xml), handler) << xml;
}

TEST_F(RouterTest, ServerOnlyStanzasFromOthersAreDropped)
{
    // Roster, private-storage and websession queries reach their handlers only from senders that
    // pass the check, while vCard replies are taken from anyone. The confirm namespace has no
    // handler here, so it is released either way.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"<iq type='set' id='p'><query xmlns='jabber:iq:roster'/></iq>", "roster"},
        {"<iq type='set' id='p' from='localhost'><query xmlns='jabber:iq:roster'/></iq>", "roster"},
        {"<iq type='set' id='p' from='alice@localhost'><query xmlns='jabber:iq:roster'/></iq>", "roster"},
        {"<iq type='set' id='p' from='mallory@localhost/r'><query xmlns='jabber:iq:roster'/></iq>", ""},
        {"<iq type='set' id='p' from='alice@localhost/other'><query xmlns='jabber:iq:roster'/></iq>", ""},
        {"<iq type='result' id='p' from='bob@localhost/r'><query xmlns='jabber:iq:private'/></iq>", ""},
        {"<iq type='result' id='w' from='bob@localhost'><query xmlns='ombrix:iq:websession'/></iq>", ""},
        {"<iq type='result' id='w' from='localhost'><query xmlns='ombrix:iq:websession'/></iq>", "websession"},
        {"<iq type='result' id='c' from='bob@localhost'><query xmlns='ombrix:iq:confirm'/></iq>", ""},
        // An encoded sender is compared decoded.
        {"<iq type='set' id='p' from='alice&#64;localhost'><query xmlns='jabber:iq:roster'/></iq>", "roster"},
        // Others may send what is not reserved to the server.
        {"<iq type='result' id='v' from='bob@localhost/r'><vCard xmlns='vcard-temp'/></iq>", "vcard"},
    };
    for (const auto& [xml, handler] : cases)
        EXPECT_EQ(RouteOne(xml), handler) << xml;
}

TEST_F(RouterTest, HandlerThatThrowsStillReleasesTheUnit)
{
    // Replaces the presence handler with one that throws: Route must not let the exception out,
    // and the live-parser check in RouteOne shows the unit was still freed.
    router.OnElement("presence", [](ParserPtr) { throw std::runtime_error("boom"); });
    EXPECT_EQ(RouteOne("<presence/>"), "");
}

// ---- pending requests -------------------------------------------------------

TEST(IDRegList, ResultGoesToOneRecordOnceAndUnmatchedIsReleased)
{
    const std::size_t baseline = LiveParserCount();
    TIDRegList list;
    std::vector<std::string> calls;
    // Two records share id "X"; each dispatch uses up the earliest remaining one, so the third
    // dispatch finds none.
    list.RegisterRequest("X", [&](ParserPtr p) { calls.push_back("first:" + p->TagAttrAt(0, "id")); });
    list.RegisterRequest("X", [&](ParserPtr) { calls.push_back("second"); });
    auto result = [] {
        ParserPtr p = Unit("<iq type='result' id='X'/>");
        p->Parse();
        return p;
    };

    EXPECT_TRUE(list.DispatchResult("X", result()));
    EXPECT_EQ(calls, (std::vector<std::string>{"first:X"}));
    EXPECT_TRUE(list.DispatchResult("X", result()));
    // With no record left, DispatchResult returns false and the unit is freed, as the parser count
    // at the end confirms.
    EXPECT_FALSE(list.DispatchResult("X", result()));
    // Ids are compared exactly, so lower-case "x" matches nothing.
    EXPECT_FALSE(list.DispatchResult("x", result())); // ids compare exactly
    EXPECT_EQ(calls, (std::vector<std::string>{"first:X", "second"}));
    EXPECT_EQ(list.Count(), 0u);
    EXPECT_EQ(LiveParserCount(), baseline);
}

TEST(IDRegList, CallbackMayRegisterAndThrow)
{
    TIDRegList list;
    int calls = 0;
    // A callback may register a new record while it is being dispatched, and that record's
    // throwing callback still counts as dispatched, leaving the list empty.
    list.RegisterRequest("A", [&](ParserPtr) {
        ++calls;
        list.RegisterRequest("B", [&](ParserPtr) { ++calls; throw std::runtime_error("x"); });
    });
    EXPECT_TRUE(list.DispatchResult("A", Unit("<iq/>")));
    EXPECT_TRUE(list.DispatchResult("B", Unit("<iq/>")));
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(list.Count(), 0u);
}

// A plug-in owner that moves the parser out of the reference keeps the unit alive; leaving it in
// place lets the list free it.
struct KeepingPlugin : IPluginRequestOwner {
    bool keep = false;
    std::vector<std::string> ids;
    ParserPtr held;
    void PluginRequestResult(const std::string& id, ParserPtr& parser) override
    {
        ids.push_back(id);
        if (keep)
            held = std::move(parser);
    }
};

TEST(IDRegList, PluginKeepsOrLeavesTheParser)
{
    const std::size_t baseline = LiveParserCount();
    TIDRegList list;
    KeepingPlugin plugin;
    list.RegisterPluginRequest(&plugin, "P1");
    list.RegisterPluginRequest(&plugin, "P2");
    EXPECT_TRUE(list.DispatchResult("P1", Unit("<iq/>")));
    // P1's owner left the parser, so the unit is gone after dispatch.
    EXPECT_EQ(LiveParserCount(), baseline);
    plugin.keep = true;
    EXPECT_TRUE(list.DispatchResult("P2", Unit("<iq/>")));
    // P2's owner kept it, so exactly one unit stays alive until it is reset below.
    EXPECT_EQ(LiveParserCount(), baseline + 1);
    EXPECT_EQ(plugin.ids, (std::vector<std::string>{"P1", "P2"}));
    plugin.held.reset();

    list.RegisterPluginRequest(&plugin, "P3");
    // After Forget, records of that owner are dropped, so P3 finds no record and the owner sees no
    // third id.
    list.Forget(&plugin); // an unloaded plug-in is never called
    EXPECT_FALSE(list.DispatchResult("P3", Unit("<iq/>")));
    EXPECT_EQ(plugin.ids.size(), 2u);
}

TEST(IDRegList, UnansweredRecordsExpire)
{
    // Records expire two minutes after registration.
    TIDRegList list(std::chrono::minutes(2));
    int calls = 0;
    list.RegisterRequest("old", [&](ParserPtr) { ++calls; });
    // At 60 seconds the record is still inside its two minutes; at three minutes it is gone.
    list.Expire(TIDRegList::Clock::now() + std::chrono::seconds(60));
    EXPECT_EQ(list.Count(), 1u);
    list.Expire(TIDRegList::Clock::now() + std::chrono::minutes(3));
    EXPECT_EQ(list.Count(), 0u);
    // An expired id is no longer matched, and its callback never runs.
    EXPECT_FALSE(list.DispatchResult("old", Unit("<iq/>")));
    EXPECT_EQ(calls, 0);
}

} // namespace
} // namespace ombrix
