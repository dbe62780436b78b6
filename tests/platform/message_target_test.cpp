#include "platform/MessageTarget.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

#include <thread>
#include <vector>

using namespace ombrix;
using namespace ombrix::platform;

namespace {
struct Tracked final : MessagePayload {
    explicit Tracked(int* alive) : alive_(alive) { ++*alive_; }
    ~Tracked() override { --*alive_; }
    int* alive_;
};
} // namespace

TEST(MessageTarget, DeliversInOrderFromOtherThreadsWithPayload)
{
    MessageTarget target;
    std::vector<std::intptr_t> seen;
    std::string text;
    target.On(WMXMLOK, [&](PostedMessage& m) { seen.push_back(m.WParam); });
    target.On(WM_STATUSLINE, [&](PostedMessage& m) { text = static_cast<TStrHolderU&>(*m.Payload).Text; });

    std::thread worker([id = target.Id()] {
        auto poster = MessageTarget::PosterFor(id);
        for (int i = 0; i < 100; ++i)
            EXPECT_TRUE(poster->Post(WMXMLOK, i, 0));
        EXPECT_TRUE(poster->Post(WM_STATUSLINE, 0, 0, std::make_unique<TStrHolderU>("line")));
    });
    worker.join();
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
        target.On(WM_UPDATEUSER, [&](PostedMessage&) { handled = true; });
        ASSERT_TRUE(MessageTarget::Post(id, {WM_UPDATEUSER, 0, 0, std::make_unique<Tracked>(&alive)}));
        EXPECT_EQ(alive, 1);
        // Destroyed with the message still queued.
        EXPECT_FALSE(handled);
    }
    EXPECT_EQ(alive, 0);
    EXPECT_FALSE(MessageTarget::Post(id, {WM_UPDATEUSER, 0, 0, std::make_unique<Tracked>(&alive)}));
    EXPECT_EQ(alive, 0);
    QCoreApplication::processEvents();
}

TEST(MessageTarget, UnhandledAndThrowingHandlersFreePayloadAndKeepRunning)
{
    int alive = 0;
    MessageTarget target;
    int after = 0;
    target.On(WMDEBUG, [](PostedMessage&) { throw std::runtime_error("boom"); });
    target.On(WM_REBUILDLIST, [&](PostedMessage&) { ++after; });
    MessageTarget::Post(target.Id(), {WMDEBUG, 0, 0, std::make_unique<Tracked>(&alive)});
    MessageTarget::Post(target.Id(), {WM_BANNERREADY, 0, 0, std::make_unique<Tracked>(&alive)});
    MessageTarget::Post(target.Id(), {WM_REBUILDLIST, 0, 0, nullptr});
    QCoreApplication::processEvents();
    EXPECT_EQ(alive, 0);
    EXPECT_EQ(after, 1);
}
