// A message or a subscription request that arrives while the contact list is
// hidden is announced through the desktop's notification service (a fake one
// on a private bus); clicking the notification opens it, as the tray icon
// opens a message.

#include "app/MainForm.h"
#include "app/Subsystems.h"
#include "core/Settings.h"
#include "messaging/Messaging.h"
#include "messaging/forms/MessageForm.h"
#include "roster/RosterModel.h"
#include "roster/forms/SubscribeForm.h"
#include "session/Session.h"
#include "xml/XmlParserRegistry.h"

#include "support/FakeNotificationService.h"
#include "support/ScopedEnv.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <optional>

namespace ombrix {
namespace {

// Returns the first visible top-level widget of that window type, or nullptr if none is shown.
template <typename Window>
Window* VisibleWindow()
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* f = qobject_cast<Window*>(w); f && f->isVisible())
            return f;
    return nullptr;
}

class NotificationTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(home.isValid());
        homeEnv.emplace("OMBRIX_HOME", home.path().toStdString());
        InitDefaults();
        ASSERT_TRUE(service.Start());
        // The form comes after the service has started and before the settings are changed, so the
        // settings below apply to this form.
        form.emplace(); // never shown: as if hidden to the tray
        Settings.visibleononline = false;
        Settings.frontonnew = false;
        Settings.playmessagesound = false;
        Settings.subyes = false;
        // Bob is a known contact before any test routes messages from him.
        Route("<iq type='result' id='r1'><query xmlns='jabber:iq:roster'>"
              "<item jid='bob@localhost' name='Bob' subscription='both'/></query></iq>");
    }
    void TearDown() override
    {
        // Deleting a window may take other top-level widgets with it.
        QList<QPointer<QWidget>> windows;
        // QPointers are collected first, so windows deleted along with an earlier one become null;
        // deleting a null pointer does nothing.
        for (QWidget* w : QApplication::topLevelWidgets())
            if (qobject_cast<TMessageForm*>(w) || qobject_cast<TSubscribeForm*>(w))
                windows << w;
        for (const QPointer<QWidget>& w : windows)
            delete w.data();
        // The form goes last, after the windows it opened.
        form.reset();
    }

    void Route(const std::string& xml)
    {
        // The parser's data is handed to the session's router by move; processEvents lets queued
        // work from that stanza run before the test checks.
        ParserPtr p(CreateParser());
        p->AddData(xml);
        form->Session()->Router().Route(std::move(p));
        QCoreApplication::processEvents();
    }

    // The one notification the service got.
    FakeNotificationService::Call OnlyCall()
    {
        // Waits up to 15 seconds for a call. If none came, it returns an empty Call instead of
        // indexing an empty list.
        EXPECT_TRUE(QTest::qWaitFor([&] { return !service.Calls().empty(); }, 15000));
        EXPECT_EQ(service.Calls().size(), 1u);
        return service.Calls().empty() ? FakeNotificationService::Call{} : service.Calls()[0];
    }

    QTemporaryDir home;
    std::optional<test::ScopedEnv> homeEnv;
    FakeNotificationService service;
    // Optional so the form is built in SetUp after the environment and defaults are set, and
    // destroyed in TearDown before the service and folder.
    std::optional<TMainForm> form;
};

TEST_F(NotificationTest, AMessageWhileHiddenIsAnnouncedAndItsClickOpensIt)
{
    Route("<message from='bob@localhost/home' id='m1'><subject>Lunch at noon?</subject>"
          "<body>Shall we meet at the usual place?</body></message>");

    const auto call = OnlyCall();
    EXPECT_EQ(call.appName.toStdString(), "Ombrix");
    EXPECT_EQ(call.summary.toStdString(), "Message from <bob@localhost>");
    EXPECT_EQ(call.body.toStdString(), "Lunch at noon?");
    ASSERT_FALSE(call.actions.isEmpty());
    EXPECT_EQ(call.actions[0].toStdString(), "default");
    EXPECT_EQ(call.hints.value("desktop-entry").toString().toStdString(), "net.ombrix.Ombrix");
    EXPECT_EQ(VisibleWindow<TMessageForm>(), nullptr);
    // The message is stored as unread rather than shown, since the list is hidden.
    EXPECT_EQ(form->Model()->UnreadCount(), 1);

    // Invoking the "default" action is what a click on the notification sends.
    service.Invoke(call.id, "default");
    ASSERT_TRUE(QTest::qWaitFor([&] { return VisibleWindow<TMessageForm>() != nullptr; }, 15000));
    EXPECT_EQ(VisibleWindow<TMessageForm>()->SubjectEdit->text().toStdString(), "Lunch at noon?");
    EXPECT_TRUE(form->isVisible()); // the contact list comes back, as from the tray
    // Opening the message through the click marks it read.
    EXPECT_EQ(form->Model()->UnreadCount(), 0);
}

TEST_F(NotificationTest, ASubscriptionRequestWhileHiddenIsAnnouncedAndItsClickOpensIt)
{
    Route("<presence from='carol@localhost/pc' type='subscribe'><status>Carol from work</status></presence>");

    const auto call = OnlyCall();
    EXPECT_EQ(call.summary.toStdString(), "User authorization request");
    EXPECT_EQ(call.body.toStdString(),
              "User \"carol@localhost\" want's to subscribe your presence. Do you agree?\nCarol from work");
    ASSERT_FALSE(call.actions.isEmpty());
    EXPECT_EQ(call.actions[0].toStdString(), "default");
    EXPECT_EQ(VisibleWindow<TSubscribeForm>(), nullptr);
    EXPECT_EQ(form->Model()->UnreadCount(), 1);

    service.Invoke(call.id, "default");
    ASSERT_TRUE(QTest::qWaitFor([&] { return VisibleWindow<TSubscribeForm>() != nullptr; }, 15000));
    TSubscribeForm* request = VisibleWindow<TSubscribeForm>();
    EXPECT_TRUE(request->QuestionLabel->text().contains("carol@localhost"));
    EXPECT_EQ(request->TextEdit->toPlainText().toStdString(), "Carol from work");
    EXPECT_TRUE(form->isVisible());
    EXPECT_EQ(form->Model()->UnreadCount(), 0);
    TNCUserRec* carol = form->Model()->FindUser("carol@localhost");
    ASSERT_NE(carol, nullptr);
    // Opening the request from the click also takes it off Carol's pending messages.
    EXPECT_TRUE(carol->Messages.empty());

    // A request opened meanwhile from the list: the click brings the list back and opens nothing.
    delete request;
    // The list is hidden again, so the next request is announced too.
    form->hide();
    Route("<presence from='dave@localhost/w' type='subscribe'/>");
    ASSERT_TRUE(QTest::qWaitFor([&] { return service.Calls().size() == 2; }, 15000));
    TNCUserRec* dave = form->Model()->FindUser("dave@localhost");
    ASSERT_TRUE(dave && dave->Messages.size() == 1);
    // ReadMessage opens Dave's request from the list, and it is closed before the stale
    // notification is clicked.
    ASSERT_TRUE(form->Logic()->Messaging().ReadMessage("dave@localhost", dave->Messages.front().get()));
    ASSERT_NE(VisibleWindow<TSubscribeForm>(), nullptr);
    delete VisibleWindow<TSubscribeForm>();
    service.Invoke(service.Calls()[1].id, "default");
    ASSERT_TRUE(QTest::qWaitFor([&] { return form->isVisible(); }, 15000));
    EXPECT_EQ(VisibleWindow<TSubscribeForm>(), nullptr);
}

} // namespace
} // namespace ombrix
