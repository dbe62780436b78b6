/*
 * Checks a message queue that delivers typed messages to handlers registered per message type.
 * Messages are posted by target id, from any thread, and handled when the Qt event loop processes
 * events. Tests register handlers with On, post either through Post or through a poster from
 * PosterFor, then call QCoreApplication::processEvents to run delivery. The test's own message
 * types count their live copies through a shared int, so a test can see that every queued, dropped
 * or thrown-over message is destroyed.
 */
#include "platform/MessageTarget.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>
#include <vector>

using namespace ombrix;
using namespace ombrix::platform;

namespace {

// Messages of the test's own, each counting how many of its kind are alive.
template <int N>
struct Tracked final : TMessage<N> {
    // Both constructors increment the counter and the destructor decrements it, so however often a
    // message is moved into and out of the queue, the count equals the objects that still exist.
    explicit Tracked(int* alive) : alive_(alive) { ++*alive_; }
    Tracked(Tracked&& other) noexcept : alive_(other.alive_) { ++*alive_; }
    ~Tracked() override { --*alive_; }
    int* alive_;
};

// Carries a sequence number so the order of delivery can be checked.
struct Numbered final : TMessage<WMXMLOK> {
    explicit Numbered(int n) : N(n) {}
    int N;
};

// Another type under a number that already has one.
struct Impostor final : TMessage<WM_UPDATEUSER> {
    // Counts itself like Tracked. The target's handler for this number takes
    // Tracked<WM_UPDATEUSER>, so an Impostor must be freed without that handler running.
    explicit Impostor(int* alive) : alive_(alive) { ++*alive_; }
    Impostor(Impostor&& other) noexcept : alive_(other.alive_) { ++*alive_; }
    ~Impostor() override { --*alive_; }
    int* alive_;
};

} // namespace

TEST(MessageTarget, DeliversInOrderFromOtherThreadsWithPayload)
{
    MessageTarget target;
    std::vector<int> seen;
    std::string text;
    target.On<Numbered>([&](Numbered& m) { seen.push_back(m.N); });
    target.On<TStatusLineMsg>([&](TStatusLineMsg& m) { text = m.Text; });

    // The lambda captures only the id, not the target, so the worker thread reaches the target
    // only through the poster.
    std::thread worker([id = target.Id()] {
        auto poster = MessageTarget::PosterFor(id);
        for (int i = 0; i < 100; ++i)
            EXPECT_TRUE(poster->Post(Numbered(i)));
        EXPECT_TRUE(poster->Post(TStatusLineMsg("line")));
    });
    worker.join();
    // Posting only queues; the handlers run here, on the thread that owns the target, which is why
    // seen is read only after this call.
    QCoreApplication::processEvents();
    ASSERT_EQ(seen.size(), 100u);
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ(seen[i], i);
    EXPECT_EQ(text, "line");
}

TEST(MessageTarget, MessagesForAGoneWindowAreDroppedAndFreed)
{
    int alive = 0;
    quint64 id = 0;
    {
        MessageTarget target;
        id = target.Id();
        bool handled = false;
        target.On<Tracked<WM_UPDATEUSER>>([&](Tracked<WM_UPDATEUSER>&) { handled = true; });
        // The temporary is moved into the queue and then destroyed, so exactly one live copy
        // (alive == 1) sits queued.
        ASSERT_TRUE(MessageTarget::Post(id, Tracked<WM_UPDATEUSER>(&alive)));
        EXPECT_EQ(alive, 1);
        // Destroyed with the message still queued.
        EXPECT_FALSE(handled);
    }
    EXPECT_EQ(alive, 0);
    // Once the target is destroyed its id no longer accepts messages: Post returns false and the
    // message is destroyed at once, leaving alive at 0.
    EXPECT_FALSE(MessageTarget::Post(id, Tracked<WM_UPDATEUSER>(&alive)));
    EXPECT_EQ(alive, 0);
    // Runs any delivery events still pending for the destroyed target; none may reach a handler.
    QCoreApplication::processEvents();
}

TEST(MessageTarget, UnhandledThrowingAndMistypedMessagesAreFreedAndTheQueueGoesOn)
{
    int alive = 0;
    MessageTarget target;
    int after = 0;
    bool mistypedHandled = false;
    target.On<Tracked<WMDEBUG>>([](Tracked<WMDEBUG>&) { throw std::runtime_error("boom"); });
    target.On<Tracked<WM_UPDATEUSER>>([&](Tracked<WM_UPDATEUSER>&) { mistypedHandled = true; });
    target.On<Tracked<WM_REBUILDLIST>>([&](Tracked<WM_REBUILDLIST>&) { ++after; });
    MessageTarget::Post(target.Id(), Tracked<WMDEBUG>(&alive));
    MessageTarget::Post(target.Id(), Tracked<WM_BANNERREADY>(&alive)); // nobody handles it
    MessageTarget::Post(target.Id(), Impostor(&alive));
    MessageTarget::Post(target.Id(), Tracked<WM_REBUILDLIST>(&alive));
    // One pass handles all four. The throwing handler, the message nobody handles and the Impostor
    // must not stop the last message from reaching its handler, so after ends at 1 and every
    // message is freed.
    QCoreApplication::processEvents();
    EXPECT_EQ(alive, 0);
    EXPECT_FALSE(mistypedHandled);
    EXPECT_EQ(after, 1);

    // A handler taken off: its messages are dropped.
    target.Off<Tracked<WM_REBUILDLIST>>();
    // After Off the message is freed without reaching the old handler, so after stays at 1.
    MessageTarget::Post(target.Id(), Tracked<WM_REBUILDLIST>(&alive));
    QCoreApplication::processEvents();
    EXPECT_EQ(alive, 0);
    EXPECT_EQ(after, 1);
}
