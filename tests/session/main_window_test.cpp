// The session as the main window shows it, against the reference service.

#include "app/MainForm.h"
#include "roster/RosterModel.h"
#include "roster/forms/ContactList.h"

#include "core/LangText.h"
#include "core/Settings.h"
#include "session/Session.h"
#include "session/forms/ErrorForm.h"
#include "support/RefServer.h"
#include "support/ScopedEnv.h"

#include <QApplication>
#include <QLabel>
#include <QListView>
#include <QMenu>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

namespace ombrix {
namespace {

// Each test gets its own fixture object, so every test has a new reference server, a new temporary
// home directory and a new main window. SetUp then points the settings at that server over a plain
// connection, as user alice with resource desk.
class MainWindowSession : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The server member is built before SetUp runs, so a failed start is reported here, with
        // the server's own error text, before its port is read.
        ASSERT_TRUE(server.started()) << server.error();
        ASSERT_TRUE(home.isValid());
        // The variable is set before InitDefaults runs and before the form is built, so both run
        // with the temporary directory. The optional lets it be emplaced only after the directory
        // has been checked.
        env.emplace("OMBRIX_HOME", home.path().toStdString());
        InitDefaults();
        form = std::make_unique<TMainForm>();
        Settings.ServerName = "localhost";
        Settings.ServerPort = server.port();
        Settings.UseSLL = false;
        Settings.DefaultUser = "alice";
        Settings.DefaultResource = "desk";
    }
    // The window is destroyed while the server, the environment and the home directory still
    // exist, ahead of the fixture's own member destruction.
    void TearDown() override { form.reset(); }

    // Emitting aboutToShow by name lets the menu update its actions as if it were being opened.
    // The function then collects the texts of the visible actions, skipping separators, so the
    // tests compare only what a user would see.
    QStringList VisibleMenu()
    {
        QMenu* menu = form->MainMenu();
        QMetaObject::invokeMethod(menu, "aboutToShow");
        QStringList texts;
        for (QAction* a : menu->actions())
            if (a->isVisible() && !a->isSeparator())
                texts << a->text();
        return texts;
    }

    // Two accounts with their passwords. Each account line is followed by one roster item naming
    // the other account, with subscription both, in the group Friends.
    test::RefServer server{"user alice wonderland\n"
                           "item bob@localhost | Bob | both | Friends\n"
                           "user bob builder\n"
                           "item alice@localhost | Alice | both | Friends\n"};
    QTemporaryDir home;
    std::optional<test::ScopedEnv> env;
    std::unique_ptr<TMainForm> form;
};

TEST_F(MainWindowSession, LogsInAndOutThroughTheMenu)
{
    ASSERT_NE(form->Session(), nullptr);
    // Before any connection the menu offers the text with number 50.
    EXPECT_TRUE(VisibleMenu().contains(QString::fromStdString(LangText(50))));
    Settings.AccountPassword = "wonderland";
    form->Session()->ConnectWithStoredLogin();
    // qWaitFor keeps processing events while it polls, so the session's queued messages reach the
    // window during the wait of up to 30 s.
    ASSERT_TRUE(QTest::qWaitFor([&] { return form->Session()->ContactListShown(); }, 30000));
    EXPECT_TRUE(form->ContactList()->isVisibleTo(form.get()));
    // The title is built as user@server/resource from the settings made in SetUp.
    EXPECT_EQ(form->windowTitle(), "ombrix - alice@localhost/desk");
    EXPECT_EQ(form->TrayIconName(), "NORMAL");
    EXPECT_FALSE(form->ListLabel()->isVisibleTo(form.get()));
    // After login the menu shows the text with number 51 in place of text 50.
    EXPECT_TRUE(VisibleMenu().contains(QString::fromStdString(LangText(51))));
    EXPECT_FALSE(VisibleMenu().contains(QString::fromStdString(LangText(50))));
    // The roster fills the list, and the own presence icon follows the initial presence.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            // The list may have no model yet while the roster is still on its way, which is why
            // rows is checked before rowCount is called.
            auto* rows = form->ContactList()->model();
            for (int i = 0; rows && i < rows->rowCount(); ++i)
                if (rows->index(i, 0).data().toString().contains("Bob"))
                    return true;
            return false;
        },
        30000));
    EXPECT_EQ(form->Session()->CurrentShow(), PresOnline);

    // The disconnect goes through the window's own handler. The reader ends later, so the test
    // waits for it before checking the logged-out state.
    form->OnDisconnect();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !form->Session()->ReaderRunning(); }, 30000));
    EXPECT_EQ(form->TrayIconName(), "SLEEP");
    // With no session the title falls back to the text with number 12.
    EXPECT_EQ(form->windowTitle().toStdString(), LangText(12));
    EXPECT_TRUE(form->ListLabel()->isVisibleTo(form.get()));
    EXPECT_FALSE(form->ContactList()->isVisibleTo(form.get()));
    // Without a reconnect the contacts go with the session.
    EXPECT_TRUE(QTest::qWaitFor([&] { return form->ContactList()->model()->rowCount() == 0 ||
                                             !form->ContactList()->model()->index(0, 0).data().toString().contains("Bob"); },
                                30000));
}

// A message is pushed into alice's stream once her roster has arrived. It must be counted as
// unread, change the tray icon and be stored with the contact it came from.
TEST_F(MainWindowSession, AMessageIsQueuedAndShownInTheTray)
{
    Settings.AccountPassword = "wonderland";
    form->Session()->ConnectWithStoredLogin();
    // Waiting for the roster entry first means the message's sender is already a known contact
    // when the message arrives.
    ASSERT_TRUE(QTest::qWaitFor([&] { return form->Model()->FindUser("bob@localhost") != nullptr; }, 30000));
    // The body holds an escaped '<', so the stanza also goes through entity handling on its way to
    // the contact.
    ASSERT_TRUE(server.inject("alice", "<message from='bob@localhost/desk' id='m1' type='normal'>"
                                       "<subject>Hi</subject><body>x &lt; y</body></message>"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return form->Model()->UnreadCount() == 1; }, 30000));
    EXPECT_EQ(form->TrayIconName(), "MESSAGE");
    EXPECT_EQ(form->Model()->FindUser("bob@localhost")->Messages.size(), 1u);
}

// With a wrong password the server's error text must appear in the modal error window, and the
// session must stop wanting to reconnect.
TEST_F(MainWindowSession, ServerErrorOpensTheErrorWindow)
{
    Settings.AccountPassword = "wrong";
    QString shown;
    // The error window is modal: read it and press "Continue..." once it is up.
    auto* poll = new QTimer(form.get());
    // A modal window runs its own event loop, and the timer keeps firing inside it. Every 20 ms
    // the handler looks for an open error window, reads its label text and presses its button,
    // which ends the modal loop.
    QObject::connect(poll, &QTimer::timeout, [&] {
        // activeModalWidget returns null while nothing modal is open, and qobject_cast of null is
        // null, so the handler does nothing until the window is up.
        if (auto* w = qobject_cast<TErrorForm*>(QApplication::activeModalWidget())) {
            shown = w->Text()->text();
            w->ContinueButton()->click();
        }
    });
    // The timer is parented to the form, so it is deleted together with the window in TearDown.
    poll->start(20);
    form->Session()->ConnectWithStoredLogin();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !shown.isEmpty(); }, 30000));
    // The text shown is the server's own reply to the failed login.
    EXPECT_EQ(shown, "Unauthorized");
    EXPECT_FALSE(form->Session()->ReconnectWanted());
}

} // namespace
} // namespace ombrix
