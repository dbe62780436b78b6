// A window's banner against the reference service's banner server: when it
// asks, what it shows, what it opens, and what it survives.

#include "banners/BannerThreads.h"
#include "banners/forms/BannerWidget.h"
#include "platform/MessageTarget.h"
#include "support/RefServer.h"

#include <QCoreApplication>
#include <QTest>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>

using namespace ombrix;
using namespace std::chrono_literals;

namespace {

// Fixture that shares one reference server across the suite. Each test gets fresh banner threads,
// a widget that Open builds on demand, and a list of the addresses the widget asked to open.
class BannerFeedTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { server = new test::RefServer("user alice pw\n"); }
    static void TearDownTestSuite()
    {
        delete server;
        // Clearing the pointer after delete leaves no dangling address in the static member.
        server = nullptr;
    }

    void SetUp() override
    {
        // If the server failed to start, each test fails here with its error text instead of
        // timing out in a later wait.
        ASSERT_TRUE(server->started()) << server->error();
        // Tests change the fault mode and the served banner on the shared server, so both are put
        // back here before each test.
        ASSERT_TRUE(server->serviceFault("banner", "normal"));
        ASSERT_TRUE(server->setBanner("http://localhost/ad", "Ombrix reference banner", "gif"));
        threads = std::make_unique<TBannerThreads>(
            [] {
                TBannerSource s;
                s.Host = "127.0.0.1";
                s.Port = server->httpPort();
                s.OwnAddress = "alice@localhost";
                return s;
            },
            mainTarget.Id());
        // The trickling answers below are expected to end in a failed download, which leaves the
        // built-in picture, within this 3 s limit.
        threads->SetLimit(3s);
        // Requests() counts from this mark, so requests made by earlier tests against the shared
        // server are not counted.
        before = server->bannerRequests().size();
    }
    void TearDown() override
    {
        // The widget holds a reference to the threads, so it is destroyed before they shut down.
        widget.reset();
        threads->Shutdown();
    }

    // The 120000 ms default keeps a test to one request within its waits. The site address is the
    // fallback click address, and most failed cases below expect it back from ClickAddress.
    void Open(int intervalMs = 120000)
    {
        widget = std::make_unique<TBannerWidget>(*threads, "http://www.ombrix.net/", intervalMs,
                                                 [this](const std::string& url) { opened.push_back(url); });
    }
    // Runs the event loop until done() holds; false after the limit.
    static bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds limit = 20s)
    {
        // Uses the steady clock so that changes to wall-clock time cannot move the deadline.
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!done()) {
            if (std::chrono::steady_clock::now() >= deadline)
                return false;
            // Each pass delivers queued events, such as finished downloads, to the widget, then
            // sleeps briefly so that the loop does not spin.
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            QTest::qWait(5);
        }
        return true;
    }
    std::size_t Requests() const { return server->bannerRequests().size() - before; }
    bool Downloaded()
    {
        // Counts as done once a request has reached the server and the feed has stopped
        // downloading, whether the answer was good or bad.
        return WaitFor([&] { return Requests() >= 1 && !widget->Feed().Downloading(); });
    }
    void ClickBanner() { QTest::mouseClick(widget.get(), Qt::LeftButton); }

    static test::RefServer* server;
    platform::MessageTarget mainTarget;
    std::unique_ptr<TBannerThreads> threads;
    std::unique_ptr<TBannerWidget> widget;
    std::vector<std::string> opened;
    std::size_t before = 0;
};

test::RefServer* BannerFeedTest::server = nullptr;

} // namespace

TEST_F(BannerFeedTest, AsksAtOnceWithTheExactRequestThenEveryInterval)
{
    // With a 400 ms interval, the final wait needs two more timer ticks after the first request,
    // well within the 20 s limit.
    Open(400);
    // Before any answer, the widget shows its built-in picture at the 468x60 banner size.
    EXPECT_TRUE(widget->ShowingBuiltIn());
    EXPECT_EQ(widget->size(), QSize(468, 60));
    EXPECT_EQ(widget->cursor().shape(), Qt::PointingHandCursor);
    ASSERT_TRUE(WaitFor([&] { return Requests() >= 1; }));
    // The '@' in the sid is percent-encoded. The HOST line carries the port because it is not 80.
    EXPECT_EQ(server->bannerRequests().back(),
              "GET /getadv.php?sid=alice%40localhost&what=468x60 HTTP/1.0\r\nHOST: 127.0.0.1:" +
                  std::to_string(server->httpPort()) + "\r\n\r\n");
    ASSERT_TRUE(Downloaded());
    EXPECT_FALSE(widget->ShowingBuiltIn());
    EXPECT_EQ(widget->toolTip(), "Ombrix reference banner");
    EXPECT_EQ(widget->Feed().ClickAddress(), "http://localhost/ad");
    ClickBanner();
    EXPECT_EQ(opened, std::vector<std::string>{"http://localhost/ad"});
    // And again after the interval.
    EXPECT_TRUE(WaitFor([&] { return Requests() >= 3; }));
}

TEST_F(BannerFeedTest, OneDownloadAtATime)
{
    // A slow answer combined with a 20 ms interval gives many timer ticks during a single
    // download.
    ASSERT_TRUE(server->serviceFault("banner", "trickle 50"));
    Open(20);
    ASSERT_TRUE(WaitFor([&] { return Requests() >= 1; }));
    // Many ticks pass while the slow answer trickles in; none starts another.
    QTest::qWait(400);
    EXPECT_EQ(Requests(), 1u);
    EXPECT_TRUE(widget->Feed().Downloading());
}

// Each case resets the fault mode, installs its answer and opens a widget with the default
// interval, so exactly one download happens. Every failed answer leaves the built-in picture with
// no tooltip. "Not a picture" also clears the click address, and only the animated GIF replaces
// the built-in picture.
TEST_F(BannerFeedTest, WhatEachAnswerLeavesOnScreen)
{
    struct Case {
        const char* what;
        std::function<void()> serve;
        bool builtIn;
        std::string hint;
        std::string click;
        bool animated;
    } cases[] = {
        {"a 900-byte GIF", [] { server->setBanner("http://x/", "small", "small"); }, true, "", "http://www.ombrix.net/", false},
        {"a 404 page", [] { server->serviceFault("banner", "404"); }, true, "", "http://www.ombrix.net/", false},
        {"not a picture", [] { server->setBanner("http://x/", "hint", "notgif"); }, true, "", "", false},
        {"an endless header", [] { server->serviceFault("banner", "header"); }, true, "", "http://www.ombrix.net/", false},
        {"an endless body", [] { server->serviceFault("banner", "body"); }, true, "", "http://www.ombrix.net/", false},
        {"an answer too slow", [] { server->serviceFault("banner", "trickle 200"); }, true, "", "http://www.ombrix.net/", false},
        {"an animated GIF", [] { server->setBanner("https://y/", "moving", "anim"); }, false, "moving", "https://y/", true},
    };
    for (const auto& c : cases) {
        server->serviceFault("banner", "normal");
        c.serve();
        // Reset for each case, so that Downloaded waits for this case's own request and not an
        // earlier one.
        before = server->bannerRequests().size();
        Open();
        ASSERT_TRUE(Downloaded()) << c.what;
        EXPECT_EQ(widget->ShowingBuiltIn(), c.builtIn) << c.what;
        EXPECT_EQ(widget->toolTip().toStdString(), c.hint) << c.what;
        EXPECT_EQ(widget->Feed().ClickAddress(), c.click) << c.what;
        EXPECT_EQ(widget->Animated(), c.animated) << c.what;
        // Destroyed at the end of each case, so the next Open starts with a new feed.
        widget.reset();
    }
}

TEST_F(BannerFeedTest, ClicksOpenOnlyWebAddresses)
{
    // Each click address uses a scheme that IsWebUrl rejects, so no click may reach the open
    // callback.
    for (const char* click : {"javascript:alert(1)", "file:///etc/passwd", "ftp://x/"}) {
        server->setBanner(click, "bad", "gif");
        before = server->bannerRequests().size();
        Open();
        ASSERT_TRUE(Downloaded()) << click;
        ClickBanner();
        widget.reset();
    }
    EXPECT_TRUE(opened.empty());
}

TEST_F(BannerFeedTest, ClosingMidDownloadWaitsForNothing)
{
    ASSERT_TRUE(server->serviceFault("banner", "trickle 100"));
    Open();
    // Waits until the trickled answer has started, so the widget is destroyed while its download
    // is still running.
    ASSERT_TRUE(WaitFor([&] { return Requests() >= 1 && widget->Feed().Downloading(); }));
    widget.reset();
    // Its download ends and its record goes nowhere, freed.
    ASSERT_TRUE(WaitFor([&] { return threads->Running() == 0; }));
    // Delivers any result that was posted before the threads finished, after the widget that asked
    // for it has gone.
    QCoreApplication::processEvents();
}

// Plug-in path: results go to the owner registered under id 12, and the value 77 passed with the
// request comes back with the banner.
TEST_F(BannerFeedTest, PluginBannersReachTheirOwner)
{
    struct Owner : IBannerOwner {
        std::vector<std::pair<int, std::size_t>> got;
        void BannerReady(int value, const TAdvRec& banner) override { got.emplace_back(value, banner.Image.size()); }
    } owner;
    threads->AttachTo(mainTarget);
    threads->SetOwner(12, &owner);
    ASSERT_TRUE(threads->RequestBanner(12, "120x60", 77));
    ASSERT_TRUE(WaitFor([&] { return !owner.got.empty(); }));
    EXPECT_EQ(owner.got[0].first, 77);
    // The served picture is larger than 1000 bytes, unlike the 900-byte GIF that the widget case
    // keeps as built-in.
    EXPECT_GT(owner.got[0].second, 1000u);
    // The kind is followed by the space that ends the path in the request line, so "120x60" is the
    // whole value.
    EXPECT_NE(server->bannerRequests().back().find("what=120x60 "), std::string::npos);
}
