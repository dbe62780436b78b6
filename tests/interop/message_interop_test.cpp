// A message from a plain standard client (raw XML over a socket, legacy
// login) through a real Prosody reaches our client and is shown in a read
// window with its text intact: markup-looking characters, entities Prosody
// writes on its own, and UTF-8.

#include "ClientStack.h"
#include "ProsodyServer.h"

#include "messaging/Messaging.h"
#include "messaging/forms/MessageForm.h"

#include <QApplication>
#include <QLineEdit>
#include <QPointer>
#include <QTextEdit>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace ombrix::test {
namespace {

// The least a standard client does: a stream, a legacy login, a message.
class RawClient {
public:
    ~RawClient()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    bool Open(int port)
    {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(uint16_t(port));
        ::inet_pton(AF_INET, ProsodyServer::host(), &addr.sin_addr);
        return fd_ >= 0 && ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    }
    bool Send(const std::string& text)
    {
        std::size_t done = 0;
        while (done < text.size()) {
            const ssize_t n = ::send(fd_, text.data() + done, text.size() - done, MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            done += std::size_t(n);
        }
        return true;
    }
    // Reads until the text holds `part` (30 s at most: only silence fails).
    bool ReadUntil(const std::string& part)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (received_.find(part) == std::string::npos) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            pollfd p{fd_, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&p, 1, int(left.count())) <= 0)
                return false;
            char chunk[4096];
            const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
            if (n <= 0)
                return false;
            received_.append(chunk, std::size_t(n));
        }
        return true;
    }
    const std::string& Received() const { return received_; }

private:
    int fd_ = -1;
    std::string received_;
};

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
    ASSERT_TRUE(bob.Open(server.port()));
    ASSERT_TRUE(bob.Send("<?xml version='1.0'?><stream:stream to='localhost' xmlns='jabber:client' "
                         "xmlns:stream='http://etherx.jabber.org/streams' version='1.0'>"));
    ASSERT_TRUE(bob.ReadUntil("</stream:features>")) << bob.Received();
    ASSERT_TRUE(bob.Send("<iq type='set' id='auth1'><query xmlns='jabber:iq:auth'><username>bob</username>"
                         "<password>" + server.password("bob") + "</password><resource>raw</resource></query></iq>"));
    ASSERT_TRUE(bob.ReadUntil("id='auth1'")) << bob.Received();
    ASSERT_NE(bob.Received().find("type='result'"), std::string::npos) << bob.Received();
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
