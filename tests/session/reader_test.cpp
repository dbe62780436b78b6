// The stream reader thread against a socket pair: what it posts, in order.

#include "session/ParserPtr.h"
#include "session/SessionMessages.h"
#include "session/XmlClient.h"

#include "net/SvrSocket.h"
#include "xml/XMLParser.h"
#include "xml/XmlParserRegistry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <condition_variable>
#include <mutex>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace ombrix {
namespace {

using namespace std::chrono_literals;

// Records one entry per unit of each WMXMLOK batch, so a batch of n units becomes n entries that
// share the same Msg. Every other message becomes a single entry.
struct Posted {
    int Msg;
    std::intptr_t Reader; // WMJABEXIT: the reader that ended
    std::string Unit;     // WMXMLOK: the parser's buffer
};

// Records what the reader thread posts, in arrival order. The test thread reads the same records,
// so posted and batches are only touched while the lock is held.
class RecordingPoster : public IMessagePoster {
public:
    bool PostPayload(std::unique_ptr<MessagePayload> message) override
    {
        std::lock_guard<std::mutex> g(lock);
        const int msg = message->Number();
        if (auto* batch = PayloadAs<TXmlOkMsg>(*message)) {
            for (const auto& unit : batch->TakeUnits())
                posted.push_back(Posted{msg, 0, unit ? std::string(unit->Buffer()) : std::string("<none>")});
            ++batches;
        } else if (auto* exit = PayloadAs<TJabExitMsg>(*message)) {
            posted.push_back({msg, exit->Reader, {}});
        } else {
            posted.push_back({msg, 0, {}});
        }
        // Wakes WaitExit, which checks its condition again after every post.
        changed.notify_all();
        return true;
    }
    bool WaitExit(std::chrono::milliseconds limit)
    {
        std::unique_lock<std::mutex> g(lock);
        // The exit message is taken to be the last message the reader posts, so only the newest
        // entry is checked.
        return changed.wait_for(g, limit, [&] { return !posted.empty() && posted.back().Msg == WMJABEXIT; });
    }
    std::vector<Posted> Snapshot()
    {
        std::lock_guard<std::mutex> g(lock);
        // Returns a copy made under the lock, so callers can iterate without holding it while the
        // reader keeps posting.
        return posted;
    }
    std::vector<std::string> Units()
    {
        std::vector<std::string> out;
        for (const auto& p : Snapshot())
            if (p.Msg == WMXMLOK)
                out.push_back(p.Unit);
        return out;
    }

    int Batches()
    {
        std::lock_guard<std::mutex> g(lock);
        return batches;
    }

private:
    int batches = 0;
    std::mutex lock;
    std::condition_variable changed;
    std::vector<Posted> posted;
};

// Polls every 2 ms from the test thread until done returns true. It returns false only after the
// 60 s deadline.
bool WaitFor(const std::function<bool()>& done)
{
    const auto end = std::chrono::steady_clock::now() + 60s; // generous: only a hang fails
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

class ReaderTest : public ::testing::Test {
protected:
    // socketpair gives two connected stream ends. One end is attached to the socket the reader
    // reads from. The test keeps the other end, to write to it and to close it for end of file.
    void SetUp() override
    {
        int fds[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
        socket.Attach(fds[0], true);
        peer = fds[1];
    }
    void TearDown() override
    {
        // ClosePeer sets peer to -1, so an end the test already closed is not closed a second time
        // here.
        if (peer >= 0)
            ::close(peer);
    }
    // The assertion requires the whole string to go out in one write call.
    void Write(const std::string& s) { ASSERT_EQ(::write(peer, s.data(), s.size()), ssize_t(s.size())); }
    void ClosePeer()
    {
        ::close(peer);
        peer = -1;
    }

    TSvrSocket socket;
    RecordingPoster poster;
    int peer = -1;
};

// The reader must post each complete unit on its own, then the unit cut off by the close, then its
// exit message carrying the id it was given (7). The parser count is taken first, so parsers that
// were alive before the test do not count.
TEST_F(ReaderTest, PostsEachUnitThenTheUnfinishedOneThenExit)
{
    const std::size_t baseline = LiveParserCount();
    {
        TXmlClient reader(socket, poster, 7);
        Write("<presence/>");
        // Waiting for the first unit makes the second write arrive as a separate read, giving at
        // least two batches.
        ASSERT_TRUE(WaitFor([&] { return poster.Units().size() == 1; }));
        // This write holds a complete message, a newline between elements, and the start of a
        // message that is never finished.
        Write("<message><body>hi</body></message>\n<message><bo");
        ClosePeer();
        ASSERT_TRUE(poster.WaitExit(60s));
    }
    const auto posted = poster.Snapshot();
    EXPECT_EQ(posted.back().Msg, WMJABEXIT);
    EXPECT_EQ(posted.back().Reader, 7);
    const auto units = poster.Units();
    ASSERT_GE(units.size(), 4u);
    EXPECT_EQ(units[0], "<presence/>");
    EXPECT_EQ(units[1], "<message><body>hi</body></message>");
    // Whitespace between elements is posted as a unit of its own.
    EXPECT_EQ(units[2], "\n");
    // The unit cut off by the close comes last, unfinished.
    EXPECT_EQ(units.back().substr(0, 12), "<message><bo");
    // One WM_XMLDATA before each batch, when its first unit starts arriving.
    ASSERT_GE(posted.size(), 2u);
    EXPECT_EQ(posted[0].Msg, WM_XMLDATA);
    EXPECT_EQ(posted[1].Msg, WMXMLOK);
    const auto data = std::count_if(posted.begin(), posted.end(), [](const Posted& p) { return p.Msg == WM_XMLDATA; });
    EXPECT_GE(data, 2);
    // There are at least two data notices, one for each write, and never more than one per batch.
    EXPECT_LE(data, poster.Batches());
    // Every posted parser was released with its message here.
    EXPECT_EQ(LiveParserCount(), baseline);
}

// Everything is written and the peer is closed before the reader exists, so the reader finds all
// 200 units and then end of file. All of them must arrive in order in a few large batches.
TEST_F(ReaderTest, UnitsReceivedTogetherArePostedTogether)
{
    std::string burst;
    for (int i = 0; i < 200; ++i)
        burst += "<iq type='result' id='" + std::to_string(i) + "'/>";
    Write(burst);
    ClosePeer();
    TXmlClient reader(socket, poster, 1);
    ASSERT_TRUE(poster.WaitExit(60s));
    const auto units = poster.Units();
    ASSERT_GE(units.size(), 200u);
    for (int i = 0; i < 200; ++i)
        EXPECT_EQ(units[i], "<iq type='result' id='" + std::to_string(i) + "'/>");
    // At most MaxBatch per message, and far fewer messages than units.
    EXPECT_LE(poster.Batches(), 5);
}

// The receiving side makes a parser for each unit the reader cut: it must
// hold what a parser fed byte by byte holds, and the unfinished tail stays
// unfinished.
TEST(ReaderBatch, UnitsTakenByTheReceiverParseAsIfFedByteByByte)
{
    // Covers a declaration, a stream opening that is never closed inside its own unit, whitespace,
    // a message with an entity and a nested element, a single iq, and the stream's end.
    const std::vector<std::string> units = {
        "<?xml version='1.0'?>",
        "<stream:stream xmlns='jabber:client' xmlns:stream='http://etherx.jabber.org/streams' id='s1'>",
        "\n",
        "<message from='a@b/c' type='chat'><body>x &amp; y</body><x xmlns='jabber:x:delay' stamp='1'/></message>",
        "<iq type='result' id='7'/>",
        "</stream:stream>"};
    const std::string tail = "<presence><status>hal";
    TXmlOkMsg batch;
    for (const std::string& u : units)
        batch.Add(u);
    batch.Add(tail);
    batch.LastUnfinished = true;
    std::vector<ParserPtr> taken = batch.TakeUnits();
    // After TakeUnits the batch keeps no text of its own.
    EXPECT_TRUE(batch.Text.empty());
    ASSERT_EQ(taken.size(), units.size() + 1);
    for (std::size_t i = 0; i < units.size(); ++i) {
        SCOPED_TRACE(units[i]);
        ParserPtr fed(CreateParser());
        // Feeding one character at a time is the reference that each parser taken from the batch
        // must match.
        for (char c : units[i])
            fed->AddData(std::string_view(&c, 1));
        ASSERT_TRUE(taken[i]);
        EXPECT_EQ(taken[i]->Buffer(), units[i]);
        EXPECT_EQ(taken[i]->IsComplete(), fed->IsComplete());
        EXPECT_EQ(taken[i]->Parse(), fed->Parse());
        ASSERT_EQ(taken[i]->Count(), fed->Count());
        for (int k = 0; k < fed->Count(); ++k) {
            EXPECT_EQ(taken[i]->TagAt(k)->TagName, fed->TagAt(k)->TagName);
            EXPECT_EQ(taken[i]->TagAt(k)->TagText, fed->TagAt(k)->TagText);
            EXPECT_EQ(taken[i]->TagAttrAt(k, "xmlns"), fed->TagAttrAt(k, "xmlns"));
        }
    }
    // The unfinished tail must keep its text but must neither count as complete nor parse into any
    // tag.
    ParserPtr& last = taken.back();
    EXPECT_EQ(last->Buffer(), tail);
    EXPECT_FALSE(last->IsComplete());
    EXPECT_FALSE(last->Parse());
    EXPECT_EQ(last->Count(), 0);
}

// The waits below are far longer than any machine needs and far shorter
// than the read limit that would end the reader otherwise.
TEST_F(ReaderTest, ClosingTheSocketEndsASilentReader)
{
    // With a read limit of one hour, only closing the socket from the test thread can end the
    // reader in time.
    TXmlClient reader(socket, poster, 1, std::chrono::hours(1));
    std::this_thread::sleep_for(50ms); // let it start waiting for a byte
    socket.Close();
    ASSERT_TRUE(poster.WaitExit(60s));
    // Wait returns once the reader thread has finished, after it posted its exit.
    reader.Wait();
}

TEST_F(ReaderTest, StopRequestIsNoticedWithinTheReadLimit)
{
    // With a 100 ms read limit, the stop request is seen at the latest when the current read times
    // out. The reader then closes the socket on its way out.
    TXmlClient reader(socket, poster, 1, 100ms);
    std::this_thread::sleep_for(50ms);
    reader.RequestStop();
    ASSERT_TRUE(poster.WaitExit(60s));
    reader.Wait();
    EXPECT_FALSE(socket.Connected());
}

} // namespace
} // namespace ombrix
