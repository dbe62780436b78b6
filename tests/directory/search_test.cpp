/*
 * Tests the directory search flow against a recorded directory UI. Opening a window asks the
 * server for its search fields, and injected replies are matched by request id and sender. A
 * search sends the first field with its text escaped, and result rows can be turned into roster
 * additions. The SearchTest helpers wrap the sequence Open, fields reply, Search, Answer.
 * OpenWithFields clears the captured outbound list, so later assertions see only what the step
 * under test sends.
 */
#include "directory/DirectoryFixture.h"

#include "core/LangText.h"

#include <gtest/gtest.h>

namespace ombrix::test {
namespace {

// Two fields carry show labels and one does not; the escaped ampersand must decode once to "Full &
// name", and email's label falls back to its element name.
constexpr const char* Fields = "<username show=\"User name\"/><fullname show=\"Full &amp; name\"/><email/>";

class SearchTest : public DirectoryFixture {
protected:
    // The window open and the server's fields answered; gives the fields request's id.
    std::string OpenWithFields(const std::string& fields = Fields)
    {
        search.Open();
        // The id is read straight after Open so the injected reply answers exactly the fields
        // request just sent.
        const std::string id = LastId();
        Inject("<iq type=\"result\" id=\"" + id + "\" from=\"localhost\"><query xmlns=\"jabber:iq:search\">" + fields +
               "</query></iq>");
        // Leaves sent empty, so a test can compare it against the search request alone.
        sent.clear();
        return id;
    }
    // Searches by the first field; gives the request's id.
    std::string SearchFor(const std::string& text)
    {
        search.Search(0, text);
        return LastId();
    }
    void Answer(const std::string& id, const std::string& items, const std::string& type = "result",
                const std::string& from = "localhost")
    {
        Inject("<iq type=\"" + type + "\" id=\"" + id + "\" from=\"" + from +
               "\"><query xmlns=\"jabber:iq:search\">" + items + "</query></iq>");
    }
    // The last window the recorded UI created; after a close and reopen this is the new one.
    RecordedSearchWindow& Window() { return *dirUi.searches.back(); }
};

TEST_F(SearchTest, OpeningAsksTheServerForItsFields)
{
    search.Open();
    EXPECT_EQ(sent, std::vector<std::string>{"<iq type=\"get\" id=\"" + LastId() +
                                             "\" to=\"localhost\"><query xmlns=\"jabber:iq:search\"/></iq>"});
    EXPECT_EQ(Window().directories, std::vector<std::string>{"localhost"});
    EXPECT_TRUE(Window().shown);
    EXPECT_TRUE(Window().labels.empty());
    search.Open(); // the open window, not a second one
    EXPECT_EQ(dirUi.searches.size(), 1u);
}

TEST_F(SearchTest, FieldsAreTheQuerysChildrenWithXmlNames)
{
    struct Case {
        const char* what;
        std::string fields;
        std::vector<std::string> labels;
    };
    const Case cases[] = {
        {"labels from show, else the name", Fields, {"User name", "Full & name", "email"}},
        {"instructions and data forms are not fields",
         "<instructions>Fill in</instructions><x xmlns=\"jabber:x:data\"><field var=\"a\"/></x><nick/>", {"nick"}},
        {"nested elements are not fields", "<first><inner/></first>", {"first"}},
        {"no fields", "", {}},
    };
    // Each case closes the previous window first, because Open on an open window reuses it instead
    // of asking for fields again.
    for (const Case& c : cases) {
        if (search.Window())
            search.WindowClosed(search.Window());
        OpenWithFields(c.fields);
        EXPECT_EQ(Window().labels, c.labels) << c.what;
        EXPECT_TRUE(Window().searchEnabled) << c.what;
    }
    // A name that is no XML name never becomes a field.
    TXMLParser reply;
    reply.AddData("<iq><query xmlns=\"jabber:iq:search\"><a-b/><_c/></query></iq>");
    ASSERT_TRUE(reply.Parse());
    // "a-b" and "_c" are both valid XML names, so both count as fields: 2.
    EXPECT_EQ(ReadSearchFields(reply).size(), 2u);
    // Rejected in turn: a leading digit, a leading hyphen, a blank, a markup character, the empty
    // name and a slash.
    for (const char* bad : {"1a", "-a", "a b", "a>b", "", "a/"})
        EXPECT_FALSE(IsXmlName(bad)) << bad;
}

TEST_F(SearchTest, OnlyTheDirectoryAskedAnswersItsFields)
{
    search.Open();
    const std::string id = LastId();
    // The right id from another host, then the right host with a wrong id: both are ignored and no
    // label appears.
    Inject("<iq type=\"result\" id=\"" + id + "\" from=\"evil.example\"><query xmlns=\"jabber:iq:search\"><nick/>"
           "</query></iq>");
    Inject("<iq type=\"result\" id=\"SEARCH1\" from=\"localhost\"><query xmlns=\"jabber:iq:search\"><nick/></query></iq>");
    EXPECT_TRUE(Window().labels.empty());
    // The sender is compared ignoring case, so "LocalHost" answers for "localhost".
    Inject("<iq type=\"result\" id=\"" + id + "\" from=\"LocalHost\"><query xmlns=\"jabber:iq:search\"><nick/>"
           "</query></iq>");
    EXPECT_EQ(Window().labels, std::vector<std::string>{"nick"});
}

TEST_F(SearchTest, ARefusedFieldsRequestDisablesSearchWithoutAnErrorWindow)
{
    search.Open();
    const std::string id = LastId();
    ParserPtr refusal(CreateParser());
    refusal->AddData("<iq type=\"error\" id=\"" + id + "\" from=\"localhost\"><error code=\"501\"/></iq>");
    refusal->Parse();
    // The refusal is handed straight to the pending request, which claims it; search is disabled
    // but no message is shown until the user actually searches.
    EXPECT_TRUE(TPendingRequest::Offer(refusal));
    EXPECT_FALSE(Window().searchEnabled);
    EXPECT_TRUE(dirUi.messages.empty());
    search.Search(0, "x");
    EXPECT_EQ(dirUi.messages, std::vector<std::string>{SearchPanicText});
}

TEST_F(SearchTest, SearchSendsTheFieldWithTheTextEscapedOnce)
{
    OpenWithFields();
    // "a&<b>" goes out as "a&amp;&lt;b&gt;" under username, the first field, with no double
    // escaping.
    const std::string id = SearchFor("a&<b>");
    EXPECT_EQ(sent, std::vector<std::string>{"<iq type=\"set\" id=\"" + id +
                                             "\" to=\"localhost\"><query xmlns=\"jabber:iq:search\"><username>a&amp;"
                                             "&lt;b&gt;</username></query></iq>"});
    EXPECT_TRUE(Window().busy);
    EXPECT_FALSE(Window().searchEnabled);
}

TEST_F(SearchTest, ResultsMarkWhoIsNotAContactAndEndTheWait)
{
    // Bob is already a contact, so his row gets an empty marker while carol's gets "add".
    model.AddOrUpdateUser("Bob", "bob@localhost", "both", "", PresOnline);
    OpenWithFields();
    const std::string id = SearchFor("o");
    // "Bob &amp;amp; Co" is decoded once to "Bob &amp; Co"; <truncated/> adds a third row with
    // More set and "..." as its user name.
    Answer(id, "<item jid=\"bob@localhost\"><username>bob</username><fullname>Bob &amp;amp; Co</fullname></item>"
               "<item jid=\"carol@localhost\"><username>carol</username><fullname>Carol</fullname></item>"
               "<truncated/>");
    ASSERT_EQ(Window().results.size(), 1u);
    const std::vector<TSearchRow>& rows = Window().results[0];
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].FullName, "Bob &amp; Co");
    EXPECT_EQ(rows[0].Marker, "");
    EXPECT_EQ(rows[1].Marker, "add");
    EXPECT_EQ(rows[1].Jid, "carol@localhost");
    EXPECT_TRUE(rows[2].More);
    EXPECT_EQ(rows[2].UserName, "...");
    EXPECT_FALSE(Window().busy);
    EXPECT_TRUE(Window().searchEnabled);

    // TakeRow refuses an existing contact and the "more" row; for carol it splits the address into
    // user "carol" and server "localhost".
    EXPECT_FALSE(search.TakeRow(rows[0]));
    EXPECT_FALSE(search.TakeRow(rows[2]));
    const auto taken = search.TakeRow(rows[1]);
    ASSERT_TRUE(taken);
    EXPECT_EQ(taken->first, "carol");
    EXPECT_EQ(taken->second, "localhost");
}

TEST_F(SearchTest, EveryEndOfASearchGivesSearchBack)
{
    struct Case {
        const char* what;
        std::function<void(const std::string& id)> end;
        std::vector<std::string> messages;
    };
    // Each way a search can end: an empty result shows LangText(130), an error shows the error
    // element's text, and expiry shows nothing; every case must re-enable search and clear busy.
    const Case cases[] = {
        {"no match", [this](const std::string& id) { Answer(id, ""); }, {LangText(130)}},
        {"refused",
         [this](const std::string& id) { Answer(id, "<error code=\"406\">Not acceptable</error>", "error"); },
         {"Not acceptable"}},
        {"expired", [this](const std::string&) { search.SearchRequest().Expire(); }, {}},
    };
    for (const Case& c : cases) {
        if (search.Window())
            search.WindowClosed(search.Window());
        dirUi.messages.clear();
        OpenWithFields();
        c.end(SearchFor("x"));
        EXPECT_TRUE(Window().searchEnabled) << c.what;
        EXPECT_FALSE(Window().busy) << c.what;
        EXPECT_EQ(dirUi.messages, c.messages) << c.what;
    }
}

TEST_F(SearchTest, OnlyTheOwnSearchResultReopensAClosedWindow)
{
    OpenWithFields();
    const std::string id = SearchFor("c");
    // The window is closed while the search is still waiting for its answer.
    search.WindowClosed(search.Window());
    // Somebody else's result: no window.
    Answer("SEARCH2", "<item jid=\"x@localhost\"><username>x</username></item>");
    EXPECT_EQ(dirUi.searches.size(), 1u);
    // The own id from the wrong sender does not reopen the window either.
    Answer(id, "<item jid=\"carol@localhost\"><username>carol</username></item>", "result", "mallory@localhost");
    EXPECT_EQ(dirUi.searches.size(), 1u);
    // Only the genuine answer creates a second window, and it holds the result.
    Answer(id, "<item jid=\"carol@localhost\"><username>carol</username></item>");
    ASSERT_EQ(dirUi.searches.size(), 2u);
    ASSERT_EQ(Window().results.size(), 1u);
    EXPECT_EQ(Window().results[0].at(0).Jid, "carol@localhost");
}

TEST_F(SearchTest, AddMakesTheAddressAndTheSubscriptionFollows)
{
    struct Case {
        std::string user, server;
        std::string shown; // the user name the window shows afterwards
        bool added;
    };
    // "a@b" is added as "a#b", with the "@" replaced and shown back to the caller. An empty user,
    // an empty server or a server containing "@" is refused with LangText(129), and nothing is
    // sent.
    const Case cases[] = {
        {"a@b", "localhost", "a#b", true},
        {"", "localhost", "", false},
        {"dave", "", "dave", false},
        {"dave", "x@y", "dave", false},
    };
    for (const Case& c : cases) {
        sent.clear();
        dirUi.messages.clear();
        std::string user = c.user;
        EXPECT_EQ(search.Add(user, c.server), c.added) << c.user;
        EXPECT_EQ(user, c.shown);
        if (!c.added) {
            EXPECT_EQ(dirUi.messages, std::vector<std::string>{LangText(129)}) << c.user;
            EXPECT_TRUE(sent.empty()) << c.user;
            continue;
        }
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_NE(sent[0].find("<item jid=\"a#b@localhost\" name=\"a#b\" subscribtion=\"\"/>"), std::string::npos)
            << sent[0];
        EXPECT_NE(sent[0].find(" id=\""), std::string::npos);
        // The roster remembers the new address, so the server's later push for it can trigger the
        // subscription.
        EXPECT_EQ(roster.PendingSubscription, "a#b@localhost");
    }

    // The server's push for the new item: the subscription request follows.
    Settings.subyes = true;
    // Only what the push causes is examined, so that a presence of type subscribe to a#b@localhost
    // can be found among it.
    sent.clear();
    Inject("<iq type=\"set\" id=\"push1\"><query xmlns=\"jabber:iq:roster\"><item jid=\"a#b@localhost\" name=\"a#b\" "
           "subscription=\"none\"/></query></iq>");
    bool subscribed = false;
    for (const std::string& s : sent)
        subscribed |= s.find("type=\"subscribe\"") != std::string::npos && s.find("a#b@localhost") != std::string::npos;
    EXPECT_TRUE(subscribed);
}

} // namespace
} // namespace ombrix::test
