// Two clients against the reference service, each with its own logic and
// real windows: alice writes a formatted message in a compose
// window, bob reads it with the formatting and replies, alice reads the reply.
// Then bob's client dies with a message unread, and the service delivers it
// again at his next login. Pictures of the read and the compose window are
// kept under the build folder (not compared).

#include "MessageWindowFixture.h"

#include "messaging/forms/MessageForm.h"
#include "app/Subsystems.h"
#include "session/Session.h"
#include "session/SessionUi.h"
#include "support/QuietRosterUi.h"
#include "support/QuietSessionUi.h"
#include "support/RefServer.h"
#include "support/StoredLogin.h"
#include "support/ScopedEnv.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QPointer>
#include <QTest>
#include <QTextCursor>
#include <QTextEdit>

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace ombrix::test {
namespace {


// One account's client: the client's logic with real message windows, and
// its own roster model.
struct Client {
    Client(const RefServer& server, const char* user, const char* password)
    {
        ui.factory = [this]() -> IReadWindow* {
            last = new TMessageForm(messaging);
            return last;
        };
        UseAccount(server, user, password);
        logic->Session().ConnectWithStoredLogin();
    }
    ~Client()
    {
        // Windows first: they refer to the handler. The test closes the
        // other client's windows before this one goes.
        CloseMessageWindows();
    }
    TRosterModel& Model() { return logic->Model(); }
    // The contact of this client once its roster has it.
    TNCUserRec* Contact(const char* jid) { return Model().FindUser(jid); }

    QuietSessionUi quiet;
    QuietRosterUi rosterUi;
    RecordedUi ui;
    platform::MessageTarget target;
    std::unique_ptr<TSubsystems> logic = std::make_unique<TSubsystems>(target, TSubsystemUis{quiet, rosterUi, ui});
    TMessaging& messaging = logic->Messaging();
    QPointer<TMessageForm> last;
};

std::string Picture(QWidget& w, const char* name)
{
    const QString dir = QCoreApplication::applicationDirPath() + "/artifacts";
    QDir().mkpath(dir);
    const QString path = dir + "/" + name;
    if (!w.grab().save(path, "PNG"))
        return {};
    std::printf("picture: %s\n", path.toStdString().c_str());
    return path.toStdString();
}

int ConfirmsSent(const RefServer& server, const char* user)
{
    int n = 0;
    for (const std::string& unit : server.sent(user))
        n += unit.find("ombrix:iq:confirm\"><confirm ") != std::string::npos;
    return n;
}

// Delay stamps are UTC on the wire; a zone far from it shows any mix-up as hours.
constexpr const char* kFarZone = "Asia/Tokyo";

// The stamp a read window shows is the local time the message was sent at,
// give or take the minutes a test can take.
bool NearNow(const QDateTime& shown)
{
    return std::abs(shown.secsTo(QDateTime::currentDateTime())) < 30 * 60;
}

TEST(MessagingEndToEnd, FormattedMessageReplyAndRedeliveryAfterACrash)
{
    const ScopedEnv tz("TZ", kFarZone);
    RefServer server{AliceAndBob};
    ASSERT_TRUE(server.started()) << server.error();
    InitDefaults();
    Settings.visibleononline = false;
    Settings.visibleonchat = false;
    Settings.frontonnew = false;
    Settings.playmessagesound = false;
    auto alice = std::make_unique<Client>(server, "alice", "wonderland");
    ASSERT_TRUE(WaitFor([&] { return server.logins("alice") == 1; }));
    auto bob = std::make_unique<Client>(server, "bob", "builder");
    ASSERT_TRUE(WaitFor([&] { return server.logins("bob") == 1; }));
    ASSERT_TRUE(WaitFor([&] { return server.online().size() == 2; }));
    // Each client has the other from its roster.
    ASSERT_TRUE(WaitFor([&] { return alice->Contact("bob@localhost") && bob->Contact("alice@localhost"); }));
    TNCUserRec* bobAtAlice = alice->Contact("bob@localhost");

    // alice types "Hi <bold>there</bold> in <red>red</red>" with the toolbar.
    QPointer<TMessageForm> compose = TMessageForm::Compose(alice->messaging, *bobAtAlice);
    QTest::keyClicks(compose->SubjectEdit, "Colours & more");
    QTest::keyClicks(compose->BodyEdit, "Hi ");
    compose->BoldButton->trigger();
    QTest::keyClicks(compose->BodyEdit, "there");
    compose->BoldButton->trigger();
    QTest::keyClicks(compose->BodyEdit, " in red, x < y");
    QTextCursor c = compose->BodyEdit->textCursor();
    c.setPosition(12);
    c.setPosition(15, QTextCursor::KeepAnchor);
    compose->BodyEdit->setTextCursor(c);
    compose->ColorBox->setCurrentIndex(compose->ColorBox->findData(0xFF0000u));
    compose->OnColorChange();
    c.clearSelection();
    compose->BodyEdit->setTextCursor(c);
    Picture(*compose, "e2e_compose.png");
    compose->OnSend();
    EXPECT_TRUE(WaitFor([&] { return compose.isNull(); }));

    // bob's client queues it on alice and shows it with the formatting.
    TNCUserRec* aliceAtBob = bob->Contact("alice@localhost");
    ASSERT_TRUE(WaitFor([&] { return !aliceAtBob->Messages.empty(); }));
    EXPECT_EQ(server.stored("bob").size(), 1u);
    ASSERT_TRUE(bob->messaging.ReadMessage("alice@localhost", aliceAtBob->Messages.front().get()));
    QPointer<TMessageForm> read = bob->last;
    ASSERT_TRUE(read);
    EXPECT_TRUE(read->ReadMode());
    EXPECT_EQ(read->SubjectEdit->text(), "Colours & more");
    EXPECT_EQ(read->BodyEdit->toPlainText(), "Hi there in red, x < y\n\n"); // the window adds a blank line
    EXPECT_EQ(read->FromEdit->text(), "Alice <alice@localhost/home>");
    EXPECT_EQ(read->ToBox->currentText(), "bob@localhost/home");
    TCharFormat plain, bold, red;
    bold.Bold = true;
    red.Color = 0xFF0000;
    const std::vector<TTextRun> expected = {
        {"Hi ", plain}, {"there", bold}, {" in ", plain}, {"red", red}, {", x < y\n\n", plain}};
    EXPECT_EQ(read->BodyRuns(), expected);
    Picture(*read, "e2e_read.png");
    EXPECT_EQ(server.stored("bob").size(), 1u); // held by the open window, not yet confirmed

    // bob replies from the read window; that lets go of the message once.
    read->OnReply();
    ASSERT_TRUE(WaitFor([&] { return server.stored("bob").empty(); }));
    EXPECT_FALSE(read->ReadMode());
    QTextCursor end = read->BodyEdit->textCursor();
    end.movePosition(QTextCursor::Start);
    read->BodyEdit->setTextCursor(end);
    QTest::keyClicks(read->BodyEdit, "Got it: ");
    read->BodyEdit->insertPlainText(QString::fromUtf8("ü")); // key clicks are ASCII only
    read->OnSend();
    EXPECT_TRUE(WaitFor([&] { return read.isNull(); }));
    EXPECT_EQ(ConfirmsSent(server, "bob"), 1);

    // alice sees the reply.
    ASSERT_TRUE(WaitFor([&] { return !bobAtAlice->Messages.empty(); }));
    ASSERT_TRUE(alice->messaging.ReadMessage("bob@localhost", bobAtAlice->Messages.front().get()));
    QPointer<TMessageForm> reply = alice->last;
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->SubjectEdit->text(), "Re: Colours & more");
    // Blank lines fold into one break on the wire, as other clients write them.
    EXPECT_TRUE(reply->BodyEdit->toPlainText().startsWith(QString::fromUtf8("Got it: ü\n> Hi there in red, x < y")))
        << reply->BodyEdit->toPlainText().toStdString();
    reply->close();
    ASSERT_TRUE(WaitFor([&] { return server.stored("alice").empty(); }));

    // alice writes again; bob's client has it queued, unread, and then dies.
    compose = TMessageForm::Compose(alice->messaging, *bobAtAlice);
    QTest::keyClicks(compose->BodyEdit, "still there?");
    compose->OnSend();
    ASSERT_TRUE(WaitFor([&] { return !aliceAtBob->Messages.empty(); }));
    ASSERT_EQ(server.stored("bob").size(), 1u);
    server.clear("bob");
    bob.reset(); // no close, no confirmation: the socket just goes
    ASSERT_TRUE(WaitFor([&] { return server.online().size() == 1; }));
    EXPECT_EQ(server.stored("bob").size(), 1u);
    EXPECT_EQ(ConfirmsSent(server, "bob"), 0);

    // The next login brings it again, and reading it confirms it.
    bob = std::make_unique<Client>(server, "bob", "builder");
    ASSERT_TRUE(WaitFor([&] { return server.logins("bob") == 2; }));
    ASSERT_TRUE(WaitFor([&] {
        aliceAtBob = bob->Contact("alice@localhost");
        return aliceAtBob && !aliceAtBob->Messages.empty();
    }));
    ASSERT_TRUE(bob->messaging.ReadMessage("alice@localhost", aliceAtBob->Messages.front().get()));
    ASSERT_TRUE(bob->last);
    EXPECT_EQ(bob->last->BodyEdit->toPlainText(), "still there?\n\n");
    // Kept by the service, it comes with the service's stamp.
    EXPECT_TRUE(NearNow(bob->last->Stamp())) << bob->last->Stamp().toString().toStdString();
    bob->last->close();
    ASSERT_TRUE(WaitFor([&] { return server.stored("bob").empty(); }));
    EXPECT_EQ(ConfirmsSent(server, "bob"), 1);

    bob.reset();
    alice.reset();
    QCoreApplication::processEvents();
}

// A message read in a window that is closed while the session is down owes
// its confirmation: it goes out right after the next login, and the service
// does not deliver the message again.
TEST(MessagingEndToEnd, ConfirmationOwedWhileOfflineIsSentAfterTheNextLogin)
{
    const ScopedEnv tz("TZ", kFarZone);
    RefServer server{AliceAndBob};
    ASSERT_TRUE(server.started()) << server.error();
    InitDefaults();
    Settings.visibleononline = false;
    Settings.frontonnew = false;
    Settings.playmessagesound = false;
    auto alice = std::make_unique<Client>(server, "alice", "wonderland");
    auto bob = std::make_unique<Client>(server, "bob", "builder");
    ASSERT_TRUE(WaitFor([&] { return server.online().size() == 2; }));
    ASSERT_TRUE(WaitFor([&] { return alice->Contact("bob@localhost") && bob->Contact("alice@localhost"); }));

    QPointer<TMessageForm> compose = TMessageForm::Compose(alice->messaging, *alice->Contact("bob@localhost"));
    QTest::keyClicks(compose->BodyEdit, "read me offline");
    compose->OnSend();
    TNCUserRec* aliceAtBob = bob->Contact("alice@localhost");
    ASSERT_TRUE(WaitFor([&] { return !aliceAtBob->Messages.empty(); }));
    ASSERT_TRUE(bob->messaging.ReadMessage("alice@localhost", aliceAtBob->Messages.front().get()));
    QPointer<TMessageForm> read = bob->last;
    ASSERT_TRUE(read);
    EXPECT_TRUE(NearNow(read->Stamp())) << read->Stamp().toString().toStdString();

    bob->logic->Session().Disconnect();
    ASSERT_TRUE(WaitFor([&] { return !bob->logic->Session().ReaderRunning() && server.online().size() == 1; }));
    read->close();
    EXPECT_EQ(bob->messaging.OwedConfirmations(), 1u);
    EXPECT_EQ(server.stored("bob").size(), 1u);
    EXPECT_EQ(ConfirmsSent(server, "bob"), 0);

    server.clear("bob");
    bob->logic->Session().ConnectWithStoredLogin();
    ASSERT_TRUE(WaitFor([&] { return server.logins("bob") == 2; }));
    ASSERT_TRUE(WaitFor([&] { return server.stored("bob").empty(); }));
    EXPECT_EQ(ConfirmsSent(server, "bob"), 1);
    EXPECT_EQ(bob->messaging.OwedConfirmations(), 0u);
    // A later message from alice is the first and only one bob gets: the
    // read one did not come again.
    ASSERT_TRUE(WaitFor([&] { return server.online().size() == 2; }));
    compose = TMessageForm::Compose(alice->messaging, *alice->Contact("bob@localhost"));
    QTest::keyClicks(compose->BodyEdit, "after");
    compose->OnSend();
    ASSERT_TRUE(WaitFor([&] {
        aliceAtBob = bob->Contact("alice@localhost");
        return aliceAtBob && !aliceAtBob->Messages.empty();
    }));
    QCoreApplication::processEvents();
    ASSERT_EQ(aliceAtBob->Messages.size(), 1u);
    EXPECT_NE(aliceAtBob->Messages.front()->TagText("body").find("after"), std::string::npos);

    bob.reset();
    alice.reset();
    QCoreApplication::processEvents();
}

} // namespace
} // namespace ombrix::test
