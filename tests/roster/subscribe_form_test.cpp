// The subscription window's answers and the roster edits: the stanzas sent.

#include "roster/RosterEdits.h"
#include "roster/forms/SubscribeForm.h"

#include "RosterFixture.h"
#include "support/SentStanzas.h"

#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>


namespace ombrix::test {
namespace {

// Each test starts from a two-contact roster, with tom at subscription 'to' and una at 'none'
// under an escaped name, and with the sent-stanza log emptied.
class SubscribeFormTest : public RosterFixture {
protected:
    void SetUp() override
    {
        RosterFixture::SetUp();
        // subyes is cleared before the roster result is injected, so every test runs with the same
        // value of it.
        Settings.subyes = false;
        // The tests below rely on these two subscription states: tom's 'to' disables both check
        // boxes, and una's 'none' leaves "request" offered.
        Inject("<iq type='result' id='r1'><query xmlns='jabber:iq:roster'>"
               "<item jid='tom@localhost' name='Tom' subscription='to'/>"
               "<item jid='una@localhost' name='Una &amp; Co' subscription='none'/>"
               "</query></iq>");
        // Drops whatever the roster result made the client send, so each test's TakeSent sees only
        // its own stanzas.
        TakeSent();
    }

    // A request queued on its sender's contact, as the presence handler leaves it.
    const TXMLParser& Request(const std::string& jid, const std::string& status)
    {
        // The sender carries the "/home" resource, yet the lookup below uses the bare jid, so the
        // request is expected queued on the bare contact.
        Inject("<presence from='" + jid + "/home' type='subscribe'><status>" + status + "</status></presence>");
        TNCUserRec* c = model.FindUser(jid);
        EXPECT_NE(c, nullptr);
        EXPECT_FALSE(c->Messages.empty());
        // Returns the queued unit itself; the tests pass it straight to Open, which takes it off
        // the queue.
        return *c->Messages.back();
    }

    // Opens the form with the fixture's edits, so whatever it answers lands in the log that
    // TakeSent reads.
    TSubscribeForm* Open(const TXMLParser& stanza) { return TSubscribeForm::OpenSubscriptionRequest(stanza, edits); }
};

TEST_F(SubscribeFormTest, AuthorizingAStrangerAddsAndAsksBack)
{
    // The status arrives escaped; the check on the text edit below shows it decoded for display.
    const TXMLParser& req = Request("new@localhost", "hi &lt;there&gt;");
    EXPECT_EQ(model.UnreadCount(), 1);
    QPointer<TSubscribeForm> form = Open(req);
    ASSERT_TRUE(form);
    // The question quotes the bare jid without the "/home" resource.
    EXPECT_EQ(form->QuestionLabel->text(), QStringLiteral("User \"new@localhost\" want's to subscribe your presence. Do you agree?"));
    EXPECT_EQ(form->TextEdit->toPlainText(), QStringLiteral("hi <there>"));
    // For a sender not on the roster, both "add" and "request" start checked and enabled.
    EXPECT_TRUE(form->AddBox->isChecked() && form->AddBox->isEnabled());
    EXPECT_TRUE(form->RequestBox->isChecked() && form->RequestBox->isEnabled());
    // Saves a picture of the form into OMBRIX_BINARY_DIR, or the temp directory when that is
    // unset; nothing checks the file.
    form->grab().save(QDir(qEnvironmentVariable("OMBRIX_BINARY_DIR", QDir::tempPath())).filePath(QStringLiteral("subscribe_form.png")));
    // Consumed at once.
    EXPECT_TRUE(model.FindUser("new@localhost")->Messages.empty());
    EXPECT_EQ(model.UnreadCount(), 0);
    // The last announced count must drop to zero too, not only the model's own count.
    EXPECT_EQ(unread.counts.back(), 0); // announced: the tray and the list follow

    // Unchecking "add" unchecks "request"; checking "request" checks "add" again.
    form->AddBox->click();
    EXPECT_FALSE(form->RequestBox->isChecked());
    form->RequestBox->click();
    EXPECT_TRUE(form->AddBox->isChecked());

    form->OkButton->click();
    // The form deletes itself later, so posted DeferredDelete events must be run before the
    // QPointer turns null.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(form);
    const std::vector<std::string> out = TakeSent();
    // With both boxes checked at OK, three stanzas go out in this order: the subscribed answer,
    // the roster add, then the client's own subscribe request.
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[0], "<presence to=\"new@localhost\" type=\"subscribed\"/>");
    // Ids replaces the generated id with "ID"; the roster item is named by the part of the jid
    // before '@', here "new".
    EXPECT_EQ(Ids(out[1]), "<iq type=\"set\" id=\"ID\"><query xmlns=\"jabber:iq:roster\"><item jid=\"new@localhost\" "
                            "name=\"new\" subscribtion=\"\"/></query></iq>");
    EXPECT_EQ(out[2], "<presence to=\"new@localhost\" type=\"subscribe\"/>");
}

TEST_F(SubscribeFormTest, AuthorizingAKnownContactSendsOnlySubscribedAndRejectSendsUnsubscribed)
{
    QPointer<TSubscribeForm> form = Open(Request("tom@localhost", ""));
    ASSERT_TRUE(form);
    // tom is already on the roster with 'to', so both boxes are cleared and disabled and OK sends
    // only the subscribed answer.
    EXPECT_FALSE(form->AddBox->isChecked() || form->AddBox->isEnabled());
    EXPECT_FALSE(form->RequestBox->isChecked() || form->RequestBox->isEnabled());
    form->OkButton->click();
    EXPECT_EQ(TakeSent(), (std::vector<std::string>{"<presence to=\"tom@localhost\" type=\"subscribed\"/>"}));

    form = Open(Request("una@localhost", ""));
    ASSERT_TRUE(form);
    // una is on the roster, so "add" is disabled, but at 'none' the "request" box is still offered
    // checked.
    EXPECT_FALSE(form->AddBox->isEnabled());
    EXPECT_TRUE(form->RequestBox->isChecked());
    // Escape triggers the cancel button, which refuses with "unsubscribed".
    QTest::keyClick(form, Qt::Key_Escape); // the cancel button
    EXPECT_EQ(TakeSent(), (std::vector<std::string>{"<presence to=\"una@localhost\" type=\"unsubscribed\"/>"}));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(form);

    // The close box answers nothing; the request is gone all the same.
    form = Open(Request("tom@localhost", ""));
    ASSERT_TRUE(form);
    // Closing sends no answer, but the request was already taken off the queue when the form
    // opened.
    form->close();
    EXPECT_TRUE(TakeSent().empty());
    EXPECT_TRUE(model.FindUser("tom@localhost")->Messages.empty());
}

TEST_F(SubscribeFormTest, OwnRequestSendsTheTypedTextOrNothing)
{
    const TNCUserRec* una = model.FindUser("una@localhost");
    // A null contact opens no form.
    EXPECT_EQ(TSubscribeForm::OpenOwnRequest(nullptr, edits), nullptr);
    // One round presses Send and one presses Cancel, each on a freshly opened form.
    for (bool send : {true, false}) {
        QPointer<TSubscribeForm> form =
            TSubscribeForm::OpenOwnRequest(una, edits);
        ASSERT_TRUE(form);
        EXPECT_EQ(form->FormMode(), TSubscribeForm::OwnRequest);
        EXPECT_EQ(form->QuestionLabel->text(), QStringLiteral("Introduce yourself to \"una@localhost\" "));
        EXPECT_EQ(form->OkButton->text(), QStringLiteral("Send"));
        EXPECT_TRUE(form->AddBox->isHidden());
        // The '&' and '<' here must come out escaped inside the status element.
        form->TextEdit->setPlainText(QStringLiteral("It's me & <you>"));
        (send ? form->OkButton : form->CancelButton)->click();
        // In this mode Cancel sends nothing, unlike the request form, where it answers
        // "unsubscribed".
        if (send)
            EXPECT_EQ(TakeSent(), (std::vector<std::string>{"<presence to=\"una@localhost\" type=\"subscribe\"><status>"
                                                            "It's me &amp; &lt;you&gt;</status></presence>"}));
        else
            EXPECT_TRUE(TakeSent().empty());
    }
}

TEST_F(SubscribeFormTest, UnsubscribeAndRemoveFromRoster)
{
    // Both calls ignore a null contact and send nothing.
    edits.Unsubscribe(nullptr);
    edits.RemoveFromRoster(nullptr);
    EXPECT_TRUE(TakeSent().empty());
    edits.Unsubscribe(model.FindUser("tom@localhost"));
    edits.RemoveFromRoster(model.FindUser("una@localhost"));
    // Unsubscribe sends a bare presence; removal sends a roster set without an id that carries
    // subscription "remove" and the contact's name re-escaped.
    EXPECT_EQ(TakeSent(), (std::vector<std::string>{
                              "<presence to=\"tom@localhost\" type=\"unsubscribe\"/>",
                              "<iq type=\"set\"><query xmlns=\"jabber:iq:roster\"><item jid=\"una@localhost\" "
                              "subscription=\"remove\" name=\"Una &amp; Co\"/></query></iq>"}));
}

} // namespace
} // namespace ombrix::test
