// Messages on real sessions against the reference service: bob writes to
// alice while she is offline; at her login the message is queued, read in a
// message window, confirmed once, and not delivered again at the next login.

#include "MessagingFixture.h"

#include "messaging/forms/MessageForm.h"
#include "app/Subsystems.h"
#include "session/Session.h"
#include "session/SessionUi.h"
#include "support/QuietRosterUi.h"
#include "support/QuietSessionUi.h"
#include "support/RefServer.h"
#include "support/StoredLogin.h"
#include "support/ScopedEnv.h"

#include <QPointer>

#include <cstdlib>
#include <QTest>
#include <QTextEdit>

namespace ombrix::test {
namespace {


TEST(MessagingSession, OfflineMessageIsReadConfirmedOnceAndNotRedelivered)
{
    // The stamp the service keeps is UTC; far from it a mix-up shows as hours.
    const ScopedEnv tz("TZ", "Asia/Tokyo");
    RefServer server{AliceAndBob};
    ASSERT_TRUE(server.started()) << server.error();
    InitDefaults();
    Settings.visibleononline = false;
    Settings.visibleonchat = false;
    Settings.frontonnew = false;
    Settings.playmessagesound = false;

    // bob logs in and writes while alice is away.
    QuietSessionUi quiet;
    platform::MessageTarget bobTarget;
    TSession bob(bobTarget, quiet);
    UseAccount(server, "bob", "builder");
    bob.ConnectWithStoredLogin();
    ASSERT_TRUE(WaitFor([&] { return server.logins("bob") == 1; }));
    ASSERT_TRUE(WaitFor([&] { return bob.SendXML("<message to=\"alice@localhost\" id=\"e2e1\"><subject>Tea</subject>"
                                                 "<body>&lt;b&gt;now&lt;/b&gt; x &amp;lt; y</body></message>"); }));
    ASSERT_TRUE(WaitFor([&] { return server.stored("alice").size() == 1; }));

    // alice logs in with the client's logic and real message windows.
    platform::MessageTarget target;
    QuietRosterUi rosterUi;
    RecordedUi ui;
    auto alice = std::make_unique<TSubsystems>(target, TSubsystemUis{quiet, rosterUi, ui});
    TMessaging& messaging = alice->Messaging();
    TRosterModel& model = alice->Model();
    ui.factory = [&]() -> IReadWindow* { return new TMessageForm(messaging); };
    UseAccount(server, "alice", "wonderland");
    alice->Session().ConnectWithStoredLogin();
    ASSERT_TRUE(WaitFor([&] { return server.logins("alice") == 1; }));
    ASSERT_TRUE(WaitFor([&] { return model.FindUser("bob@localhost") && !model.FindUser("bob@localhost")->Messages.empty(); }));
    TNCUserRec* contact = model.FindUser("bob@localhost");
    EXPECT_EQ(contact->Resource, "home");
    EXPECT_EQ(model.UnreadCount(), 1);

    ASSERT_TRUE(messaging.ReadMessage("bob@localhost", contact->Messages.front().get()));
    QPointer<TMessageForm> form;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* f = qobject_cast<TMessageForm*>(w))
            form = f;
    ASSERT_TRUE(form);
    EXPECT_EQ(form->BodyEdit->toPlainText(), "now x < y\n\n");
    EXPECT_LT(std::abs(form->Stamp().secsTo(QDateTime::currentDateTime())), 30 * 60)
        << form->Stamp().toString().toStdString();
    EXPECT_EQ(server.stored("alice").size(), 1u); // not confirmed before the window lets go
    form->close();
    ASSERT_TRUE(WaitFor([&] { return server.stored("alice").empty(); }));
    QTest::qWait(200);
    int confirms = 0;
    for (const std::string& unit : server.sent("alice"))
        confirms += unit.find("<confirm id=\"e2e1\" from=\"bob@localhost/home\"/>") != std::string::npos;
    EXPECT_EQ(confirms, 1);

    // The next login brings nothing again.
    alice->Session().Disconnect();
    ASSERT_TRUE(WaitFor([&] { return !alice->Session().ReaderRunning() && !alice->Session().Connecting(); }));
    alice->Session().ConnectWithStoredLogin();
    ASSERT_TRUE(WaitFor([&] { return server.logins("alice") == 2; }));
    QTest::qWait(500);
    EXPECT_TRUE(model.FindUser("bob@localhost") == nullptr || model.FindUser("bob@localhost")->Messages.empty());
    EXPECT_EQ(model.UnreadCount(), 0);

    alice.reset();
    QCoreApplication::processEvents();
}

// The keep-alive timer's tick puts the tray icon back in line with the
// unread count when another step left it wrong.
TEST(MessagingSession, KeepAliveTickMendsTheTrayIcon)
{
    RefServer server{AliceAndBob};
    ASSERT_TRUE(server.started()) << server.error();
    InitDefaults();
    QuietSessionUi quiet;
    QuietRosterUi rosterUi;
    RecordedUi ui;
    platform::MessageTarget target;
    auto alice = std::make_unique<TSubsystems>(target, TSubsystemUis{quiet, rosterUi, ui});
    UseAccount(server, "alice", "wonderland");
    alice->Session().ConnectWithStoredLogin();
    ASSERT_TRUE(WaitFor([&] { return server.logins("alice") == 1; }));
    ASSERT_EQ(alice->Model().UnreadCount(), 0);
    alice->Session().SetKeepAliveInterval(50);
    ui.trayIcons.push_back("MESSAGE"); // left behind with nothing unread
    EXPECT_TRUE(WaitFor([&] { return ui.TrayIconName() == "NORMAL"; }));
    alice.reset();
    QCoreApplication::processEvents();
}

} // namespace
} // namespace ombrix::test
