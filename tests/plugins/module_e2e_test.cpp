// Two clients with module libraries against the reference service. alice is
// this process (the client's logic and, for the install, the main window);
// bob is module_client, a process of his own, with or without the sample
// module. What the sample's two halves saw, each writes to its temp folder.

#include "app/MainForm.h"
#include "app/Subsystems.h"
#include "core/Settings.h"
#include "platform/MessageTarget.h"
#include "platform/gui/RosterImages.h"
#include "plugins/PluginFolders.h"
#include "plugins/PluginHost.h"
#include "plugins/forms/DownloadForm.h"
#include "plugins/forms/PluginMenus.h"
#include "roster/Roster.h"
#include "roster/RosterModel.h"
#include "roster/RosterRows.h"
#include "roster/forms/ContactMenu.h"
#include "session/Session.h"
#include "support/ChildProcess.h"
#include "support/Descriptors.h"
#include "support/QuietMessagingUi.h"
#include "support/QuietRosterUi.h"
#include "support/QuietSessionUi.h"
#include "support/RefServer.h"
#include "support/ScopedEnv.h"
#include "support/StoredLogin.h"
#include "xml/XMLParser.h"
#include "xml/XmlParserRegistry.h"

#include <QAction>
#include <QDir>
#include <QMenu>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <optional>

namespace ombrix::test {
namespace {

namespace fs = std::filesystem;


// An empty part always counts as found, because std::string::find of an empty string returns 0.
bool Contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

// True when at least one unit holds part, and false for an empty vector. The tests pass it the
// list server.sent returns for one account.
bool AnyContains(const std::vector<std::string>& units, const std::string& part)
{
    return std::any_of(units.begin(), units.end(), [&](const std::string& u) { return Contains(u, part); });
}

// The sample's files in a folder of the user's own, as its package puts them.
std::string InstallSample(const QTemporaryDir& dir)
{
    // The folder keeps its trailing slash, the same form TPluginFolders::UserFolder returns in the
    // second test, so callers join file names to it directly.
    const std::string folder = dir.path().toStdString() + "/ombrix/";
    fs::create_directories(folder);
    // Only the owner may read, write or enter the folder (0700). SampleModuleTest sets the same
    // mode.
    fs::permissions(folder, fs::perms::owner_all);
    // A recursive copy into an existing folder copies the entries of SAMPLE_DIR into it, not the
    // folder SAMPLE_DIR itself.
    fs::copy(SAMPLE_DIR, folder, fs::copy_options::recursive);
    return folder;
}

// bob's client in a process of its own; it ends when its input is closed.
class PeerClient {
public:
    // The child gets the server port, bob's account arguments, the peer it waits for and the
    // module folder on its command line. It inherits XDG_DATA_HOME from the environment at start;
    // the local data lives only until the constructor returns.
    PeerClient(const RefServer& server, const std::string& folder, const std::string& dataHome)
    {
        const ScopedEnv data("XDG_DATA_HOME", dataHome);
        started_ = child_.StartPiped({MODULE_CLIENT, std::to_string(server.port()), "bob", "builder",
                                      "alice@localhost", folder},
                                     in_, out_);
        // A non-blocking out_ makes read in WaitReady return -1 at once when the child has written
        // nothing yet. WaitFor can then keep polling instead of hanging in the first read.
        if (started_)
            ::fcntl(out_, F_SETFL, ::fcntl(out_, F_GETFL) | O_NONBLOCK);
    }
    // Closing in_ is what ends the child. It gets 20 seconds to exit before Stop. out_ closes only
    // after that, so the child never writes into a pipe without a reader while it shuts down.
    ~PeerClient()
    {
        if (in_ >= 0)
            ::close(in_);
        if (!child_.WaitExit(std::chrono::seconds(20)))
            child_.Stop();
        if (out_ >= 0)
            ::close(out_);
    }

    // Once bob is logged in with alice in his roster: his temp folder.
    std::optional<std::string> WaitReady()
    {
        // Output is gathered until the first newline. Bytes after that newline in the same read
        // are dropped.
        std::string line;
        // If the process never started, the && short-circuits and WaitFor is not called at all.
        const bool ready = started_ && WaitFor([&] {
            char buffer[256];
            const ssize_t n = ::read(out_, buffer, sizeof buffer);
            if (n > 0)
                line.append(buffer, static_cast<std::size_t>(n));
            return line.find('\n') != std::string::npos;
        });
        // rfind with position 0 tests for a prefix. Any first line other than "ready ..." counts
        // as failure, just as a timeout does.
        if (!ready || line.rfind("ready ", 0) != 0)
            return std::nullopt;
        // Example: "ready /tmp/b/\n" has its newline at 13, so substr(6, 7) gives "/tmp/b/".
        return line.substr(6, line.find('\n') - 6);
    }

private:
    ChildProcess child_;
    bool started_ = false;
    // -1 means the pipe end is not open. The destructor closes only ends that are open.
    int in_ = -1;
    int out_ = -1;
};

// Member order matters: home_ is declared first, so it exists before config_, data_ and runtime_
// build their paths from home_.path().
class ModuleEndToEnd : public ::testing::Test {
protected:
    // InitDefaults resets the global Settings. SetUp then turns off the two options these tests
    // must not trigger, and TearDown resets everything again so later tests start from the
    // defaults.
    void SetUp() override
    {
        ASSERT_TRUE(home_.isValid());
        InitDefaults();
        Settings.frontonnew = false;
        Settings.playmessagesound = false;
    }
    void TearDown() override { InitDefaults(); }

    // Returns a path under the temporary home with no trailing slash, e.g. Home("bob") is
    // "<home>/bob".
    std::string Home(const char* name) const { return home_.path().toStdString() + "/" + name; }

    QTemporaryDir home_;
    // This process's own folders: settings, the per-user data, the clients' sockets.
    ScopedEnv config_{"OMBRIX_HOME", home_.path().toStdString() + "/config"};
    ScopedEnv data_{"XDG_DATA_HOME", home_.path().toStdString() + "/alice"};
    ScopedEnv runtime_{"XDG_RUNTIME_DIR", home_.path().toStdString()};
};

TEST_F(ModuleEndToEnd, APingIsAnsweredByTheSampleAndRefusedByAClientWithoutIt)
{
    RefServer server{AliceAndBob};
    ASSERT_TRUE(server.started()) << server.error();
    // The stored login is what ConnectWithStoredLogin uses below.
    UseAccount(server, "alice", "wonderland");

    QTemporaryDir aliceModules, bobModules;
    platform::MessageTarget target;
    QuietSessionUi sessionUi;
    QuietRosterUi rosterUi;
    QuietMessagingUi messagingUi;
    // alice runs in this process with quiet UIs. Her libraries come only from the sample copy,
    // because the first folder is empty.
    TSubsystems alice(target, TSubsystemUis{sessionUi, rosterUi, messagingUi});
    alice.LoadPlugins(TPluginFolders("", InstallSample(aliceModules)));
    ASSERT_EQ(alice.Plugins().ContactItems().size(), 1u);
    EXPECT_EQ(alice.Plugins().ContactItems()[0].Caption, "Send a sample ping");
    alice.Session().ConnectWithStoredLogin();
    // FindUser returns a pointer, so the wait also needs bob in alice's model before any ping can
    // target him.
    ASSERT_TRUE(WaitFor([&] { return alice.Session().LoggedIn() && alice.Model().FindUser("bob@localhost"); }));
    // alice's half of the sample writes to the log in this process's temp folder. bob's half
    // writes to the folder that WaitReady reports.
    const std::string aliceLog = LocalTempDir() + "obm_sample.log";
    // The server record is cleared before each click, so the sent() checks below see only this
    // ping's traffic. Item 0 is the sample's only contact item.
    const auto ping = [&] {
        server.clear();
        return alice.Plugins().ContactItemClick(0, alice.Model().FindUser("bob@localhost"));
    };

    {
        // bob gets his own copy of the sample and his own data home, apart from alice's.
        PeerClient bob(server, InstallSample(bobModules), Home("bob"));
        const auto bobTemp = bob.WaitReady();
        ASSERT_TRUE(bobTemp);
        ASSERT_TRUE(ping());
        // The log names bob's full address with resource "home", so the answer came from his
        // running client.
        ASSERT_TRUE(WaitFor([&] { return Contains(ReadFile(aliceLog), "pong from bob@localhost/home"); }))
            << ReadFile(aliceLog);
        EXPECT_TRUE(Contains(ReadFile(*bobTemp + "obm_sample.log"), "ping from alice@localhost/home answered"));
        // alice's ping goes out as an x element in the module namespace. bob answers with a module
        // element carrying the id.
        EXPECT_TRUE(AnyContains(server.sent("alice"), "<x xmlns=\"ombrix:x:moduleSMPL\"><ping/></x>"));
        EXPECT_TRUE(AnyContains(server.sent("bob"), "<module id=\"SMPL\"><pong/></module>"));
        // bob's client confirmed the module message: nothing waits for him.
        EXPECT_TRUE(WaitFor([&] { return server.stored("bob").empty(); }));
    }

    {
        // The first bob's destructor has run at the closing brace above, so only one bob client is
        // connected now. A folder of "-" runs him without the sample, and the next lines expect
        // notsupported.
        PeerClient bob(server, "-", Home("bob-without"));
        ASSERT_TRUE(bob.WaitReady());
        ASSERT_TRUE(ping());
        ASSERT_TRUE(WaitFor([&] { return Contains(ReadFile(aliceLog), "notsupported from bob@localhost/home"); }))
            << ReadFile(aliceLog);
        // The refusal goes out from bob's client, in place of the pong.
        EXPECT_TRUE(AnyContains(server.sent("bob"), "<module id=\"SMPL\"><notsupported/></module>"));
    }
}

TEST_F(ModuleEndToEnd, TheInstalledPackageIsThereWhenTheClientStartsAgain)
{
    // The user folder comes from XDG_DATA_HOME, which the fixture's data_ points at
    // "<home>/alice".
    const std::string user = TPluginFolders::UserFolder();
    ASSERT_EQ(user, Home("alice") + "/ombrix/");
    std::vector<std::string> restarts;
    {
        TDownloadForm installer(SAMPLE_PACKAGE, user);
        // The callbacks, in order: a shown message fails the test, the question is answered yes,
        // and a requested restart records its folder.
        installer.SetDialogs({[](const std::string& text) { ADD_FAILURE() << text; },
                              [](const std::string&) { return true; },
                              [&](const std::string& folder) { restarts.push_back(folder); }});
        ASSERT_TRUE(installer.FormCreate());
        installer.show();
        // The first click unpacks the package. The second asks the question and requests the
        // restart, as DownloadFormTest shows.
        installer.NextButton()->click();
        installer.NextButton()->click();
    }
    // Exactly one restart was requested, and it was for the folder just filled.
    EXPECT_EQ(restarts, std::vector<std::string>{user});
    EXPECT_TRUE(fs::exists(user + "obm_sample.so"));

    // The client started again finds the module in the user's folder.
    TMainForm client;
    // Built after the install, the main window loads the library from the user folder with no
    // further setup.
    ASSERT_NE(client.Logic(), nullptr);
    ASSERT_NE(client.PluginMenus(), nullptr);
    ASSERT_EQ(client.Logic()->Plugins().PluginList().size(), 1u);
    EXPECT_EQ(client.Logic()->Plugins().PluginList()[0]->ModuleId, "SMPL");
    ASSERT_EQ(client.PluginMenus()->ContactActions().size(), 1u);
    EXPECT_EQ(client.PluginMenus()->ContactActions()[0]->text(), QStringLiteral("Send a sample ping"));
    // Its item sits in the contact menu itself, before the commands.
    const QList<QAction*> actions = client.ContactMenu()->Menu->actions();
    // The plugin action must come before the separator in the same menu's action list.
    EXPECT_LT(actions.indexOf(client.PluginMenus()->ContactActions()[0]),
              actions.indexOf(client.ContactMenu()->ContactSeparatorAction));
    EXPECT_TRUE(client.ModulesButton()->isEnabled());
    EXPECT_EQ(client.ModulesButton()->toolTip(), QStringLiteral("Sample module"));
    ASSERT_EQ(client.PluginMenus()->ModulesMenu()->actions().size(), 1);

    // The contact menu on a contact's row shows it; the library's filter hides it.
    TRoster& roster = client.Logic()->Roster();
    // bob is added online in group "Friends". The rows are rebuilt and then searched for his
    // record; if he appeared twice, the last match would win.
    TNCUserRec* bob = client.Model()->AddOrUpdateUser("Bob", "bob@localhost", "both", "Friends", PresOnline);
    roster.RebuildList();
    int row = -1;
    for (int i = 0; i < roster.Rows().Count(); ++i)
        if (roster.Rows().ContactAt(i) == bob)
            row = i;
    ASSERT_GE(row, 0);
    QAction* ping = client.PluginMenus()->ContactActions()[0];
    ASSERT_TRUE(client.ContactMenu()->Prepare(roster.Rows(), row));
    EXPECT_TRUE(ping->isVisible());
    client.show();
    // The menu is popped up only so grab has something on screen. Pictures go under
    // OMBRIX_BINARY_DIR/screenshots, or the temp path when that variable is unset.
    client.ContactMenu()->Menu->popup(client.mapToGlobal(QPoint(0, 0)));
    const QString dir = QDir(qEnvironmentVariable("OMBRIX_BINARY_DIR", QDir::tempPath())).filePath("screenshots");
    QDir().mkpath(dir);
    EXPECT_TRUE(client.ContactMenu()->Menu->grab().save(dir + "/contact_menu_of_the_client.png", "PNG"));
    client.ContactMenu()->Menu->hide();
    EXPECT_TRUE(client.grab().save(dir + "/main_window_with_installed_module.png", "PNG"));

    // A queued message of the module is listed with the module's image.
    const auto icon = [&] { return client.ContactMenu()->ReadMessageAction->icon().pixmap(16).toImage(); };
    const auto image = [](int index) { return platform::RosterImage(index, 16).toImage(); };
    ParserPtr message(CreateParser());
    message->AddData("<message from=\"bob@localhost/home\"><x xmlns=\"ombrix:x:moduleSMPL\"><ping/></x></message>");
    ASSERT_TRUE(message->Parse());
    // The parsed stanza moves into bob's queue. Prepare runs again so the read-message action
    // reflects the queued module message.
    client.Model()->QueueStanza(*bob, std::move(message));
    ASSERT_TRUE(client.ContactMenu()->Prepare(roster.Rows(), row));
    const int moduleImage = client.Logic()->Plugins().MessageIconFor("SMPL");
    // The module's image must be one that libraries added, and it must differ from the plain
    // message image.
    ASSERT_GE(moduleImage, platform::FirstPluginImage);
    EXPECT_EQ(icon(), image(moduleImage));
    EXPECT_NE(icon(), image(platform::ImgMessage));

    // Adding this entry to the contact filter hides the sample's item for bob on the next Prepare.
    client.Logic()->Plugins().ContactFilter().Add("BOB##SMPL");
    ASSERT_TRUE(client.ContactMenu()->Prepare(roster.Rows(), row));
    EXPECT_FALSE(ping->isVisible());
    // On a group's row no library item shows.
    ASSERT_TRUE(client.ContactMenu()->Prepare(roster.Rows(), row - 1));
    EXPECT_FALSE(ping->isVisible());
}

} // namespace
} // namespace ombrix::test
