// The message window offscreen: compose and send, read and confirm once,
// reply and forward, NEXT >>, the keys; the find dialog and the sound.

#include "MessageWindowFixture.h"
#include "support/SentStanzas.h"

#include "messaging/forms/FindForm.h"
#include "messaging/forms/SoundPlayer.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTextCursor>
#include <QTextEdit>
#include <QToolBar>


namespace ombrix::test {
namespace {

// Adds Bob and Carol; Carol is the second entry the receiver box offers after a reply or forward.
class MessageFormTest : public MessageWindowFixture {
protected:
    void SetUp() override
    {
        MessageWindowFixture::SetUp();
        bob = Contact("bob@localhost");
        Contact("carol@localhost", "Carol");
    }
    // Opens Bob's first queued message through messaging.ReadMessage; the window is the one the
    // fixture factory made.
    TMessageForm* ReadFirst() { return MessageWindowFixture::ReadFirst(*bob); }

    TNCUserRec* bob = nullptr;
};

TEST_F(MessageFormTest, ComposeTypeFormatAndSend)
{
    QPointer<TMessageForm> form = TMessageForm::Compose(messaging, *bob);
    EXPECT_EQ(form->windowTitle(), "Message to <bob@localhost>");
    EXPECT_EQ(form->ToBox->currentText(), "Bob <bob@localhost>");
    EXPECT_EQ(form->FromEdit->text(), "alice@localhost/home");
    EXPECT_TRUE(form->DateLabel->text().startsWith("Date: "));
    EXPECT_TRUE(form->ComposeButtons->isVisible());
    EXPECT_FALSE(form->ReadButtons->isVisible());

    form->ToBox->setEditText("mallory@evil"); // the receiver cannot be typed over
    EXPECT_EQ(form->ToBox->currentText(), "Bob <bob@localhost>");

    // The subject has characters that need escaping in the stanza; Return here moves on instead of
    // sending.
    QTest::keyClicks(form->SubjectEdit, "Hi & <you>");
    QTest::keyClick(form->SubjectEdit, Qt::Key_Return); // Enter moves to the body
    EXPECT_TRUE(form->BodyEdit->hasFocus() || !QApplication::focusWidget());
    QTest::keyClicks(form->BodyEdit, "a ");
    // Ctrl+B toggles bold around "b<c", and Ctrl+Return below sends.
    QTest::keyClick(form->BodyEdit, Qt::Key_B, Qt::ControlModifier);
    QTest::keyClicks(form->BodyEdit, "b<c");
    QTest::keyClick(form->BodyEdit, Qt::Key_B, Qt::ControlModifier);
    QTest::keyClick(form->BodyEdit, Qt::Key_Return);
    QTest::keyClicks(form->BodyEdit, "x");
    QTest::keyClick(form->BodyEdit, Qt::Key_Return, Qt::ControlModifier);

    // The body markup "a <b>b&lt;c\r</b>x" is escaped again as XML text, so its tags arrive as
    // &lt;b&gt; and the already escaped &lt; arrives as &amp;lt;. The subject is escaped only
    // once.
    EXPECT_EQ(Ids(sent.at(0)), "<message id=\"ID\" to=\"bob@localhost\"><subject>Hi &amp; &lt;you&gt;</subject>"
                               "<body>a &lt;b&gt;b&amp;lt;c\r&lt;/b&gt;x</body>"
                               "<x xmlns=\"jabber:iq:name\"><title>Message</title></x></message>");
    // A successful send closes the window; Gone runs the deferred delete to check that it was
    // destroyed.
    EXPECT_TRUE(Gone(form));
}

TEST_F(MessageFormTest, ToolbarSizeAndColourReachTheMarkupAndFollowTheCaret)
{
    TMessageForm* form = TMessageForm::Compose(messaging, *bob);
    QTest::keyClicks(form->BodyEdit, "a big");
    QTextCursor c = form->BodyEdit->textCursor();
    // Selects "big", positions 2 to 5, so only that word takes size 14 and red; 14 points over the
    // base of 8 is written as size 6.
    c.setPosition(2);
    c.setPosition(5, QTextCursor::KeepAnchor);
    form->BodyEdit->setTextCursor(c);
    form->FontSizeBox->setEditText("14");
    form->OnFontSizeChange();
    form->ColorBox->setCurrentIndex(form->ColorBox->findData(0xFF0000u));
    form->OnColorChange();
    form->FontSizeBox->setEditText("x"); // not a size: nothing changes
    form->OnFontSizeChange();
    EXPECT_EQ(WriteMarkup(form->BodyRuns()), "a <font size=\"6\" color=\"#FF0000\">big</font>");

    // The toolbar shows the format at the caret.
    const auto caretAt = [&](int pos) {
        QTextCursor k = form->BodyEdit->textCursor();
        k.setPosition(pos);
        form->BodyEdit->setTextCursor(k);
    };
    // At position 1, inside "a ", the toolbar shows base size 8 and colour 0; at position 4,
    // inside "big", it shows 14 and red.
    caretAt(1);
    EXPECT_EQ(form->FontSizeBox->currentText(), "8");
    EXPECT_EQ(form->ColorBox->currentData().toUInt(), 0u);
    caretAt(4);
    EXPECT_EQ(form->FontSizeBox->currentText(), "14");
    EXPECT_EQ(form->ColorBox->currentData().toUInt(), 0xFF0000u);
}

// A failed send keeps the window open with its status line shown and the text intact, so the same
// window can send again once connected.
TEST_F(MessageFormTest, SendWhileDisconnectedKeepsTheWindowAndTheText)
{
    QPointer<TMessageForm> form = TMessageForm::Compose(messaging, *bob);
    form->BodyEdit->setPlainText("keep me");
    connected = false;
    form->OnSend();
    ASSERT_FALSE(Gone(form));
    EXPECT_TRUE(form->isVisible());
    EXPECT_TRUE(form->StatusLabel->isVisible());
    EXPECT_EQ(form->BodyEdit->toPlainText(), "keep me");
    EXPECT_TRUE(sent.empty());

    connected = true;
    form->OnSend();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_NE(sent[0].find("<body>keep me</body>"), std::string::npos);
    EXPECT_TRUE(Gone(form));
}

TEST_F(MessageFormTest, ReceiverRemovedMeanwhileIsReportedAndNothingSent)
{
    QPointer<TMessageForm> form = TMessageForm::Compose(messaging, *bob);
    form->BodyEdit->setPlainText("hello");
    // Removing Bob after the window opened means the send finds no user record; the window stays
    // and reports it.
    model.RemoveUser(bob);
    form->OnSend();
    ASSERT_FALSE(Gone(form));
    EXPECT_EQ(form->StatusLabel->text(), "core panic - user record not found");
    EXPECT_TRUE(sent.empty());
}

TEST_F(MessageFormTest, ReadShowsTheMessageAndConfirmsOnceOnClose)
{
    // The body's &lt;b&gt; decodes to the text <b>, which the window reads as markup, so only "Hi"
    // shows. &amp;lt; decodes to &lt; and then to <. The delay stamp sets the shown date and time,
    // converted from UTC to local time.
    Inject("<message from='bob@localhost/home' id='m1'><subject>Plans &amp; more</subject>"
           "<body>&lt;b&gt;Hi&lt;/b&gt; x &amp;lt; y</body>"
           "<x xmlns='jabber:x:delay' stamp='20260704T10:05:00'/></message>");
    QPointer<TMessageForm> form = ReadFirst();
    ASSERT_TRUE(form);
    EXPECT_TRUE(form->isVisible());
    EXPECT_TRUE(form->ReadMode());
    EXPECT_EQ(form->windowTitle(), "Message from <bob@localhost>");
    EXPECT_EQ(form->SubjectEdit->text(), "Plans & more");
    EXPECT_FALSE(form->SubjectEdit->isEnabled());
    EXPECT_TRUE(form->BodyEdit->isReadOnly());
    EXPECT_FALSE(form->FormatBar->isVisible());
    // Read bodies are shown with two line breaks after the text, here and in the other read cases.
    EXPECT_EQ(form->BodyEdit->toPlainText(), "Hi x < y\n\n");
    EXPECT_EQ(form->FromEdit->text(), "Bob <bob@localhost/home>");
    EXPECT_EQ(form->ToBox->currentText(), "alice@localhost/home");
    const QDateTime local = QDateTime(QDate(2026, 7, 4), QTime(10, 5), Qt::UTC).toLocalTime();
    EXPECT_EQ(form->DateLabel->text(), local.toString("'Date: 'dd.MM.yyyy"));
    EXPECT_EQ(form->TimeLabel->text(), local.toString("'Time: 'hh.mm"));
    // No other message is queued, so NEXT >> stays disabled, and nothing is confirmed while the
    // window is open.
    EXPECT_FALSE(form->NextButton->isEnabled());
    EXPECT_TRUE(sent.empty());

    // Escape closes the window, and only then is the single confirmation sent, carrying the
    // message id and the sender's full JID.
    QTest::keyClick(form->BodyEdit, Qt::Key_Escape);
    EXPECT_TRUE(Gone(form));
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(Ids(sent[0]), "<iq type=\"set\" id=\"ID\"><query xmlns=\"ombrix:iq:confirm\">"
                            "<confirm id=\"m1\" from=\"bob@localhost/home\"/></query></iq>");
}

// Control characters have no picture: they are left out of what is shown,
// and the stanza keeps them.
TEST_F(MessageFormTest, ControlCharactersAreNotDrawn)
{
    // &#7; and &#27; in the subject and &#1;&#2; in the body are control characters; the tab
    // between the body words is kept.
    Inject("<message from='bob@localhost/home'><subject>a&#7;b&#27;c</subject>"
           "<body>one&#1;&#2;\ttwo</body></message>");
    QPointer<TMessageForm> form = ReadFirst();
    ASSERT_TRUE(form);
    EXPECT_EQ(form->SubjectEdit->text(), "abc");
    EXPECT_EQ(form->BodyEdit->toPlainText().toStdString().find('\x01'), std::string::npos);
    EXPECT_TRUE(form->BodyEdit->toPlainText().startsWith("one\ttwo")) << form->BodyEdit->toPlainText().toStdString();
    form->close();
}

// A reply adds "Re: " and quotes each line with "> ", while a forward adds "Fwd: " and keeps the
// lines. A subject that already has the prefix anywhere, in any letter case, stays as it is. Both
// bodies start with a blank line, and the original's trailing blank lines are left out.
TEST_F(MessageFormTest, ReplyQuotesAndForwardKeepsLinesBothConfirmOnce)
{
    struct Case {
        const char* subject;
        bool reply;
        const char* newSubject;
        const char* body;
    } cases[] = {
        {"Lunch", true, "Re: Lunch", "\n\n> line one\n> line two"},
        {"aw: rE: Lunch", true, "aw: rE: Lunch", "\n\n> line one\n> line two"},
        {"Lunch", false, "Fwd: Lunch", "\n\nline one\nline two"},
        {"x FWD:y", false, "x FWD:y", "\n\nline one\nline two"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.newSubject);
        sent.clear();
        Inject(std::string("<message from='bob@localhost/home' id='m'><subject>") + c.subject +
               "</subject><body>line one\r\nline two\r\n\r\n</body></message>");
        QPointer<TMessageForm> form = ReadFirst();
        ASSERT_TRUE(form);
        QTest::keyClick(form->BodyEdit, c.reply ? Qt::Key_R : Qt::Key_F, Qt::ControlModifier);
        EXPECT_FALSE(form->ReadMode());
        EXPECT_EQ(form->windowTitle(), "Message to <bob@localhost>");
        EXPECT_EQ(form->SubjectEdit->text().toStdString(), c.newSubject);
        EXPECT_EQ(form->BodyEdit->toPlainText().toStdString(), c.body);
        EXPECT_EQ(form->FromEdit->text(), "alice@localhost/home");
        EXPECT_FALSE(form->ToBox->isEditable());
        EXPECT_EQ(form->ToBox->count(), 2);
        EXPECT_EQ(form->ToBox->currentText(), "Bob <bob@localhost/home>");
        EXPECT_TRUE(form->ComposeButtons->isVisible());
        EXPECT_TRUE(form->FormatBar->isVisible());
        // Switching to reply or forward has already confirmed the read message, once.
        EXPECT_EQ(CountOf(sent, "ombrix:iq:confirm"), 1);

        // Another receiver from the list; the confirmation is not sent again.
        form->ToBox->setCurrentIndex(1);
        // Index 1 is Carol, so the message goes to her instead of Bob.
        form->OnSend();
        EXPECT_EQ(CountOf(sent, "ombrix:iq:confirm"), 1);
        EXPECT_EQ(CountOf(sent, "to=\"carol@localhost\""), 1);
        EXPECT_TRUE(Gone(form));
    }
}

// The title counts the messages still waiting after the shown one, 2 and then 1, and each NEXT >>
// confirms the message it leaves. After the last step the unread count is 0, yet the third message
// is confirmed only on close.
TEST_F(MessageFormTest, NextWalksTheQueueAndConfirmsEach)
{
    for (const char* id : {"1", "2", "3"})
        Inject(std::string("<message from='bob@localhost/home' id='") + id + "'><subject>s" + id +
               "</subject><body>body " + id + "</body></message>");
    QPointer<TMessageForm> form = ReadFirst();
    ASSERT_TRUE(form);
    EXPECT_EQ(form->windowTitle(), "Message from <bob@localhost> (2 new text messages)");
    EXPECT_TRUE(form->NextButton->isEnabled());

    form->NextButton->click();
    EXPECT_EQ(form->SubjectEdit->text(), "s2");
    EXPECT_EQ(form->BodyEdit->toPlainText(), "body 2\n\n");
    EXPECT_EQ(form->windowTitle(), "Message from <bob@localhost> (1 new text messages)");
    EXPECT_EQ(CountOf(sent, "confirm id=\"1\""), 1);

    form->NextButton->click();
    EXPECT_EQ(form->SubjectEdit->text(), "s3");
    EXPECT_FALSE(form->NextButton->isEnabled());
    EXPECT_EQ(model.UnreadCount(), 0);
    form->close();
    EXPECT_EQ(CountOf(sent, "ombrix:iq:confirm"), 3);
    EXPECT_EQ(CountOf(sent, "confirm id=\"3\""), 1);
}

// A subscription request waiting among the messages is neither counted nor
// shown by NEXT >>: the button never leads to an empty window.
TEST_F(MessageFormTest, NextSkipsASubscriptionRequestItDoesNotCount)
{
    Inject("<message from='bob@localhost/home' id='1'><body>body 1</body></message>");
    // Queues a subscription request for Bob directly in the model, between the two messages,
    // without going through the router.
    ParserPtr request(CreateParser());
    request->AddData("<presence from='bob@localhost' type='subscribe'/>");
    request->Parse();
    model.QueueStanza(*bob, std::move(request));
    Inject("<message from='bob@localhost/home' id='2'><body>body 2</body></message>");
    QPointer<TMessageForm> form = ReadFirst();
    ASSERT_TRUE(form);
    // Only the second message is counted, so the title says 1 and NEXT >> jumps over the request
    // to reach it.
    EXPECT_EQ(form->windowTitle(), "Message from <bob@localhost> (1 new text messages)");
    ASSERT_TRUE(form->NextButton->isEnabled());

    form->NextButton->click();
    EXPECT_EQ(form->BodyEdit->toPlainText(), "body 2\n\n");
    EXPECT_FALSE(form->NextButton->isEnabled());
    EXPECT_EQ(model.UnreadCount(), 1) << "the request still waits for its own window";
    EXPECT_TRUE(bob->Messages.front()->FindTag("presence"));
}

TEST_F(MessageFormTest, ControlRInComposeGoesToTheBody)
{
    QPointer<TMessageForm> form = TMessageForm::Compose(messaging, *bob);
    form->BodyEdit->setFocus();
    // In a compose window Ctrl+R is not taken as reply: the window stays in compose mode and the
    // subject gets no prefix.
    QTest::keyClick(form->BodyEdit, Qt::Key_R, Qt::ControlModifier);
    EXPECT_FALSE(form->ReadMode());
    EXPECT_EQ(form->windowTitle(), "Message to <bob@localhost>");
    EXPECT_EQ(form->SubjectEdit->text(), ""); // no "Re: "
    EXPECT_TRUE(sent.empty());
}

TEST_F(MessageFormTest, LongReceivedBodyIsShownWholeTypedBodyIsLimited)
{
    const std::string longBody(3000, 'a');
    Inject("<message from='bob@localhost/home'><body>" + longBody + "</body></message>");
    TMessageForm* form = ReadFirst();
    // The 3000 received characters plus the two trailing line breaks of a read body give 3002; the
    // typed body is cut to MaxBodyLength.
    EXPECT_EQ(form->BodyEdit->toPlainText().size(), 3002);
    TMessageForm* compose = TMessageForm::Compose(messaging, *bob);
    compose->BodyEdit->setPlainText(QString(3000, QLatin1Char('b')));
    EXPECT_EQ(compose->BodyEdit->toPlainText().size(), TMessageForm::MaxBodyLength);
}

TEST(FindForm, Defaults)
{
    // A default find dialog searches from the beginning without matching case, with Find as the
    // default button; clicking Find with text accepts the dialog.
    TFindForm f;
    EXPECT_EQ(f.windowTitle(), "Find...");
    EXPECT_EQ(f.PromptLabel->text(), "Enter text to search:");
    EXPECT_TRUE(f.FromBeginningBox->isChecked());
    EXPECT_FALSE(f.CaseSensitiveBox->isChecked());
    EXPECT_TRUE(f.FindButton->isDefault());
    f.TextEdit->setText("x");
    f.FindButton->click();
    EXPECT_EQ(f.result(), QDialog::Accepted);
}

TEST(SoundPlayer, PlaysTheShippedSoundWithoutHangingAndSkipsMissingFiles)
{
    // The shipped sound is located under the source directory named by the OMBRIX_SOURCE_DIR
    // environment variable.
    const QString path = QString::fromLocal8Bit(qgetenv("OMBRIX_SOURCE_DIR")) + "/src/resources/sounds/income_message.wav";
    QFile wav(path);
    ASSERT_TRUE(wav.open(QIODevice::ReadOnly));
    const QByteArray data = wav.readAll();
    // The file must be a RIFF file longer than a bare 44-byte WAV header, and its last 4000 bytes
    // must all be zero.
    ASSERT_GT(data.size(), 44);
    EXPECT_EQ(data.left(4), "RIFF");
    // The end is padded with silence so that players do not cut the sound short.
    const QByteArray tail = data.right(4000);
    EXPECT_EQ(tail.count('\0'), tail.size());

    TSoundPlayer player;
    // Play returns false for a missing file and true for the shipped one. The second call must
    // return at once, and qWait gives playback time before the player is destroyed.
    EXPECT_FALSE(player.Play("/nonexistent/income_message.wav"));
    EXPECT_TRUE(player.Play(path.toStdString()));
    player.Play(path.toStdString()); // a second call while playing (or failing) must not block
    QTest::qWait(200);
}

} // namespace
} // namespace ombrix::test
