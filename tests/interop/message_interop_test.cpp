// A message from a plain standard client (raw XML over a socket, legacy
// login) through a real Prosody reaches our client and is shown in a read
// window with its text intact: markup-looking characters, entities Prosody
// writes on its own, and UTF-8.

#include "ClientStack.h"
#include "ProsodyServer.h"
#include "RawClient.h"

#include "messaging/Messaging.h"
#include "messaging/forms/MessageForm.h"

#include <QApplication>
#include <QLineEdit>
#include <QPointer>
#include <QTextEdit>

#include <gtest/gtest.h>

namespace ombrix::test {
namespace {

TEST(MessageInterop, PlainClientMessageIsShownIntact)
{
    ProsodyServer server;
    ASSERT_TRUE(server.started()) << server.error();

    // Our client: alice, with the message handler and real windows.
    UseAccount({server.port(), server.tlsPort(), server.caPath(), false, "alice", server.password("alice")});
    Settings.visibleononline = false;
    Settings.visibleonchat = false;
    Settings.frontonnew = false;
    Settings.playmessagesound = false;
    ClientStack c;
    QPointer<TMessageForm> last;
    c.messagingUi.factory = [&]() -> IReadWindow* {
        last = new TMessageForm(*c.messaging);
        return last;
    };
    c.Connect();
    ASSERT_TRUE(WaitFor([&] { return c.LoggedIn() && !c.session->InitialPresencePending(); })) << server.log();

    // bob from a plain client. Prosody keeps no offline messages here, so
    // alice is online first; the full address reaches her session for sure.
    RawClient bob;
    ASSERT_TRUE(bob.Login(server.port(), "bob", server.password("bob"), "raw")) << bob.Received();
    const std::string text = "x < y & z, \"quoted\" it's 5 > 4 — Grüße, 日本";
    ASSERT_TRUE(bob.Send("<message to='alice@localhost/interop' id='raw1' type='normal'><subject>Ärger &amp; co"
                         "</subject><body>x &lt; y &amp; z, &quot;quoted&quot; it&apos;s 5 &gt; 4 — Grüße, 日本"
                         "</body></message>"));

    ASSERT_TRUE(WaitFor([&] {
        TNCUserRec* b = c.Model().FindUser("bob@localhost");
        return b && !b->Messages.empty();
    })) << server.log();
    TNCUserRec* contact = c.Model().FindUser("bob@localhost");
    EXPECT_EQ(contact->Resource, "raw");
    ASSERT_TRUE(c.messaging->ReadMessage("bob@localhost", contact->Messages.front().get()));
    ASSERT_TRUE(last);
    EXPECT_EQ(last->SubjectEdit->text().toStdString(), "Ärger & co");
    EXPECT_EQ(last->BodyEdit->toPlainText().trimmed().toStdString(), text);
    EXPECT_EQ(PlainText(last->BodyRuns()).substr(0, text.size()), text);
    last->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(last.isNull());

    bob.Send("</stream:stream>");
    c.Disconnect();
    ASSERT_TRUE(WaitFor([&] { return c.Ended(); }));
}

} // namespace
} // namespace ombrix::test
