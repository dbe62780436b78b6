/*
 * Exercises the parser registry. CreateParser hands out TXMLParser objects with rising ids,
 * KillParser gives one back and clears the caller's pointer, LiveParserCount reports how many are
 * out, and DoneXmlParsers frees the rest. That state outlives each test, so every test begins with
 * DoneXmlParsers. The threaded test moves parsers from a reader thread to the main thread through
 * a locked queue. The last test checks that a parser handed out after a release behaves as new.
 */
#include "xml/XmlParserRegistry.h"

#include "support/DebugCapture.h"
#include "xml/XMLParser.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace ombrix;

TEST(ParserRegistry, CreateAndKill)
{
    DoneXmlParsers();
    ombrix::test::DebugCapture capture;
    TXMLParser* a = CreateParser();
    TXMLParser* b = CreateParser();
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    // Consecutive creations get consecutive ids.
    EXPECT_EQ(b->ParserId(), a->ParserId() + 1);
    EXPECT_EQ(LiveParserCount(), 2u);
    const int idA = a->ParserId();
    KillParser(a);
    // KillParser takes the pointer by reference and sets it to null, so a second call on it has
    // nothing to do.
    EXPECT_EQ(a, nullptr);
    EXPECT_EQ(LiveParserCount(), 1u);
    KillParser(a); // nothing to do

    auto* direct = new TXMLParser;
    // A parser not made by CreateParser is still accepted and nulled, and the live count stays
    // unchanged.
    KillParser(direct);
    EXPECT_EQ(direct, nullptr);
    EXPECT_EQ(LiveParserCount(), 1u);

    const int idB = b->ParserId();
    DoneXmlParsers();
    EXPECT_EQ(LiveParserCount(), 0u);
    const auto debug = capture.Lines();
    ASSERT_FALSE(debug.empty());
    EXPECT_EQ(debug.front(), "Created XML parser " + std::to_string(idA) + ".");
    EXPECT_EQ(capture.Count("Released XML parser " + std::to_string(idA) + "."), 1);
    // b was never killed, so the last debug line comes from DoneXmlParsers freeing it.
    EXPECT_EQ(debug.back(), "Freed XML parser that no handler released: " + std::to_string(idB) + ".");
}

// The reader thread cuts units and hands parsers over; the main thread releases them.
TEST(ParserRegistry, ReaderAndMainThread)
{
    DoneXmlParsers();
    constexpr int stanzas = 2000;
    std::string stream = "<stream:stream xmlns='jabber:client'>";
    for (int i = 0; i < stanzas; ++i)
        stream += "<message id='" + std::to_string(i) + "'><body>b</body></message>";

    std::mutex lock;
    std::condition_variable posted;
    std::deque<TXMLParser*> queue;
    bool done = false;
    std::thread reader([&] {
        // A unit counts as cut once IsComplete is true; the parser then belongs to the queue, and
        // a new one collects the following bytes.
        TXMLParser* parser = CreateParser();
        for (char c : stream) {
            parser->AddData(std::string_view(&c, 1));
            if (parser->IsComplete()) {
                std::lock_guard<std::mutex> g(lock);
                queue.push_back(parser);
                posted.notify_one();
                parser = CreateParser();
            }
        }
        // The stream ends right after a stanza, so this last parser holds nothing and is released
        // here.
        KillParser(parser);
        std::lock_guard<std::mutex> g(lock);
        // done is set under the lock after the final push, so the main loop drains every queued
        // parser before it sees done with an empty queue.
        done = true;
        posted.notify_one();
    });

    int messages = 0, ordered = 0;
    for (;;) {
        std::unique_lock<std::mutex> g(lock);
        // The predicate guards against wake-ups that arrive before a post or without one.
        posted.wait(g, [&] { return !queue.empty() || done; });
        if (queue.empty())
            break;
        TXMLParser* p = queue.front();
        queue.pop_front();
        g.unlock();
        p->Parse();
        // The first unit is the stream header, which has no message. For each later unit, the id
        // must equal the number of messages seen so far, which holds only if units arrive in
        // stream order.
        if (p->TagAttr("message", "id") == std::to_string(messages)) {
            ++ordered;
        }
        if (p->FindTag("message"))
            ++messages;
        KillParser(p);
    }
    reader.join();
    EXPECT_EQ(messages, stanzas);
    EXPECT_EQ(ordered, stanzas);
    EXPECT_EQ(LiveParserCount(), 0u);
}

// Released parsers come back from CreateParser: one must be as good as new,
// whatever state its last unit left it in.
TEST(ParserRegistry, ReusedParserStartsEmpty)
{
    DoneXmlParsers();
    const std::string big = "<message><body>" + std::string(40000, 'x') + "</body></message>";
    // Three leftovers: an open stream header, a unit cut off mid-text, and a large buffer.
    for (const std::string& first : {std::string("<stream:stream xmlns='jabber:client'>"),
                                     std::string("<message id='1'><body>half"), big}) {
        SCOPED_TRACE(first.substr(0, 30));
        TXMLParser* used = CreateParser();
        used->AddData(first);
        used->Parse();
        const int oldId = used->ParserId();
        KillParser(used);

        TXMLParser* p = CreateParser();
        ASSERT_NE(p, nullptr);
        // The id still rises even if the object is reused.
        EXPECT_GT(p->ParserId(), oldId);
        EXPECT_EQ(LiveParserCount(), 1u);
        EXPECT_TRUE(p->Buffer().empty());
        EXPECT_EQ(p->Count(), 0);
        EXPECT_FALSE(p->IsComplete());
        const std::string next = "<presence from='a@b'/>";
        for (char c : next) {
            // Checked before each byte, so a reused parser never reports a unit complete early,
            // whatever its previous unit left behind.
            EXPECT_FALSE(p->IsComplete());
            p->AddData(std::string_view(&c, 1));
        }
        ASSERT_TRUE(p->Parse());
        EXPECT_EQ(p->Buffer(), next);
        ASSERT_EQ(p->Count(), 1);
        EXPECT_EQ(p->TagAt(0)->TagName, "presence");
        EXPECT_EQ(p->TagAttrAt(0, "from"), "a@b");
        KillParser(p);
    }
    DoneXmlParsers();
}
