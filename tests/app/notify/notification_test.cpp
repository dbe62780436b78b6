// A message that arrives while the contact list is hidden is announced
// through the desktop's notification service (a fake one on a private bus);
// clicking the notification opens it in a read window, as the tray icon does.

#include "app/MainForm.h"
#include "core/Settings.h"
#include "messaging/forms/MessageForm.h"
#include "roster/RosterModel.h"
#include "session/Session.h"
#include "xml/XmlParserRegistry.h"

#include "support/FakeNotificationService.h"
#include "support/ScopedEnv.h"

#include <QApplication>
#include <QLineEdit>
#include <QPointer>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

namespace ombrix {
namespace {

void Route(TMainForm& form, const std::string& xml)
{
    ParserPtr p(CreateParser());
    p->AddData(xml);
    form.Session()->Router().Route(std::move(p));
    QCoreApplication::processEvents();
}

TMessageForm* VisibleReadWindow()
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* f = qobject_cast<TMessageForm*>(w); f && f->isVisible())
            return f;
    return nullptr;
}

TEST(Notifications, AMessageWhileHiddenIsAnnouncedAndItsClickOpensIt)
{
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    test::ScopedEnv homeEnv("OMBRIX_HOME", home.path().toStdString());
    InitDefaults();
    FakeNotificationService service;
    ASSERT_TRUE(service.Start());

    TMainForm form; // never shown: as if hidden to the tray
    Settings.visibleononline = false;
    Settings.frontonnew = false;
    Settings.playmessagesound = false;
    Route(form, "<iq type='result' id='r1'><query xmlns='jabber:iq:roster'>"
                "<item jid='bob@localhost' name='Bob' subscription='both'/></query></iq>");
    Route(form, "<message from='bob@localhost/home' id='m1'><subject>Lunch at noon?</subject>"
                "<body>Shall we meet at the usual place?</body></message>");

    ASSERT_TRUE(QTest::qWaitFor([&] { return !service.Calls().empty(); }, 15000));
    ASSERT_EQ(service.Calls().size(), 1u);
    const auto call = service.Calls()[0];
    EXPECT_EQ(call.appName.toStdString(), "Ombrix");
    EXPECT_EQ(call.summary.toStdString(), "Message from <bob@localhost>");
    EXPECT_EQ(call.body.toStdString(), "Lunch at noon?");
    ASSERT_FALSE(call.actions.isEmpty());
    EXPECT_EQ(call.actions[0].toStdString(), "default");
    EXPECT_EQ(call.hints.value("desktop-entry").toString().toStdString(), "net.ombrix.Ombrix");
    EXPECT_EQ(VisibleReadWindow(), nullptr);
    EXPECT_EQ(form.Model()->UnreadCount(), 1);

    service.Invoke(call.id, "default");
    ASSERT_TRUE(QTest::qWaitFor([&] { return VisibleReadWindow() != nullptr; }, 15000));
    QPointer<TMessageForm> read = VisibleReadWindow();
    EXPECT_EQ(read->SubjectEdit->text().toStdString(), "Lunch at noon?");
    EXPECT_TRUE(form.isVisible()); // the contact list comes back, as from the tray
    EXPECT_EQ(form.Model()->UnreadCount(), 0);
    delete read.data();
}

} // namespace
} // namespace ombrix
