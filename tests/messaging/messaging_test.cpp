// Incoming messages: inject a "message" stanza, expect the queue, the unread
// count, the tray, the windows opened and what is sent.

#include "MessagingFixture.h"
#include "support/ScopedEnv.h"
#include "support/SentStanzas.h"

#include "core/DateTime.h"
#include "xml/DelayStamp.h"

#include <cstdlib>
#include <ctime>

namespace ombrix::test {
namespace {

// Request ids are random: compare them as "ID".
using MessagingTest = MessagingFixture;

// A sender missing from the roster gets a contact made for it in the system group, with no
// subscription and unknown presence. Its name comes from the part before the "@" and its resource
// from the part after the slash. The message is queued and counted as unread, and the tray and
// sound react, but no window opens and nothing is sent before it is read.
TEST_F(MessagingTest, StrangerGetsSystemContactQueueTrayAndSound)
{
    Inject("<message from='stranger@localhost/pc' id='m1'><subject>Hi</subject><body>one</body></message>");
    TNCUserRec* c = model.FindUser("stranger@localhost");
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->Group->Name, "Ombrix System");
    EXPECT_EQ(c->Subscription, "none");
    EXPECT_EQ(c->Presence, PresUnknown);
    EXPECT_EQ(c->Name, "stranger");
    EXPECT_EQ(c->Resource, "pc");
    ASSERT_EQ(c->Messages.size(), 1u);
    EXPECT_EQ(model.UnauthUnread(), 1);
    EXPECT_EQ(model.UnreadCount(), 1);
    EXPECT_EQ(ui.trayIcons, (std::vector<std::string>{"MESSAGE"}));
    EXPECT_EQ(ui.sounds, (std::vector<std::string>{"resource/income_message.wav"}));
    EXPECT_EQ(messaging.LastMessage(), c->Messages.front().get());
    EXPECT_TRUE(ui.windows.empty());
    EXPECT_TRUE(sent.empty()); // confirmed only once read

    // The arrival stamp is UTC and the second message is queued behind the first.
    const TDateTime utc = NowUtc();
    // Sound is switched off before the second message, so the sound count stays at one; the
    // setting is read again for each arrival.
    Settings.playmessagesound = false;
    Inject("<message from='stranger@localhost/phone'><body>two</body></message>");
    ASSERT_EQ(c->Messages.size(), 2u);
    EXPECT_EQ(c->Resource, "phone");
    EXPECT_EQ(model.UnreadCount(), 2);
    EXPECT_EQ(ui.sounds.size(), 1u);
    // With an empty default, DelayStampTime reads the stamp that arrival put on the queued stanza;
    // the minute may differ by one if the clock turned between NowUtc and Inject.
    const TDateTime stamp = DelayStampTime(*c->Messages.back(), TDateTime{});
    EXPECT_EQ(stamp.Day, utc.Day);
    EXPECT_EQ(stamp.Hour, utc.Hour);
    EXPECT_LE(std::abs(stamp.Minute - utc.Minute), 1);
}

// The id and subject carry XML entities, so the confirmation holds the decoded id (a&"1) and
// sending it escapes the id again.
TEST_F(MessagingTest, ReadingTakesTheMessageAndHandsTheWindowItsConfirmation)
{
    Contact("bob@localhost");
    // The body is escaped twice: one level decodes to <b>bold</b>, which the read window shows as
    // bold, and the second level stays as the literal text "<tag>".
    Inject("<message from='bob@localhost/home' id='a&amp;&quot;1'><subject>Re &amp; co</subject>"
           "<body>&lt;b&gt;bold&lt;/b&gt; &amp;lt;tag&amp;gt;</body></message>");
    TNCUserRec* c = model.FindUser("bob@localhost");
    ASSERT_EQ(c->Messages.size(), 1u);
    ASSERT_TRUE(messaging.ReadMessage("bob@localhost", c->Messages.front().get()));

    ASSERT_EQ(ui.windows.size(), 1u);
    const RecordedWindow& w = *ui.windows[0];
    EXPECT_TRUE(w.shown);
    EXPECT_EQ(w.waitingUpdates, 1);
    ASSERT_EQ(w.filled.size(), 1u);
    const TReadContent& r = w.filled[0];
    EXPECT_EQ(r.Subject, "Re & co");
    EXPECT_EQ(r.From, "Bob <bob@localhost/home>");
    TCharFormat bold;
    bold.Bold = true;
    // The trailing "\n\n" is the blank line the read window adds after every body.
    EXPECT_EQ(r.Body, (std::vector<TTextRun>{{"bold", bold}, {" <tag>\n\n", {}}}));
    // Take means the window now holds the stanza, so the queue empties, the unread count drops to
    // zero and the tray goes back to NORMAL.
    EXPECT_TRUE(r.Take);
    EXPECT_EQ(r.Confirm.Id, "a&\"1");
    EXPECT_EQ(r.Confirm.From, "bob@localhost/home");
    EXPECT_TRUE(c->Messages.empty());
    EXPECT_EQ(model.UnreadCount(), 0);
    EXPECT_EQ(ui.trayIcons.back(), "NORMAL");
    EXPECT_EQ(messaging.LastMessage(), nullptr);
    EXPECT_TRUE(sent.empty()); // the window has it sent when it lets go
    ASSERT_TRUE(messaging.SendConfirmation(r.Confirm));
    // Ids replaces the random request id with "ID", so the whole stanza can be compared as text.
    EXPECT_EQ(Ids(TakeSent()), std::vector<std::string>{"<iq type=\"set\" id=\"ID\"><query xmlns=\"ombrix:iq:confirm\">"
                                                         "<confirm id=\"a&amp;&quot;1\" from=\"bob@localhost/home\"/>"
                                                         "</query></iq>"});

    // Without an id nothing is owed; a stanza not in the queue is not shown.
    Inject("<message from='bob@localhost/home'><body>x</body></message>");
    const TXMLParser* second = c->Messages.front().get();
    // Reading fails under the wrong contact, because the stanza is looked up in that contact's
    // queue.
    EXPECT_FALSE(messaging.ReadMessage("carol@localhost", second));
    ASSERT_TRUE(messaging.ReadMessage("bob@localhost", second));
    EXPECT_FALSE(ui.windows[1]->filled[0].Confirm.Owed());
    EXPECT_FALSE(messaging.SendConfirmation(ui.windows[1]->filled[0].Confirm));
    // The stanza was handed off by the first read, so the same pointer no longer matches anything
    // queued and it is not shown twice.
    EXPECT_FALSE(messaging.ReadMessage("bob@localhost", second)); // freed, not shown twice
}

// A window opens on arrival only for online with visibleononline or chat with visibleonchat, and
// away never opens one even with both set. When it opens, the message skips the queue, the unread
// count stays at zero and the sender becomes the current contact.
TEST_F(MessagingTest, OpensAtOnceByPresenceAndSettings)
{
    struct Case {
        PresenceCode show;
        bool onOnline, onChat, opens;
    } cases[] = {
        {PresOnline, true, false, true}, {PresOnline, false, true, false}, {PresChat, false, true, true},
        {PresChat, true, false, false},  {PresAway, true, true, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << "show " << int(k.show) << " online " << k.onOnline << " chat " << k.onChat);
        // Each case starts from an empty roster, no windows and no current contact, so one case's
        // window is never counted in the next.
        model.ClearUserList();
        ui.windows.clear();
        ui.currentContact.clear();
        session.current = k.show;
        Settings.visibleononline = k.onOnline;
        Settings.visibleonchat = k.onChat;
        Contact("bob@localhost");
        Inject("<message from='bob@localhost/home' id='m'><body>hi</body></message>");
        const TNCUserRec* c = model.FindUser("bob@localhost");
        EXPECT_EQ(ui.windows.size(), k.opens ? 1u : 0u);
        EXPECT_EQ(c->Messages.size(), k.opens ? 0u : 1u);
        EXPECT_EQ(model.UnreadCount(), k.opens ? 0 : 1);
        EXPECT_EQ(ui.currentContact, k.opens ? "bob@localhost" : "");
    }
}

// The tray shows "MESSAGE" exactly while something is unread: opening a
// subscription request (which consumes it) brings it back, and the
// keep-alive tick mends an icon another step replaced.
TEST_F(MessagingTest, TrayIconFollowsASubscriptionRequestAndTheKeepAliveMendsIt)
{
    // A subscription request queued straight into the contact's messages counts as unread, just as
    // a message does, and the tray shows MESSAGE.
    TNCUserRec* bob = Contact("bob@localhost");
    ParserPtr request(CreateParser());
    request->AddData("<presence from='bob@localhost' type='subscribe'/>");
    request->Parse();
    const TXMLParser* raw = request.get();
    model.QueueStanza(*bob, std::move(request));
    ASSERT_EQ(ui.TrayIconName(), "MESSAGE");

    // The handler takes the stanza out of the queue, as the real request dialog consumes it;
    // without this step the count would stay at one and the tray at MESSAGE.
    ui.onSubscription = [&](const std::string& jid, const TXMLParser& s) {
        if (TNCUserRec* c = model.FindUser(jid))
            model.TakeStanza(*c, &s);
    };
    ASSERT_TRUE(messaging.ReadMessage("bob@localhost", raw));
    EXPECT_EQ(ui.subscriptions, std::vector<std::string>{"bob@localhost"});
    EXPECT_EQ(ui.currentContact, "bob@localhost");
    EXPECT_EQ(ui.TrayIconName(), "NORMAL");

    struct Case {
        const char* shown;
        int unread;
        const char* after;
    };
    // Each case holds the icon another step left, the unread count, and the icon expected after
    // RefreshTrayIcon. A wrong MESSAGE or NORMAL is mended, WARN with one unread is left alone,
    // and a correct NORMAL stays.
    const Case cases[] = {
        {"MESSAGE", 0, "NORMAL"}, {"NORMAL", 1, "MESSAGE"}, {"WARN", 1, "WARN"}, {"NORMAL", 0, "NORMAL"}};
    for (const Case& c : cases) {
        // Clearing the messages first makes each case's unread count exactly the number injected
        // in that case.
        model.ClearUsersMessages();
        for (int i = 0; i < c.unread; ++i)
            Inject("<message from='bob@localhost/home' id='m'><body>hi</body></message>");
        ui.trayIcons.push_back(c.shown); // another step set it
        messaging.RefreshTrayIcon();
        EXPECT_EQ(ui.TrayIconName(), c.after) << c.shown << " with " << c.unread << " unread";
    }
}

// The stamp 22:30:15 UTC plus the zone's nine hours rolls over to 07:30 on the next day, which
// shows the conversion includes the date.
TEST_F(MessagingTest, DelayStampIsShownInLocalTime)
{
    const ScopedEnv tz("TZ", "Asia/Tokyo");
    // The message opens at once, so the window's filled content carries the converted stamp.
    Settings.visibleononline = true;
    Inject("<message from='bob@localhost/home'><body>late</body>"
           "<x xmlns='jabber:x:delay' stamp='20261213T22:30:15'/></message>");
    ASSERT_EQ(ui.windows.size(), 1u);
    const QDateTime shown = ui.windows[0]->filled[0].Stamp;
    EXPECT_EQ(shown.toString("dd.MM.yyyy hh:mm").toStdString(), "14.12.2026 07:30");
}

// A module namespace names its plugin after the "x". "xTEST" gets a notsupported answer for module
// TEST, addressed to the sender's full jid and sent from the account's own full jid. The bare "x"
// names no module and gets no answer, and both messages still queue as unread.
TEST_F(MessagingTest, ModuleMessagesForAbsentPluginsAreAnsweredAndQueued)
{
    Contact("bob@localhost");
    Inject("<message from='bob@localhost/home' id='m1'><x xmlns='ombrix:module:xTEST'/><body>b</body></message>");
    Inject("<message from='bob@localhost/home' id='m2'><x xmlns='ombrix:module:x'/><body>b</body></message>");
    EXPECT_EQ(Ids(TakeSent()), (std::vector<std::string>{
                                   "<iq type=\"set\" id=\"ID\" to=\"bob@localhost/home\" from=\"alice@localhost/home\">"
                                   "<query xmlns=\"ombrix:iq:module\"><module id=\"TEST\"><notsupported/></module>"
                                   "</query></iq>"}));
    EXPECT_EQ(model.FindUser("bob@localhost")->Messages.size(), 2u);
    EXPECT_EQ(model.UnreadCount(), 2);
}

// With no from attribute there is no contact to queue on, so nothing is added, counted or played.
TEST_F(MessagingTest, MessageWithoutSenderIsDropped)
{
    Inject("<message><body>from nowhere</body></message>");
    EXPECT_EQ(model.UserList.Count(), 0);
    EXPECT_EQ(model.UnreadCount(), 0);
    EXPECT_TRUE(ui.sounds.empty());
}

// With frontonnew set, each arrival raises the main window. While the app is in the background,
// each arrival also posts a notice, which shows the subject when there is one and the body
// otherwise.
TEST_F(MessagingTest, NotificationFrontAndTrayDoubleClick)
{
    Contact("bob@localhost");
    Settings.frontonnew = true;
    ui.background = true;
    Inject("<message from='bob@localhost/home'><subject>Lunch?</subject><body>at noon</body></message>");
    Inject("<message from='bob@localhost/home'><body>plain body only</body></message>");
    EXPECT_EQ(ui.raised, 2);
    EXPECT_EQ(ui.notes, (std::vector<std::string>{"Message from <bob@localhost> | Lunch?",
                                                  "Message from <bob@localhost> | plain body only"}));
    // A click finds the announced message again in its sender's queue.
    TNCUserRec* bob = model.FindUser("bob@localhost");
    ASSERT_EQ(ui.noticed.size(), 2u);
    EXPECT_EQ(ui.noticed[1].Jid, "bob@localhost");
    // The notice records the queued stanza's pointer, so a click can look the same message up in
    // bob's queue.
    EXPECT_EQ(ui.noticed[1].Stanza, bob->Messages.back().get());

    // The last message opens from the tray, once.
    ASSERT_TRUE(messaging.OpenLastMessage());
    ASSERT_EQ(ui.windows.size(), 1u);
    EXPECT_EQ(PlainText(ui.windows[0]->filled[0].Body), "plain body only\n\n");
    // The last message was taken by the window, so a second tray open finds nothing.
    EXPECT_FALSE(messaging.OpenLastMessage());

    // A last message freed meanwhile (contact removed) is not touched.
    Inject("<message from='bob@localhost/home'><body>gone</body></message>");
    // Removing the contact frees its queue, so the pointer kept as the last message must not be
    // dereferenced and the open fails.
    model.AddOrUpdateUser("", "bob@localhost", "remove", "", PresOffline);
    EXPECT_FALSE(messaging.OpenLastMessage());
    EXPECT_EQ(ui.windows.size(), 1u);
}

// 130 "é" are 260 bytes; the notice keeps 240 bytes (120 whole characters) and adds "...". A
// subject of exactly 240 bytes fits as it is, and trailing spaces and the newline are trimmed.
TEST_F(MessagingTest, ANotificationsTextIsCutToWholeCharacters)
{
    Contact("bob@localhost");
    ui.background = true;
    std::string accents;
    for (int i = 0; i < 130; ++i)
        accents += "\xC3\xA9"; // é
    Inject("<message from='bob@localhost/home'><body>" + accents + "</body></message>");
    Inject("<message from='bob@localhost/home'><subject>Lunch?  \n</subject></message>");
    Inject("<message from='bob@localhost/home'><subject>" + accents.substr(0, 240) + "</subject></message>");
    ASSERT_EQ(ui.notes.size(), 3u);
    EXPECT_EQ(ui.notes[0], "Message from <bob@localhost> | " + accents.substr(0, 240) + "...");
    EXPECT_EQ(ui.notes[1], "Message from <bob@localhost> | Lunch?");
    EXPECT_EQ(ui.notes[2], "Message from <bob@localhost> | " + accents.substr(0, 240)); // just fits

    // In front, nothing is announced.
    ui.background = false;
    // When the app is in front, no notice is posted.
    Inject("<message from='bob@localhost/home'><body>seen</body></message>");
    EXPECT_EQ(ui.notes.size(), 3u);
}

TEST_F(MessagingTest, TrayIconFollowsTheCount)
{
    // The first update sets the icon even though it is already NORMAL, and a second update with no
    // change adds nothing.
    messaging.UpdateTrayIcon(); // the first update always acts
    EXPECT_EQ(ui.trayIcons, (std::vector<std::string>{"NORMAL"}));
    messaging.UpdateTrayIcon();
    EXPECT_EQ(ui.trayIcons.size(), 1u);
    // The model announces each change of the unread count; offline, the sleeping icon wins.
    session.current = PresOffline;
    Contact("bob@localhost");
    Inject("<message from='bob@localhost/home'><body>1</body></message>");
    // Offline, each change of the count sets MESSAGE or NORMAL and then SLEEP, so every change
    // adds two entries.
    EXPECT_EQ(ui.trayIcons, (std::vector<std::string>{"NORMAL", "MESSAGE", "SLEEP"}));
    model.ClearUsersMessages();
    EXPECT_EQ(ui.trayIcons, (std::vector<std::string>{"NORMAL", "MESSAGE", "SLEEP", "NORMAL", "SLEEP"}));
}

// ShowNext fills the same window with the next queued message and returns false once the queue is
// empty. After three messages the window was filled three times and nothing is left unread.
TEST_F(MessagingTest, NextWalksThePlainMessagesOfTheQueue)
{
    Contact("bob@localhost");
    for (const char* body : {"first", "second", "third"})
        Inject(std::string("<message from='bob@localhost/home'><body>") + body + "</body></message>");
    TNCUserRec* c = model.FindUser("bob@localhost");
    ASSERT_TRUE(messaging.ReadMessage("bob@localhost", c->Messages.front().get()));
    RecordedWindow& w = *ui.windows[0];
    EXPECT_TRUE(messaging.ShowNext(c->Uid, w));
    EXPECT_TRUE(messaging.ShowNext(c->Uid, w));
    EXPECT_FALSE(messaging.ShowNext(c->Uid, w));
    ASSERT_EQ(w.filled.size(), 3u);
    EXPECT_EQ(PlainText(w.filled[2].Body), "third\n\n");
    EXPECT_EQ(ui.windows.size(), 1u); // reused, not new
    EXPECT_EQ(w.waitingUpdates, 3);
    EXPECT_EQ(model.UnreadCount(), 0);
}

} // namespace
} // namespace ombrix::test
