// Clients against the reference service with the real history, user
// information and search windows: paging a shared history and erasing one
// side of it, a vCard saved by one user and read by another, a search that
// adds a new contact whose subscription follows. Pictures of the windows are
// kept under the build folder (not compared).

#include "app/Subsystems.h"
#include "directory/DirectoryWindows.h"
#include "directory/Profiles.h"
#include "directory/UserSearch.h"
#include "directory/forms/SearchForm.h"
#include "directory/forms/UserInfo.h"
#include "history/History.h"
#include "history/forms/HistoryForm.h"
#include "messaging/Messaging.h"
#include "platform/MessageTarget.h"
#include "roster/Roster.h"
#include "roster/RosterModel.h"
#include "core/LangText.h"
#include "core/Settings.h"
#include "platform/QtText.h"
#include "support/QuietMessagingUi.h"
#include "support/QuietRosterUi.h"
#include "support/QuietSessionUi.h"
#include "support/RefServer.h"
#include "support/StoredLogin.h"
#include "session/Session.h"

#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <cstdio>

namespace ombrix::test {
namespace {

// Alice and bob list each other in Friends with both-way subscriptions, while carol is in nobody's
// list. This is why the search test sees bob as a contact and carol as a user that can be added.
const char* const kAccounts = "user alice wonderland\n"
                              "item bob | Bob | both | Friends\n"
                              "user bob builder\n"
                              "item alice | Alice | both | Friends\n"
                              "user carol singer\n";

bool WaitFor(const std::function<bool()>& done)
{
    // Runs the Qt event loop for up to 30 seconds until the condition holds, so network replies
    // can arrive in the meantime; it returns false on timeout.
    return QTest::qWaitFor(done, 30000);
}

void Picture(QWidget& w, const char* name)
{
    // Pictures go to an artifacts folder beside the executable. A failed save only skips the
    // printed path and never fails the test.
    const QString dir = QCoreApplication::applicationDirPath() + "/artifacts";
    QDir().mkpath(dir);
    const QString path = dir + "/" + name;
    if (w.grab().save(path, "PNG"))
        std::printf("picture: %s\n", path.toStdString().c_str());
}

// Every page shown in the window, one picture each.
void PicturePages(TUserInfo& w, const std::string& prefix)
{
    for (int i = 0; i < w.Pages->count(); ++i) {
        // Hidden tabs are skipped, so the picture suffixes follow the tab indexes and may have
        // gaps.
        if (!w.Pages->isTabVisible(i))
            continue;
        w.Pages->setCurrentIndex(i);
        Picture(w, (prefix + "_" + std::to_string(i) + ".png").c_str());
    }
}

// One connected client. The quiet UIs answer for the session, the roster and messaging, and the
// single DirectoryWindows object serves as both the history UI and the directory UI. windowsUi is
// declared before logic, so it exists when logic takes its pointer.
struct Client {
    Client(const RefServer& server, const char* user, const char* password)
    {
        UseAccount(server, user, password);
        // Set in the constructor body because the windows object is built before logic and cannot
        // receive it at construction. It must be set before any form is created, since the forms
        // are built from logic's parts.
        windows.logic = logic.get();
        logic->Session().ConnectWithStoredLogin();
    }

    QuietSessionUi quiet;
    QuietRosterUi rosterUi;
    QuietMessagingUi messagingUi;
    platform::MessageTarget target;
    std::unique_ptr<DirectoryWindows> windowsUi = std::make_unique<DirectoryWindows>();
    DirectoryWindows& windows = *windowsUi;
    std::unique_ptr<TSubsystems> logic = std::make_unique<TSubsystems>(
        target, TSubsystemUis{quiet, rosterUi, messagingUi, windowsUi.get(), windowsUi.get()});
    // The windows go first: they tell the logic when they close.
    ~Client() { windowsUi.reset(); }
};

class DirectoryEndToEnd : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Stops the test at once if the reference server failed to start, and reports the server's
        // error.
        ASSERT_TRUE(server.started()) << server.error();
        InitDefaults();
        Settings.visibleononline = false;
        Settings.visibleonchat = false;
        Settings.playmessagesound = false;
        Settings.subyes = true;
        Settings.NoGroupText = LangText(181);
        alice = std::make_unique<Client>(server, "alice", "wonderland");
        // Each login is awaited before the next client starts, so each user's login count is
        // checked on its own.
        ASSERT_TRUE(WaitFor([&] { return server.logins("alice") == 1; }));
        bob = std::make_unique<Client>(server, "bob", "builder");
        ASSERT_TRUE(WaitFor([&] { return server.logins("bob") == 1; }));
        // Both rosters must already hold the other user, because the tests read the other's Uid
        // and contact entry straight away.
        ASSERT_TRUE(WaitFor([&] {
            return alice->logic->Model().FindUser("bob@localhost") && bob->logic->Model().FindUser("alice@localhost");
        }));
    }
    void TearDown() override
    {
        // Clients are destroyed in the reverse order of their creation.
        bob.reset();
        alice.reset();
    }

    RefServer server{kAccounts};
    std::unique_ptr<Client> alice, bob;
};

TEST_F(DirectoryEndToEnd, HistoryPagesAndClearsOneSide)
{
    const std::uint64_t bobUid = alice->logic->Model().FindUser("bob@localhost")->Uid;
    const std::uint64_t aliceUid = bob->logic->Model().FindUser("alice@localhost")->Uid;
    // The 25 messages alternate senders: even i goes from alice to bob and odd i from bob to
    // alice. Alice therefore sends 13 (i = 0, 2, …, 24) and bob sends 12.
    for (int i = 0; i < 25; ++i) {
        Client& from = i % 2 ? *bob : *alice;
        const std::vector<TTextRun> body{{"line one of " + std::to_string(i) + "\nline two\nline three", {}}};
        ASSERT_EQ(from.logic->Messaging().SendMessage(i % 2 ? aliceUid : bobUid, "Subject " + std::to_string(i), body),
                  TSendResult::Sent);
    }
    // The server keeps one copy of the history per side, and both copies must hold all 25 messages
    // before paging starts.
    ASSERT_TRUE(WaitFor([&] { return server.history("alice", "bob").size() == 25; }));
    ASSERT_TRUE(WaitFor([&] { return server.history("bob", "alice").size() == 25; }));

    THistory& history = alice->logic->History();
    ASSERT_TRUE(history.Open("bob@localhost"));
    QPointer<THistoryForm> form = alice->windows.history;
    ASSERT_TRUE(form);
    int own = 0, received = 0;
    // Pages hold at most 10 entries, so 25 messages give pages of 10, 10 and 5, and one more Next
    // gives an empty page.
    for (const int expected : {10, 10, 5, 0}) {
        // Next being enabled again marks the end of loading a page, so the checks below see the
        // finished page.
        ASSERT_TRUE(WaitFor([&] { return form->NextButton->isEnabled(); })) << expected;
        EXPECT_EQ(form->EntryCount(), expected);
        EXPECT_EQ(form->ItemsLabel->text(), LangQs(91).replace("%d", QString::number(expected)));
        for (int i = 0; i < form->EntryCount(); ++i) {
            (form->Entry(i)->NoFrom ? own : received) += 1;
            // Each body holds two newlines, so every entry draws exactly three lines.
            EXPECT_EQ(form->Entry(i)->DrawnLines().size(), 3u);
        }
        if (history.CurrentPage() == 1) {
            // Newest first: one of the last two messages on top.
            EXPECT_TRUE(form->Entry(0)->Subject == "Subject 24" || form->Entry(0)->Subject == "Subject 23");
            form->List->setCurrentRow(1);
            Picture(*form, "history_page.png");
        }
        // No click after the empty page, which ends the loop.
        if (expected != 0)
            form->NextButton->click();
    }
    EXPECT_EQ(own, 13);
    EXPECT_EQ(received, 12);
    // Clearing empties the window and alice's copy on the server, while bob's copy keeps all 25
    // messages.
    form->ClearButton->click();
    EXPECT_EQ(form->EntryCount(), 0);
    ASSERT_TRUE(WaitFor([&] { return server.history("alice", "bob").empty(); }));
    EXPECT_EQ(server.history("bob", "alice").size(), 25u);
}

TEST_F(DirectoryEndToEnd, AVCardSavedIsReadByAnotherReadOnly)
{
    TProfiles& own = alice->logic->Profiles();
    ASSERT_TRUE(own.OpenOwnProfile());
    QPointer<TUserInfo> mine = alice->windows.info;
    ASSERT_TRUE(mine);
    // OK stays disabled until the own card has been read, and saving before that would send
    // nothing.
    ASSERT_TRUE(WaitFor([&] { return mine->OkButton->isEnabled(); }));
    mine->FirstEdit->setText("AT&T <x>");
    mine->LastEdit->setText("Liddell");
    mine->PrimaryEmailEdit->setText("alice@example.org");
    PicturePages(*mine, "userinfo_own");
    mine->OkButton->click();
    ASSERT_TRUE(WaitFor([&] { return server.vcard("alice").find("Liddell") != std::string::npos; }));
    // The stored vCard must hold the given name with &, < and > each escaped exactly once.
    EXPECT_NE(server.vcard("alice").find("<GIVEN>AT&amp;T &lt;x&gt;</GIVEN>"), std::string::npos) << server.vcard("alice");

    ASSERT_TRUE(bob->logic->Profiles().OpenContact("alice@localhost"));
    QPointer<TUserInfo> theirs = bob->windows.info;
    ASSERT_TRUE(theirs);
    // Bob reads the same text back unescaped, in read-only fields, and sees no directory message.
    ASSERT_TRUE(WaitFor([&] { return theirs->FirstEdit->text() == "AT&T <x>"; }));
    EXPECT_EQ(theirs->LastEdit->text(), "Liddell");
    EXPECT_EQ(theirs->PrimaryEmailEdit->text(), "alice@example.org");
    EXPECT_TRUE(theirs->FirstEdit->isReadOnly());
    PicturePages(*theirs, "userinfo_contact");
    EXPECT_TRUE(bob->windows.messages.empty());
}

TEST_F(DirectoryEndToEnd, ARenamedContactStoresTheGroupsWithTheRoster)
{
    ASSERT_TRUE(bob->logic->Profiles().OpenContact("alice@localhost"));
    QPointer<TUserInfo> window = bob->windows.info;
    ASSERT_TRUE(window);
    ASSERT_TRUE(WaitFor([&] { return window->OkButton->isEnabled(); }));
    // Drops what the server has recorded from bob so far, so the waits below see only traffic sent
    // after the rename.
    server.clear("bob");
    window->NameEdit->setText("Alice L.");
    window->OkButton->click();
    // A non-negative result means the text was sent within 30 seconds. The rename must send both a
    // roster set and the group data.
    EXPECT_GE(server.waitSent("bob", "jabber:iq:roster", 30), 0);
    EXPECT_GE(server.waitSent("bob", "<ombrix xmlns=\"client:groups\">", 30), 0);
}

TEST_F(DirectoryEndToEnd, SearchFindsUsersAndAddsOneWithItsSubscription)
{
    TUserSearch& search = alice->logic->Search();
    search.Open();
    QPointer<TSearchForm> form = alice->windows.search;
    ASSERT_TRUE(form);
    // ChosenField becomes non-negative only after the server's search fields have arrived and one
    // of them is chosen.
    ASSERT_TRUE(WaitFor([&] { return form->ChosenField() >= 0; }));
    form->SearchEdit->setText("o"); // bob and carol, not alice
    form->SearchButton->click();
    ASSERT_TRUE(WaitFor([&] { return form->Users->topLevelItemCount() > 0; }));
    ASSERT_EQ(form->Users->topLevelItemCount(), 2);
    EXPECT_EQ(form->Users->topLevelItem(0)->text(0), "bob");
    // Column 2 is empty for bob, who is already a contact, and reads "add" for carol.
    EXPECT_EQ(form->Users->topLevelItem(0)->text(2), "");
    EXPECT_EQ(form->Users->topLevelItem(1)->text(0), "carol");
    EXPECT_EQ(form->Users->topLevelItem(1)->text(2), "add");
    Picture(*form, "search_results.png");

    form->Users->setCurrentItem(form->Users->topLevelItem(1));
    // Passing true adds the chosen user: alice's roster must then gain carol, and a subscribe
    // request must go out.
    form->OnResultClicked(true);
    ASSERT_TRUE(WaitFor([&] { return alice->logic->Model().FindUser("carol@localhost") != nullptr; }));
    EXPECT_GE(server.waitSent("alice", "type=\"subscribe\"", 30), 0);
    EXPECT_TRUE(alice->windows.messages.empty());
}

} // namespace
} // namespace ombrix::test
