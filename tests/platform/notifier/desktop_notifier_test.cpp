/*
 * Checks a desktop notifier that sends a notification to a notification service over D-Bus and
 * falls back to a tray balloon callback, reporting which channel took it through its Delivered
 * signal. Each test starts a fake notification service on the session bus and sets a balloon
 * callback that records what it shows. It then spins the Qt event loop until Delivered fires. The
 * cases cover what the service receives, body escaping chosen by the service's capabilities, the
 * click back to the activation callback, and the order of fallbacks when the service, the bus or
 * the tray is missing.
 */
#include "platform/gui/DesktopNotifier.h"

#include "support/FakeNotificationService.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QElapsedTimer>
#include <gtest/gtest.h>

#include <optional>

// These PrintTo overloads sit in Qt's namespace so that GoogleTest finds them by
// argument-dependent lookup and prints QString and QStringList values in failure messages.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& s, std::ostream* os)
{
    *os << '"' << s.toStdString() << '"';
}
inline void PrintTo(const QStringList& l, std::ostream* os)
{
    *os << '[' << l.join(", ").toStdString() << ']';
}
QT_END_NAMESPACE

using ombrix::platform::DesktopNotifier;
using Channel = DesktopNotifier::Channel;

namespace {

// Runs the event loop until pred holds; the limit only stops a broken test
// from hanging, it is no expectation on speed.
template <typename Pred>
bool SpinUntil(Pred pred)
{
    QElapsedTimer clock;
    clock.start();
    // Each pass processes events for at most 10 ms, so pred is checked often. After 60000 ms the
    // loop stops, and the final pred() tells the caller whether the condition was reached.
    while (!pred() && clock.elapsed() < 60000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return pred();
}

struct Balloon {
    bool available = true;
    QStringList shown; // "summary|body"
    // The returned callback captures this, so the Balloon must outlive the notifier that holds it.
    // It returns false when no tray is available; the cases below then expect Channel::None once
    // no other channel is left.
    DesktopNotifier::BalloonFn Fn()
    {
        return [this](const QString& summary, const QString& body) {
            if (!available)
                return false;
            shown << summary + "|" + body;
            return true;
        };
    }
};

// One notification through a notifier; returns where it went.
std::optional<Channel> NotifyAndWait(DesktopNotifier& notifier, const QString& summary, const QString& body,
    std::function<void()> activated)
{
    std::optional<Channel> delivered;
    // The connection is made before Notify, so a Delivered emitted synchronously inside Notify is
    // still caught. It is removed afterwards because the lambda refers to this function's local.
    auto c = QObject::connect(&notifier, &DesktopNotifier::Delivered, [&](Channel ch) { delivered = ch; });
    notifier.Notify(summary, body, std::move(activated));
    SpinUntil([&] { return delivered.has_value(); });
    QObject::disconnect(c);
    return delivered;
}

} // namespace

TEST(DesktopNotifier, TheServiceGetsSummaryBodyAndTheDefaultActionAndTheClickComesBack)
{
    FakeNotificationService service;
    ASSERT_TRUE(service.Start());
    Balloon balloon;
    DesktopNotifier notifier;
    notifier.SetBalloon(balloon.Fn());
    notifier.SetAppIcon("ombrix");

    int opened = 0;
    // The summary holds angle brackets, and the test expects the service to receive it unchanged.
    ASSERT_EQ(NotifyAndWait(notifier, "Message from <alice@localhost>", "Lunch?", [&] { ++opened; }), Channel::Service);
    ASSERT_EQ(service.Calls().size(), 1u);
    const auto& call = service.Calls()[0];
    EXPECT_EQ(call.appName, "Ombrix");
    EXPECT_EQ(call.appIcon, "ombrix");
    EXPECT_EQ(call.summary, "Message from <alice@localhost>");
    EXPECT_EQ(call.body, "Lunch?");
    // Actions come as pairs of identifier and label, so at least two entries must be present
    // before actions[0] can be the "default" identifier.
    ASSERT_GE(call.actions.size(), 2);
    EXPECT_EQ(call.actions[0], "default");
    EXPECT_EQ(call.hints.value("desktop-entry").toString(), "net.ombrix.Ombrix");
    EXPECT_TRUE(balloon.shown.isEmpty());

    // A notification we did not send opens nothing.
    service.Invoke(call.id + 100, "default");
    // The click on an id the notifier never sent came first and must not have opened anything;
    // only this click should reach the activation callback.
    service.Invoke(call.id, "default");
    ASSERT_TRUE(SpinUntil([&] { return opened > 0; }));
    // A second click (after the service closed it) opens nothing more.
    service.Invoke(call.id, "default");
    int more = 0;
    // A fresh notification is sent and waited for, which gives the stray click time to arrive.
    // opened staying at 1 shows the callback ran once, and more staying at 0 shows the old click
    // did not reach the new notification.
    ASSERT_EQ(NotifyAndWait(notifier, "second", "", [&] { ++more; }), Channel::Service);
    EXPECT_EQ(opened, 1);
    EXPECT_EQ(more, 0);
}

TEST(DesktopNotifier, TheBodyIsEscapedOnlyForServicesThatReadMarkup)
{
    // The capability list decides the body. With "body-markup" the notifier turns &, < and > into
    // entities; without it the body goes unchanged.
    struct Case {
        QStringList caps;
        QString body;
        QString sent;
    } cases[] = {
        {{"actions", "body", "body-markup"}, "<b>bold</b> & co", "&lt;b&gt;bold&lt;/b&gt; &amp; co"},
        {{"actions", "body"}, "<b>bold</b> & co", "<b>bold</b> & co"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(qPrintable(c.caps.join(",")));
        FakeNotificationService service;
        service.SetCapabilities(c.caps);
        ASSERT_TRUE(service.Start());
        DesktopNotifier notifier;
        // No activation callback is given; only the body that was sent matters here.
        ASSERT_EQ(NotifyAndWait(notifier, "s", c.body, {}), Channel::Service);
        ASSERT_EQ(service.Calls().size(), 1u);
        EXPECT_EQ(service.Calls()[0].body, c.sent);
    }
}

TEST(DesktopNotifier, WithoutAServiceTheTrayBalloonThenNothing)
{
    struct Case {
        const char* name;
        bool serviceThere;
        // When silent is set, the fake service takes the call without answering, so only the call
        // timeout set below moves the notifier on to the balloon.
        bool silent;
        bool busThere;
        bool trayThere;
        Channel expected;
    } cases[] = {
        {"no service, tray", false, false, true, true, Channel::Balloon},
        {"no service, no tray", false, false, true, false, Channel::None},
        {"a service that never answers, tray", true, true, true, true, Channel::Balloon},
        {"no session bus, tray", false, false, false, true, Channel::Balloon},
        {"no session bus, no tray", false, false, false, false, Channel::None},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeNotificationService service;
        service.SetSilent(c.silent);
        if (c.serviceThere) {
            ASSERT_TRUE(service.Start());
        }
        Balloon balloon;
        balloon.available = c.trayThere;
        // A connection that was never made stands for a desktop without a session bus.
        DesktopNotifier notifier(c.busThere ? QDBusConnection::sessionBus() : QDBusConnection(QStringLiteral("none")));
        notifier.SetBalloon(balloon.Fn());
        // 200 ms keeps the silent-service case short; SpinUntil's limit is far longer.
        notifier.SetCallTimeout(200);
        int opened = 0;
        EXPECT_EQ(NotifyAndWait(notifier, "Message from <bob@localhost>", "Hi", [&] { ++opened; }), c.expected);
        // Simulates a click on the tray balloon. It must reach the callback only when the balloon
        // was the channel used.
        notifier.BalloonClicked();
        if (c.expected == Channel::Balloon) {
            EXPECT_EQ(balloon.shown, QStringList{"Message from <bob@localhost>|Hi"});
            EXPECT_EQ(opened, 1);
        } else {
            EXPECT_TRUE(balloon.shown.isEmpty());
            EXPECT_EQ(opened, 0);
        }
        // A balloon opens its message once.
        notifier.BalloonClicked();
        EXPECT_LE(opened, 1);
    }
}
