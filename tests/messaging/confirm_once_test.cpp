// A message read in a window is confirmed exactly once, and never before the
// window shows it, even when its contact goes away (roster push) or the
// stream ends while the window is open. The roster logic shares the router,
// so removals and stream ends run the real code paths.

#include "MessageWindowFixture.h"
#include "support/SentStanzas.h"

#include "roster/OwnPresence.h"
#include "roster/Roster.h"
#include "roster/RosterUi.h"
#include "support/QuietRosterUi.h"

#include <QApplication>
#include <QPointer>
#include <QPushButton>
#include <QTextEdit>

namespace ombrix::test {
namespace {

class ConfirmOnceTest : public MessageWindowFixture {
protected:
    void SetUp() override
    {
        MessageWindowFixture::SetUp();
        roster.Attach(router);
        bob = Contact("bob@localhost");
    }
    void Arrive(const char* id)
    {
        Inject(std::string("<message from='bob@localhost/home' id='") + id + "'><body>text " + id +
               "</body></message>");
    }
    QPointer<TMessageForm> ReadFirst() { return MessageWindowFixture::ReadFirst(*bob); }
    int Confirms(const char* id) const { return CountOf(sent, std::string("<confirm id=\"") + id + "\""); }

    QuietRosterUi rosterUi;
    StanzaSend rosterSend = [this](const std::string& s) {
        if (!connected)
            return false;
        sent.push_back(s);
        return true;
    };
    TOwnPresence presence{session, model, rosterSend, rosterUi};
    TRoster roster{model, target, rosterSend, rosterUi, presence, inbox};
    TNCUserRec* bob = nullptr;
};

TEST_F(ConfirmOnceTest, ContactRemovedByRosterPushWhileTheWindowIsOpen)
{
    Arrive("m1");
    Arrive("m2");
    EXPECT_EQ(CountOf(sent, "ombrix:iq:confirm"), 0); // queued is not seen
    QPointer<TMessageForm> form = ReadFirst();
    ASSERT_TRUE(form);
    EXPECT_EQ(form->BodyEdit->toPlainText(), "text m1\n\n");
    EXPECT_EQ(CountOf(sent, "ombrix:iq:confirm"), 0); // shown, but the window still holds it

    Inject("<iq type='set' id='push1'><query xmlns='jabber:iq:roster'>"
           "<item jid='bob@localhost' subscription='remove'/></query></iq>");
    ASSERT_EQ(model.FindUser("bob@localhost"), nullptr);
    bob = nullptr;
    EXPECT_EQ(Confirms("m2"), 1); // the unread one goes with its contact
    EXPECT_EQ(Confirms("m1"), 0);
    EXPECT_EQ(model.UnreadCount(), 0);

    // NEXT >> has nothing to reach; the window keeps its message and debt.
    form->UpdateWaitingCount();
    EXPECT_FALSE(form->NextButton->isEnabled());
    form->NextButton->click();
    EXPECT_EQ(form->BodyEdit->toPlainText(), "text m1\n\n");
    EXPECT_EQ(Confirms("m1"), 0);

    form->close();
    form->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(form.isNull());
    EXPECT_EQ(Confirms("m1"), 1);
    EXPECT_EQ(Confirms("m2"), 1);
    EXPECT_EQ(CountOf(sent, "ombrix:iq:confirm"), 2);
}

TEST_F(ConfirmOnceTest, StreamEndsWhileTheWindowIsOpen)
{
    struct Case {
        const char* name;
        bool reconnectPending;
        bool connectedAtClose;
        int expected; // confirmations of the shown message
    } cases[] = {
        {"reconnected before close", true, true, 1},
        {"contacts cleared, reconnected before close", false, true, 1},
        // Nothing can be sent without a stream; the service delivers it again.
        {"still offline at close", true, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sent.clear();
        connected = true;
        bob = Contact("bob@localhost");
        Arrive("r1");
        Arrive("r2");
        QPointer<TMessageForm> form = ReadFirst();
        ASSERT_TRUE(form);

        connected = false;
        roster.SessionEnded(c.reconnectPending);
        EXPECT_EQ(model.UnreadCount(), 0);
        EXPECT_EQ(model.FindUser("bob@localhost") != nullptr, c.reconnectPending);
        EXPECT_TRUE(form->isVisible());
        EXPECT_EQ(form->BodyEdit->toPlainText(), "text r1\n\n");

        connected = c.connectedAtClose;
        form->close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(form.isNull());
        connected = true;
        QCoreApplication::processEvents();
        EXPECT_EQ(Confirms("r1"), c.expected);
        EXPECT_EQ(Confirms("r2"), 0); // dropped unread at the stream end, not confirmed
    }
}

TEST_F(ConfirmOnceTest, OpenedOnArrivalIsConfirmedOnlyWhenClosed)
{
    Settings.visibleononline = true;
    session.current = PresOnline;
    Arrive("a1");
    QPointer<TMessageForm> form = last;
    ASSERT_TRUE(form);
    EXPECT_TRUE(form->isVisible());
    EXPECT_TRUE(bob->Messages.empty());
    EXPECT_EQ(CountOf(sent, "ombrix:iq:confirm"), 0);

    // A second arrival opens its own window; neither is confirmed yet.
    Arrive("a2");
    QPointer<TMessageForm> second = last;
    ASSERT_TRUE(second);
    EXPECT_NE(form.data(), second.data());
    EXPECT_EQ(CountOf(sent, "ombrix:iq:confirm"), 0);

    second->close();
    EXPECT_EQ(Confirms("a2"), 1);
    EXPECT_EQ(Confirms("a1"), 0);
    form->close();
    EXPECT_EQ(Confirms("a1"), 1);
    EXPECT_EQ(CountOf(sent, "ombrix:iq:confirm"), 2);
}

} // namespace
} // namespace ombrix::test
