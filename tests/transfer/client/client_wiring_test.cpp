// The whole client (main window, logic, windows) logged in to the reference
// service: the listener is bound before the login announces its port, the
// server's tunnel stanzas reach the transfers and nobody else's do, a failed
// tunnel shows its notice without blocking, the portal and module links open
// through the window's opener, and every message window shows the banner.
// Pictures of a message window with the built-in and with a served banner
// are kept under the build folder (not compared).

#include "app/MainForm.h"
#include "app/Subsystems.h"
#include "banners/forms/BannerWidget.h"
#include "core/Settings.h"
#include "history/History.h"
#include "history/forms/HistoryForm.h"
#include "directory/UserSearch.h"
#include "platform/gui/RosterImages.h"
#include "plugins/FakeLibrary.h"
#include "messaging/forms/MessageForm.h"
#include "roster/RosterModel.h"
#include "roster/forms/MainMenu.h"
#include "session/Session.h"
#include "support/RefServer.h"
#include "support/ScopedEnv.h"
#include "transfer/ServerRecords.h"
#include "transfer/Transfers.h"

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QMenu>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QPointer>
#include <QTest>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <optional>
#include <regex>

namespace ombrix::test {
namespace {

// Drives a whole TMainForm against a RefServer seeded with two accounts that list each other as
// contacts, with settings written into a temporary home before each test. Open builds the form,
// replaces its web opener with a recorder and spins the event loop until bob is in the roster, so
// any server fault or banner a test needs must be set before Open. Tests then inject stanzas or
// trigger actions, wait on visible state through WaitFor, and check what the server recorded as
// sent, which notices and windows appeared, and which URLs the opener got. FakeRelay plays a
// tunnel relay on loopback, and TFakeLibrary drives plug-in commands.
const char* const kAccounts = "user alice wonderland\n"
                              "item bob@localhost | Bob | both | Friends\n"
                              "user bob builder\n"
                              "item alice@localhost | Alice | both | Friends\n";

bool WaitFor(const std::function<bool()>& done)
{
    // qWaitFor keeps processing events while it polls, so the client's sockets and timers advance
    // during the wait; it returns true as soon as done holds and false after 30000 ms.
    return QTest::qWaitFor(done, 30000);
}

std::string Picture(QWidget& w, const char* name)
{
    // Pictures go under OMBRIX_BINARY_DIR when that variable is set, else under the system temp
    // folder, and mkpath creates the screenshots folder if it is missing.
    const QString dir = qEnvironmentVariable("OMBRIX_BINARY_DIR", QDir::tempPath()) + "/screenshots";
    QDir().mkpath(dir);
    const QString path = dir + "/" + name + ".png";
    // An empty string means the grab could not be saved, which the tests check with empty().
    return w.grab().save(path) ? path.toStdString() : std::string();
}

// Finds the visible top-level widget named transferNotice plus the number, so 8 looks for
// transferNotice8; a hidden box, or a widget of that name that is not a QMessageBox, yields
// nullptr.
QMessageBox* Notice(int number)
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == QStringLiteral("transferNotice%1").arg(number) && w->isVisible())
            return qobject_cast<QMessageBox*>(w);
    return nullptr;
}

class ClientWiring : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The server is a member built before SetUp, so its start can be checked first and its
        // ports used in the ini below.
        ASSERT_TRUE(server.started()) << server.error();
        ASSERT_TRUE(home.isValid());
        // The ScopedEnv objects point OMBRIX_HOME and XDG_DATA_HOME at the temporary folder for
        // the test's lifetime; InitDefaults resets the global settings before the ini is written.
        env.emplace("OMBRIX_HOME", home.path().toStdString());
        dataHome.emplace("XDG_DATA_HOME", (home.path() + "/data").toStdString());
        InitDefaults();
        std::ofstream ini((home.path() + "/settings.ini").toStdString());
        // The server and banner ports are only known once the RefServer has started, so they are
        // written here rather than fixed; auto-login is on and the proxy is off.
        ini << "[software\\ombrix]\nServerName=\"localhost\"\nDefaultUser=\"alice\"\nDefaultResource=\"home\"\n"
            << "DefaultPasswd=\"d22sIULheZCzLV==\"\nProxyPort=1080\nProxyEnabled=0\nDebug=0\nFAutoLogin=1\n"
            << "UseSLL=0\nServerPort=" << server.port() << "\nLocalPort=0\n"
            << "BannerHost=\"127.0.0.1\"\nBannerPort=" << server.httpPort() << "\n";
    }
    void TearDown() override
    {
        // The form goes first, before the environment, the home folder and the server it talks to,
        // and defaults are reset so global Settings do not leak into the next test.
        form.reset();
        InitDefaults();
    }
    void Open()
    {
        form = std::make_unique<TMainForm>();
        // Every URL the form would open is recorded in opened instead, in call order, for the link
        // tests to compare.
        form->OpenWeb = [this](const std::string& url) { opened.push_back(url); };
        ASSERT_NE(form->Logic(), nullptr);
        // The client needs the event loop: wait in it until the roster is there.
        ASSERT_TRUE(WaitFor([&] { return form->Model()->FindUser("bob@localhost") != nullptr; }));
    }
    // Valid only after Open has created the form.
    TTransfers& Transfers() { return form->Logic()->Transfers(); }

    // Declared first, so it is constructed, and started, before the other members and before SetUp
    // runs.
    RefServer server{kAccounts};
    QTemporaryDir home;
    std::optional<ScopedEnv> env, dataHome;
    std::unique_ptr<TMainForm> form;
    std::vector<std::string> opened;
};

TEST_F(ClientWiring, LoginAnnouncesTheBoundListenerPort)
{
    Open();
    // waitSent gives the position in alice's sent stanzas of the first one containing the ip
    // namespace, or a negative number if none came in time; that position indexes sent() below.
    const int at = server.waitSent("alice", "ombrix:iq:ip", 30);
    ASSERT_GE(at, 0);
    const std::string announcement = server.sent("alice")[static_cast<std::size_t>(at)];
    std::smatch m;
    ASSERT_TRUE(std::regex_search(announcement, m, std::regex("<ip>([^<]*)</ip><port>([^<]*)</port>")))
        << announcement;
    EXPECT_EQ(m[1], "127.0.0.1");
    // A positive port shows the listener is bound even though the settings ask for LocalPort=0,
    // and it must equal the announced port, so the bind happened before the announcement.
    EXPECT_GT(Transfers().LocalPort(), 0);
    EXPECT_EQ(m[2], std::to_string(Transfers().LocalPort()));
}

// A relay of the test's own: a listening loopback socket, polled from the
// event loop so that the client keeps running.
class FakeRelay {
public:
    // Binding to port 0 lets the kernel pick a free loopback port, read back through getsockname;
    // if any step fails, port_ stays 0, which the test asserts against.
    FakeRelay()
    {
        // Non-blocking so that Join can poll accept from inside WaitFor without stalling the
        // client's event loop.
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), len) == 0 && ::listen(fd_, 4) == 0 &&
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) == 0)
            port_ = ntohs(a.sin_port);
    }
    ~FakeRelay()
    {
        for (int c : accepted_)
            ::close(c);
        ::close(fd_);
    }
    int Port() const { return port_; }
    // The next joining side's letter and key, once it has connected.
    std::optional<std::string> Join()
    {
        int c = -1;
        // With no pending connection accept4 returns -1, so WaitFor keeps retrying while the
        // client runs; the accepted socket lacks SOCK_NONBLOCK, so each recv below waits for its
        // byte.
        if (!WaitFor([&] { return (c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC)) >= 0; }))
            return std::nullopt;
        accepted_.push_back(c);
        std::string hello;
        char b;
        // Reads a byte at a time until the hello is whole: byte 0 is the letter, byte 1 the key
        // length, then that many key bytes, e.g. R, 4 and real make 6 bytes.
        while (hello.size() < 2 || hello.size() < 2u + static_cast<unsigned char>(hello[1])) {
            if (::recv(c, &b, 1, 0) != 1)
                return std::nullopt;
            hello += b;
        }
        return hello;
    }
    // Replies on the most recent connection, so a Join must have succeeded first; MSG_NOSIGNAL
    // turns a send to a closed peer into an error instead of SIGPIPE.
    void Answer(char letter) { ::send(accepted_.back(), &letter, 1, MSG_NOSIGNAL); }

private:
    int fd_ = -1;
    int port_ = 0;
    // Accepted connections stay open until the relay is destroyed.
    std::vector<int> accepted_;
};

TEST_F(ClientWiring, TunnelStanzasOnlyFromTheServerAndFailuresShowANotice)
{
    Open();
    FakeRelay relay;
    ASSERT_GT(relay.Port(), 0);
    const auto offer = [&](const char* attrs, const char* key) {
        return "<iq type=\"set\"" + std::string(attrs) +
               "><query xmlns=\"ombrix:iq:tunnel\"><tunnel from=\"bob@localhost\"/><to>127.0.0.1</to><port>" +
               std::to_string(relay.Port()) + "</port><key>" + key + "</key></query></iq>";
    };
    // Stanzas are handled in order: were the first taken, its side would join first.
    ASSERT_TRUE(server.inject("alice", offer(" id=\"t1\" from=\"bob@localhost/r\"", "forged")));
    // Only t2 lacks a from attribute, so only it comes from the server itself; t1 claims to be
    // from bob and must be ignored.
    ASSERT_TRUE(server.inject("alice", offer(" id=\"t2\"", "real")));
    // The first side to join must present t2's key, so the forged t1 started nothing, and the
    // count of 1 confirms a single transfer.
    EXPECT_EQ(relay.Join(), std::optional<std::string>(std::string("R\x04real")));
    EXPECT_EQ(Transfers().Transfers().Count(), 1u);

    // Refusing with D must fail the transfer: notice 8 appears with its text, is not modal, and
    // the transfer list empties.
    relay.Answer('D');
    ASSERT_TRUE(WaitFor([] { return Notice(8) != nullptr; }));
    EXPECT_EQ(Notice(8)->text(), "Tunnel connection can't be established");
    EXPECT_FALSE(Notice(8)->isModal());
    EXPECT_EQ(Transfers().Transfers().Count(), 0u);
    // A second failure reuses the one notice.
    ASSERT_TRUE(server.inject("alice", offer(" id=\"t3\"", "again")));
    ASSERT_TRUE(relay.Join());
    relay.Answer('D');
    ASSERT_TRUE(WaitFor([&] { return Transfers().Transfers().Count() == 0u; }));
    // Lets a pending second notice be shown before the visible boxes are counted.
    QCoreApplication::processEvents();
    int boxes = 0;
    // Two visible boxes named transferNotice8 would mean the second failure opened a new notice
    // instead of reusing the first.
    for (QWidget* w : QApplication::topLevelWidgets())
        boxes += w->objectName() == "transferNotice8" && w->isVisible();
    EXPECT_EQ(boxes, 1);
}

TEST_F(ClientWiring, PortalAndModuleLinksOpenThroughTheOpener)
{
    Open();
    // The portal URL starts out as the configured Settings.PortalUrl; the wait ends once it
    // differs, and it must then have the http host /?sid=hex shape.
    ASSERT_TRUE(WaitFor([&] { return form->Logic()->PortalUrl() != Settings.PortalUrl; }));
    const std::string portal = form->Logic()->PortalUrl();
    EXPECT_TRUE(std::regex_match(portal, std::regex("http://[^/]+/\\?sid=[0-9a-f]+"))) << portal;
    QMenu* menu = form->MainMenu();
    // Both actions fire in the order the menu lists them, and the expected vector fixes that order
    // as the portal URL first, then Settings.ModulesUrl.
    for (QAction* a : menu->actions())
        if (a->objectName() == "WebPortalAction" || a->objectName() == "DownloadPluginsAction")
            a->trigger();
    EXPECT_EQ(opened, (std::vector<std::string>{portal, Settings.ModulesUrl}));
}

TEST_F(ClientWiring, MessageWindowsShowTheBanner)
{
    // The banner service answers 404 for the first window, which must then keep its built-in
    // picture.
    ASSERT_TRUE(server.serviceFault("banner", "404"));
    Open();
    TNCUserRec* bob = form->Model()->FindUser("bob@localhost");
    ASSERT_NE(bob, nullptr);
    {
        std::unique_ptr<TMessageForm> window(TMessageForm::Compose(form->Logic()->Messaging(), *bob));
        auto* banner = window->findChild<TBannerWidget*>();
        ASSERT_NE(banner, nullptr);
        // The widget is 468 by 60, the same size the later request names in what=468x60.
        EXPECT_EQ(banner->size(), QSize(468, 60));
        // A 404 leaves the built-in picture.
        ASSERT_TRUE(WaitFor([&] { return !server.bannerRequests().empty() && !banner->Feed().Downloading(); }));
        EXPECT_TRUE(banner->ShowingBuiltIn());
        EXPECT_FALSE(Picture(*window, "message-window-built-in-banner").empty());
    }
    // Back to normal service with a banner to serve; a newly composed window must fetch and show
    // it.
    ASSERT_TRUE(server.serviceFault("banner", "normal"));
    ASSERT_TRUE(server.setBanner("http://localhost/ad", "Reference banner", "anim"));
    std::unique_ptr<TMessageForm> window(TMessageForm::Compose(form->Logic()->Messaging(), *bob));
    auto* banner = window->findChild<TBannerWidget*>();
    ASSERT_NE(banner, nullptr);
    ASSERT_TRUE(WaitFor([&] { return !banner->ShowingBuiltIn(); }));
    EXPECT_TRUE(banner->Animated());
    EXPECT_EQ(banner->toolTip(), "Reference banner");
    const std::string request = server.bannerRequests().back();
    // The request names the user's address URL-encoded, @ becoming %40, together with the banner
    // size.
    EXPECT_NE(request.find("GET /getadv.php?sid=alice%40localhost&what=468x60 HTTP/1.0"), std::string::npos)
        << request;
    EXPECT_FALSE(Picture(*window, "message-window-served-banner").empty());
    // Clicking the served banner hands its link to the opener, so opened holds exactly that URL.
    QTest::mouseClick(banner, Qt::LeftButton);
    EXPECT_EQ(opened, std::vector<std::string>{"http://localhost/ad"});
}

// A plug-in's search directory and message icon, and the banner, reach the
// search and history windows.
TEST_F(ClientWiring, PluginDirectoriesIconsAndTheBannerReachTheDirectoryWindows)
{
    ASSERT_TRUE(server.serviceFault("banner", "404"));
    Open();
    using Lib = TFakeLibrary<1>;
    auto rec = Lib::Record(1, "/nowhere/zuv_directory.so");
    // Runs during registration: sets the module id DIRS, adds a contact menu item whose image is
    // the handle 42, and two search services, users. with flag 1 and quiet. with flag 0.
    Lib::State().OnRegister = [] {
        Lib::State().Command(OMBRIX_CMD_SETMODULEID, "DIRS");
        std::int32_t command = 1;
        // The handle 42 comes back later from ImageOf for history entries tagged with this
        // module's id.
        void* image = reinterpret_cast<void*>(std::intptr_t{42});
        Lib::State().Command(OMBRIX_CMD_ADDCONTACTMENUITEM, "Ask", &command, &image);
        for (auto [prefix, flag] : {std::pair{"users.", 1}, std::pair{"quiet.", 0}}) {
            std::int32_t number = flag;
            Lib::State().Command(OMBRIX_CMD_ADDSEARCHSERVICE, prefix, &number);
        }
    };
    TSubsystems& logic = *form->Logic();
    ASSERT_TRUE(logic.Plugins().AddLinked(std::move(rec)));
    logic.Plugins().RegisterAll();

    logic.Search().Open();
    QPointer<QWidget> search = dynamic_cast<QWidget*>(logic.Search().Window());
    ASSERT_TRUE(search);
    const auto& directories = logic.Search().Directories();
    // Entries 1 and 2 are the two prefixes with the server name appended, in the order they were
    // registered.
    ASSERT_EQ(directories.size(), 3u);
    EXPECT_EQ(directories[1].Address, "users.localhost");
    EXPECT_EQ(directories[2].Address, "quiet.localhost");
    EXPECT_GE(server.waitSent("alice", "to=\"users.localhost\"", 30), 0); // asked for its fields
    // Deleting through the QPointer closes the window, and the QPointer itself then reads null.
    delete search.data();

    ASSERT_TRUE(logic.History().Open("bob@localhost"));
    QPointer<THistoryForm> history = dynamic_cast<THistoryForm*>(logic.History().Window());
    ASSERT_TRUE(history);
    auto* banner = history->findChild<TBannerWidget*>();
    ASSERT_NE(banner, nullptr);
    // The banner must sit inside the history form's BannerPanel, not elsewhere in the form.
    EXPECT_EQ(banner->parentWidget(), history->BannerPanel);
    THistoryRec entry("<message to=\"bob@localhost\"><body>hi</body></message>", QDateTime::currentDateTime());
    entry.PluginId = "DIRS";
    // An entry tagged DIRS gets the image that module registered, while an unknown id NONE falls
    // back to the plain message image.
    EXPECT_EQ(history->ImageOf(entry), 42);
    entry.PluginId = "NONE";
    EXPECT_EQ(history->ImageOf(entry), platform::ImgMessage);
    delete history.data();
}

// A library's transfer and banner commands reach the transfers and the
// banners, and the banner comes back as its event.
TEST_F(ClientWiring, LibrariesMakeTransfersAndAskForBanners)
{
    ASSERT_TRUE(server.setBanner("http://localhost/ad", "Reference banner", "anim"));
    Open();
    using Lib = TFakeLibrary<1>;
    ASSERT_TRUE(form->Logic()->Plugins().AddLinked(Lib::Record(1, "/nowhere/zuv_transfers.so")));
    form->Logic()->Plugins().RegisterAll();
    TFakeState& lib = Lib::State();

    std::int32_t value = 0;
    void* data = nullptr;
    // CREATETRANSFER hands back a new TTunnelRegList2 through data, tagged with the library's id
    // 1; the library fills in key, name and contact before CREATESERVER turns that same record
    // into a server.
    ASSERT_TRUE(lib.Command(OMBRIX_CMD_CREATETRANSFER, {}, &value, &data));
    ASSERT_NE(data, nullptr);
    auto* record = static_cast<TTunnelRegList2*>(data);
    EXPECT_EQ(record->PluginId, 1);
    record->TransferKey = "k1";
    record->DisplayName = "picture";
    record->Contact = "bob@localhost";
    const std::size_t servers = Transfers().Servers().ServerCount();
    EXPECT_TRUE(lib.Command(OMBRIX_CMD_CREATESERVER, {}, &value, &data));
    EXPECT_EQ(Transfers().Servers().ServerCount(), servers + 1);
    int notARecord = 0;
    void* stranger = &notARecord;
    // A pointer to anything other than a record from CREATETRANSFER is refused, and no server is
    // added for it.
    EXPECT_FALSE(lib.Command(OMBRIX_CMD_CREATESERVER, {}, &value, &stranger));

    TNCUserRec* bob = form->Model()->FindUser("bob@localhost");
    ASSERT_NE(bob, nullptr);
    struct Case {
        const char* what;
        std::int32_t command;
        std::string key;
        std::uint64_t contact;
        bool result;
    };
    // The contact travels as the user's Uid cast into the pointer argument: a zero Uid or a key
    // with a path part fails, while a known contact with a plain key succeeds for both serving and
    // receiving.
    for (const Case& c : {Case{"serve to a contact", OMBRIX_CMD_SERVEFILE, "photo_1", bob->Uid, true},
                          Case{"serve to nobody", OMBRIX_CMD_SERVEFILE, "photo_2", 0, false},
                          Case{"serve an unsafe key", OMBRIX_CMD_SERVEFILE, "../x", bob->Uid, false},
                          Case{"receive from a contact", OMBRIX_CMD_RECEIVEFILE, "photo_3", bob->Uid, true}}) {
        SCOPED_TRACE(c.what);
        std::int32_t userValue = 4;
        void* contact = reinterpret_cast<void*>(static_cast<std::uintptr_t>(c.contact));
        EXPECT_EQ(lib.Command(c.command, c.key, &userValue, &contact), c.result);
    }

    std::int32_t number = 9;
    // The number 9 must come back as both Arg and Value of the BANNERREADY event, with non-null
    // Data.
    ASSERT_TRUE(lib.Command(OMBRIX_CMD_GETBANNER, "468x60", &number));
    // Returns the first BANNERREADY event the library has received, or null; it scans again on
    // every poll as Events grows.
    const auto banner = [&] {
        for (const TEventCall& e : lib.Events)
            if (e.Code == OMBRIX_CB_BANNERREADY)
                return &e;
        return static_cast<const TEventCall*>(nullptr);
    };
    ASSERT_TRUE(WaitFor([&] { return banner() != nullptr; }));
    EXPECT_EQ(banner()->Arg, 9);
    EXPECT_EQ(banner()->Value, 9);
    EXPECT_NE(banner()->Data, nullptr);
}

} // namespace
} // namespace ombrix::test
