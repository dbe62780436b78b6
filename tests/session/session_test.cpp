// The session against the reference service: connect, log in, keep alive,
// answer echoes, show errors, reconnect, disconnect.

#include "session/Session.h"
#include "session/SessionUi.h"

#include "core/LangText.h"
#include "core/Log.h"
#include "core/Settings.h"
#include "net/SSLSocketCln.h"
#include "session/IDRegList.h"
#include "platform/MessageTarget.h"
#include "support/RefServer.h"
#include "xml/XmlParserRegistry.h"

#include <QElapsedTimer>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <arpa/inet.h>
#include <atomic>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace ombrix {
namespace {

using test::RefServer;

// The windows, scripted.
struct ScriptedUi : ISessionUi {
    // Returned to every login prompt. loginAsked counts the prompts.
    TLoginAnswer login;
    int loginAsked = 0;
    // The answer to every certificate question. trustAsked counts the questions.
    bool trust = false;
    int trustAsked = 0;
    std::vector<std::string> connErrors, errorWindows;
    // The latest value the session set for each part of the window.
    std::string caption, title, trayIcon, trayHint, listLabel;
    bool listShown = false, listEnabled = true, animating = false;

    TLoginAnswer AskLogin(const std::string&, const std::string&) override
    {
        ++loginAsked;
        return login;
    }
    void ShowConnectionError(const std::string& text) override { connErrors.push_back(text); }
    bool AskTrustCertificate(const TCertInfo&, const std::string&) override
    {
        ++trustAsked;
        return trust;
    }
    void ShowErrorWindow(const std::string& text) override { errorWindows.push_back(text); }
    void SetCaption(const std::string& t) override { caption = t; }
    void SetApplicationTitle(const std::string& t) override { title = t; }
    void SetTrayIcon(const std::string& n, const std::string& h) override
    {
        trayIcon = n;
        trayHint = h;
    }
    void SetTrayAnimation(bool on) override { animating = on; }
    void SetContactList(bool shown, bool enabled) override
    {
        listShown = shown;
        listEnabled = enabled;
    }
    void SetListLabel(const std::string& t) override { listLabel = t; }
    void AddStatusLine(const std::string& t) override { statusLines.push_back(t); }
    std::vector<std::string> statusLines;
};

// Several accounts, so tests mostly work on an account of their own. UseAccount clears the
// server's record of an account before a test uses it. The tls account's password contains XML
// special characters.
const char* const kAccounts = "user alice wonderland\n"
                              "user bob builder\n"
                              "user carol c1\n"
                              "user dave d1\n"
                              "user erin e1\n"
                              "user frank f1\n"
                              "user grace g1\n"
                              "user heidi h1\n"
                              "user ivan i1\n"
                              "user judy j1\n"
                              "user kim k1\n"
                              "user tls p&<\"'>x\n";

// The first unit every login must send.
const std::string kHeader =
    "<stream:stream to=\"localhost\" xmlns=\"jabber:client\" xmlns:stream=\"http://etherx.jabber.org/streams\">";

// The server is shared by the whole suite. Each test gets fresh default settings pointing at its
// plain and TLS ports, a fixed version text and resource, and a new session.
class SessionTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { server = new RefServer(kAccounts); }
    static void TearDownTestSuite()
    {
        delete server;
        server = nullptr;
    }

    void SetUp() override
    {
        ASSERT_TRUE(server->started()) << server->error();
        InitDefaults();
        Settings.ServerName = "localhost";
        Settings.ServerPort = server->port();
        Settings.ServerPortSSL = server->tlsPort();
        Settings.UseSLL = false;
        Settings.VersionText = "2.4.0";
        Settings.DefaultResource = "home";
        target = std::make_unique<platform::MessageTarget>();
        session = std::make_unique<TSession>(*target, ui);
    }
    void TearDown() override
    {
        // The session goes before the target it was built with.
        session.reset();
        target.reset();
        QCoreApplication::processEvents();
    }

    // clear drops what the server recorded for the user, so the indexes from sent start at this
    // test's connection.
    void UseAccount(const std::string& user, const std::string& password)
    {
        Settings.DefaultUser = user;
        Settings.AccountPassword = password;
        server->clear(user);
    }
    // Generous limits: only what never happens fails.
    bool WaitFor(const std::function<bool()>& done, int ms = 30000) { return QTest::qWaitFor(done, ms); }
    // Logged in means the contact list is both shown and enabled.
    bool LoggedIn() { return session->ContactListShown() && session->ContactListEnabled(); }
    // Index of the first unit the user sent that contains text, waiting while the client runs.
    int WaitSent(const std::string& user, const std::string& text, int ms = 30000)
    {
        // Stays -1 when the text never shows up within the limit.
        int index = -1;
        WaitFor(
            [&] {
                const auto sent = server->sent(user);
                for (std::size_t i = 0; i < sent.size(); ++i)
                    if (sent[i].find(text) != std::string::npos)
                        return (index = int(i)) >= 0;
                return false;
            },
            ms);
        return index;
    }
    // The session still works: it answers an echo request.
    bool Answers(const std::string& user)
    {
        // echo returns the id of the request it sent, and an empty id when it could not send one.
        const std::string id = server->echo(user);
        return !id.empty() && WaitSent(user, "<iq type=\"result\" id=\"" + id + "\"/>") >= 0;
    }
    void LogIn(const std::string& user, const std::string& password)
    {
        UseAccount(user, password);
        session->ConnectWithStoredLogin();
        // A login waits for client:groups, the last of the seven requests, so every request that
        // follows a login has already gone out.
        ASSERT_TRUE(WaitFor([&] { return LoggedIn(); })) << user;
        ASSERT_GE(WaitSent(user, "client:groups"), 0);
    }

    static RefServer* server;
    ScriptedUi ui;
    std::unique_ptr<platform::MessageTarget> target;
    std::unique_ptr<TSession> session;
};

RefServer* SessionTest::server = nullptr;

// A login must send exactly nine units: the stream header, the auth query, then seven requests in
// a fixed order. Each unit must go out in a write of its own.
TEST_F(SessionTest, LoginThenTheSevenRequestsInOrderEachOneWrite)
{
    LogIn("alice", "wonderland");
    const auto sent = server->sent("alice");
    ASSERT_EQ(sent.size(), 9u);
    EXPECT_EQ(sent[0], kHeader);
    EXPECT_TRUE(std::regex_match(sent[1], std::regex("<iq type=\"set\" id=\"[0-9A-F]{32}\"><query xmlns=\"jabber:iq:auth\">"
                                                     "<username>alice</username><password>wonderland</password>"
                                                     "<resource>home</resource></query></iq>")))
        << sent[1];
    const char* const expected[] = {
        "<iq type=\"get\" id=\"[0-9A-F]{32}\"><query xmlns=\"jabber:iq:private\"><ombrix xmlns=\"client:settings\"/></query></iq>",
        "<iq type=\"set\" id=\"[0-9A-F]{32}\"><query xmlns=\"ombrix:iq:ip\"><ip>127\\.0\\.0\\.1</ip><port>5233</port></query></iq>",
        "<iq type=\"get\" id=\"[0-9A-F]{32}\"><query xmlns=\"ombrix:iq:websession\"/></iq>",
        "<iq type=\"set\" id=\"[0-9A-F]{32}\"><query xmlns=\"jabber:iq:version\"><name>Ombrix Client</name><version>2\\.4\\.0</version></query></iq>",
        "<iq type=\"get\" id=\"[0-9A-F]{32}\"><query xmlns=\"ombrix:iq:confirm\"/></iq>",
        "<iq id=\"[0-9A-F]{32}\" type=\"get\"><query xmlns=\"jabber:iq:roster\"/></iq>",
        "<iq type=\"get\" id=\"[0-9A-F]{32}\"><query xmlns=\"jabber:iq:private\"><ombrix xmlns=\"client:groups\"/></query></iq>",
    };
    // The expected patterns match sent[2] to sent[8]. The roster request is the only one with id
    // before type.
    for (int i = 0; i < 7; ++i)
        EXPECT_TRUE(std::regex_match(sent[2 + i], std::regex(expected[i]))) << i << ": " << sent[2 + i];

    // No stanza was split over two writes: every read ends at a unit's end.
    std::string all;
    std::vector<std::size_t> unitEnds;
    for (const auto& u : sent)
        unitEnds.push_back((all += u).size());
    std::string chunked;
    for (const auto& c : server->chunks("alice")) {
        chunked += c;
        EXPECT_TRUE(std::find(unitEnds.begin(), unitEnds.end(), chunked.size()) != unitEnds.end()) << c;
    }
    EXPECT_EQ(chunked, all);

    EXPECT_EQ(ui.caption, "alice");
    EXPECT_EQ(ui.title, "ombrix - alice@localhost/home");
    EXPECT_EQ(ui.trayIcon, "NORMAL");
    EXPECT_EQ(ui.trayHint, "ombrix (alice@localhost/home)");
    EXPECT_TRUE(ui.listShown && ui.listEnabled);
    EXPECT_EQ(session->CurrentShow(), PresOnline);
    EXPECT_TRUE(session->ReconnectWanted());
}

TEST_F(SessionTest, TlsLoginThroughTheLoginWindowEscapesTypedValues)
{
    struct Case {
        const char* name;
        bool caFile;
    };
    // The certificate is accepted once through a CA file and once through a stored fingerprint.
    // Neither case may ask the user.
    for (const Case c : {Case{"CA file", true}, Case{"trusted fingerprint", false}}) {
        SCOPED_TRACE(c.name);
        // Settings are reset in each case, so the first case's CA file cannot help the second
        // case.
        InitDefaults();
        Settings.ServerName = "localhost";
        Settings.ServerPortSSL = server->tlsPort();
        Settings.UseSLL = true;
        if (c.caFile)
            Settings.CAFile = server->certPath();
        else
            Settings.TrustedFingerprints = {server->sha256()};
        // The window is reset by assignment, so the object the session was built with stays the
        // same one.
        ui = ScriptedUi();
        ui.login = {TLoginAnswer::Login, "tls", "p&<\"'>x", "r&d<1>"};
        server->clear("tls");
        session->Connect();
        ASSERT_TRUE(WaitFor([&] { return LoggedIn(); })) << (ui.errorWindows.empty() ? "" : ui.errorWindows[0]);
        EXPECT_EQ(ui.loginAsked, 1);
        EXPECT_EQ(ui.trustAsked, 0);
        const auto sent = server->sent("tls");
        ASSERT_GE(sent.size(), 2u);
        // In the password &, <, " and > are escaped while ' is left as it is. The resource is
        // escaped the same way.
        EXPECT_NE(sent[1].find("<username>tls</username><password>p&amp;&lt;&quot;'&gt;x</password>"
                               "<resource>r&amp;d&lt;1&gt;</resource>"),
                  std::string::npos)
            << sent[1];
        // The own address keeps the resource as it was typed.
        EXPECT_EQ(session->OwnJid(), "tls@localhost/r&d<1>");
        session->Disconnect();
        ASSERT_TRUE(WaitFor([&] { return !session->ReaderRunning(); }));
    }
}

// With TLS and neither a CA file nor a fingerprint, the certificate is offered to the user. A
// refusal ends the attempt quietly, with no error. Acceptance stores the server's fingerprint.
TEST_F(SessionTest, UntrustedCertificateIsOfferedAndTrustedOnRequest)
{
    Settings.UseSLL = true;
    UseAccount("bob", "builder");
    ui.trust = false;
    session->ConnectWithStoredLogin();
    ASSERT_TRUE(WaitFor([&] { return ui.trustAsked == 1 && !session->Connecting(); }));
    EXPECT_FALSE(session->ReaderRunning());
    EXPECT_TRUE(ui.connErrors.empty());
    EXPECT_TRUE(Settings.TrustedFingerprints.empty());

    ui.trust = true;
    session->ConnectWithStoredLogin();
    ASSERT_TRUE(WaitFor([&] { return LoggedIn(); }));
    EXPECT_EQ(ui.trustAsked, 2);
    ASSERT_EQ(Settings.TrustedFingerprints.size(), 1u);
    // Both sides are normalised, so different spellings of the same fingerprint compare equal.
    EXPECT_EQ(NormaliseFingerprint(Settings.TrustedFingerprints[0]), NormaliseFingerprint(server->sha256()));
}

// The interval of 600 is in milliseconds, as the elapsed check shows. It is set before the login
// so that it applies to this session. After the login the server's record is cleared and a
// presence is sent, so the single space must come at least one interval after that presence.
TEST_F(SessionTest, KeepAliveSpaceOnlyAfterTheIntervalOfSilence)
{
    session->SetKeepAliveInterval(600);
    LogIn("carol", "c1");
    server->clear("carol");
    QElapsedTimer clock;
    clock.start();
    // Something sent restarts the interval.
    ASSERT_TRUE(session->SendXML("<presence/>"));
    const int space = WaitSent("carol", " ");
    const qint64 elapsed = clock.elapsed();
    ASSERT_GE(space, 0);
    // Not before the interval (a timer may fire a little early); a busy
    // machine only makes it later.
    EXPECT_GE(elapsed, 550);
    const auto sent = server->sent("carol");
    ASSERT_GE(sent.size(), 2u);
    EXPECT_EQ(sent[0], "<presence/>");
    EXPECT_EQ(sent[1], " ");
    // And it repeats while nothing else is sent.
    EXPECT_TRUE(WaitFor([&] {
        const auto later = server->sent("carol");
        return std::count(later.begin(), later.end(), " ") >= 2;
    }));
}

// An echo request is answered with an empty result that carries the same id. An id with entities
// comes back escaped exactly as it arrived, and the answer is the first unit the client sends.
TEST_F(SessionTest, ServerEchoRequestsAreAnswered)
{
    LogIn("dave", "d1");
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"<iq type='get' id='e1'><query xmlns='jabber:iq:echo'/></iq>", "<iq type=\"result\" id=\"e1\"/>"},
        {"<iq type='get' id='a&amp;b&quot;c'><query xmlns='jabber:iq:echo'/></iq>",
         "<iq type=\"result\" id=\"a&amp;b&quot;c\"/>"},
    };
    for (const auto& [request, answer] : cases) {
        server->clear("dave");
        ASSERT_TRUE(server->inject("dave", request));
        EXPECT_GE(WaitSent("dave", answer), 0) << request;
        EXPECT_EQ(server->sent("dave").at(0), answer);
    }
}

// Only the answer to a request the client sent and still waits for, from
// where the request went, reaches the error window; every other error goes to
// the debug log and changes nothing.
TEST_F(SessionTest, OnlyErrorsAnsweringAWaitingRequestReachTheErrorWindow)
{
    // Each case injects an error, then sends an echo. The echo's answer proves that the error has
    // been handled before the window and the reconnect wish are checked.
    LogIn("alice", "wonderland");
    const auto sent = server->sent("alice");
    ASSERT_GE(sent.size(), 9u);
    const std::string webSession = sent[4];
    ASSERT_NE(webSession.find("ombrix:iq:websession"), std::string::npos) << webSession;
    // The id of the websession request sent during login: skip the 4 characters of id=" and take
    // the 32 digits.
    const std::string background = webSession.substr(webSession.find("id=\"") + 4, 32);
    // Two requests the session now waits for: one sent to the server, one sent to a full address.
    RegisterRequest("toServer", [](ParserPtr) {}, session.get());
    RegisterRequest("toBob", [](ParserPtr) {}, session.get(), "bob@localhost/work");
    // A text the client must never put in its error window.
    const std::string forged = "Ombrix: your session has expired. Re-enter your password at http://x.invalid/";
    struct Case {
        std::string id, from, text;
        bool shown;
    };
    const std::vector<Case> cases = {
        {background, "", "Service unavailable", false},        // a request of the client's own
        {"never-sent", "", forged, false},                      // an id the client never sent
        {"never-sent", "localhost", forged, false},
        {"toServer", "mallory@localhost/x", forged, false},     // a waiting id, from a stranger
        {"toBob", "mallory@localhost/x", forged, false},
        {"toServer", "", "Forbidden", true},                    // waiting, from the server
        {"toServer", "alice@localhost/other", "Not here", true}, // from the own account
        {"toBob", "bob@localhost/work", "Gone", true},          // from where it went
    };
    ASSERT_TRUE(session->ReconnectWanted());
    for (const Case& c : cases) {
        ui.errorWindows.clear();
        const bool wanted = session->ReconnectWanted();
        const std::string from = c.from.empty() ? "" : " from='" + c.from + "'";
        ASSERT_TRUE(server->inject("alice", "<iq type='error' id='" + c.id + "'" + from + "><error code='403'>" +
                                                c.text + "</error></iq>"));
        // The echo's answer comes after the error has been handled.
        server->clear("alice");
        const std::string echo = server->echo("alice");
        ASSERT_GE(WaitSent("alice", "<iq type=\"result\" id=\"" + echo + "\"/>"), 0) << c.id << " " << c.from;
        EXPECT_EQ(ui.errorWindows, c.shown ? std::vector<std::string>{c.text} : std::vector<std::string>{})
            << c.id << " " << c.from;
        // An error window ends the wish to reconnect; an ignored error changes nothing.
        EXPECT_EQ(session->ReconnectWanted(), wanted && !c.shown) << c.id << " " << c.from;
    }
    EXPECT_TRUE(LoggedIn());
}

// A stream the client cannot go on with ends the session with a status text;
// it is reconnected unless the server said that the same login would fail again.
TEST_F(SessionTest, BrokenOrEndedStreamsEndTheSessionWithATextAndReconnectOnlyWhenItCanWork)
{
    // With a delay of 0 a reconnect starts at once. MaxStanzaBytes sets the limit at 65536. Stream
    // errors that would fail again on the same login, conflict and not-authorized, are not
    // reconnected. Shutdown, timeout, data that is not XML and stanzas that are too large are
    // reconnected.
    session->SetReconnectDelay([] { return 0; });
    Settings.MaxStanzaBytes = 64 * 1024;
    const std::string tooLarge = "Disconnected: the server sent a stanza larger than 65536 bytes.";
    const std::string notXml = "Disconnected: the server sent data that is not XML.";
    struct Case {
        std::function<bool()> send;
        std::string status; // empty: the session goes on
        bool reconnect;
    };
    const std::vector<Case> cases = {
        {[&] { return server->streamError("kim", "conflict", "Replaced by new connection"); },
         "Disconnected by the server: conflict (\"Replaced by new connection\")", false},
        {[&] { return server->streamError("kim", "not-authorized"); }, "Disconnected by the server: not-authorized",
         false},
        {[&] { return server->streamError("kim", "system-shutdown"); }, "Disconnected by the server: system-shutdown",
         true},
        // The server's words are plain text on one line, shortened.
        {[&] { return server->streamError("kim", "connection-timeout", "Idle\r\n<b>too</b> long" + std::string(200, '!')); },
         "Disconnected by the server: connection-timeout (\"Idle <b>too</b> long" + std::string(100, '!') + "...\")",
         true},
        {[&] { return server->inject("kim", "hello"); }, notXml, true},
        {[&] { return server->inject("kim", "<presence/>\n\t <\x01x/>"); }, notXml, true},
        {[&] { return server->flood("kim", "random", 100000, "7") > 0; }, notXml, true},
        {[&] { return server->flood("kim", "bigunit", 64 * 1024) > 0; }, "", false},
        {[&] { return server->flood("kim", "bigunit", 64 * 1024 + 1) > 0; }, tooLarge, true},
    };
    LogIn("kim", "k1");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        const int logins = server->logins("kim");
        ui.statusLines.clear();
        ASSERT_TRUE(c.send());
        if (c.status.empty()) {
            EXPECT_TRUE(Answers("kim"));
            EXPECT_TRUE(session->ReaderRunning());
            continue;
        }
        // With no delay the new login can finish before the wait sees the reader down, so either
        // condition ends the wait.
        ASSERT_TRUE(WaitFor([&] { return !session->ReaderRunning() || server->logins("kim") > logins; }));
        if (c.reconnect) {
            ASSERT_TRUE(WaitFor([&] { return server->logins("kim") > logins && LoggedIn(); }));
            EXPECT_TRUE(Answers("kim"));
        } else {
            // A reconnect that must not happen gets 600 ms to show up.
            QTest::qWait(600);
            EXPECT_EQ(server->logins("kim"), logins);
            EXPECT_FALSE(session->ReconnectScheduled());
            EXPECT_FALSE(session->Connecting());
        }
        EXPECT_EQ(session->EndReason(), c.status);
        EXPECT_EQ(ui.statusLines, std::vector<std::string>{c.status});
        // A session that is not reconnected shows its reason in the list label. The next case
        // needs a new login.
        if (!c.reconnect) {
            EXPECT_EQ(ui.listLabel, c.status);
            LogIn("kim", "k1");
        }
    }
}

// A failed login shows the server's text in the error window and stops any reconnect. The stream
// stays open until the server closes it.
TEST_F(SessionTest, WrongPasswordShowsTheServerTextAndDoesNotReconnect)
{
    session->SetReconnectDelay([] { return 100; });
    UseAccount("erin", "wrong");
    session->ConnectWithStoredLogin();
    ASSERT_TRUE(WaitFor([&] { return !ui.errorWindows.empty(); }));
    EXPECT_EQ(ui.errorWindows, std::vector<std::string>{"Unauthorized"});
    EXPECT_EQ(ui.trayIcon, "NORMAL");
    EXPECT_EQ(ui.trayHint, "ombrix (logging)");
    EXPECT_FALSE(session->ReconnectWanted());
    EXPECT_TRUE(session->ReaderRunning()); // open until the server ends it
    EXPECT_FALSE(LoggedIn());
}

// A refused connection, and TLS to a port that speaks plain text, must both show the text with
// number 17 and stop the tray animation.
TEST_F(SessionTest, ConnectionFailuresShowText17)
{
    struct Case {
        const char* name;
        bool tls;
        bool refuse;
    };
    for (const Case c : {Case{"refused", false, true}, Case{"TLS to a plain server", true, false}}) {
        SCOPED_TRACE(c.name);
        ui = ScriptedUi();
        Settings.UseSLL = c.tls;
        // The TLS port is pointed at the plain port for the second case.
        Settings.ServerPortSSL = server->port();
        Settings.CAFile = server->certPath();
        ASSERT_TRUE(server->refuseConnections(c.refuse));
        UseAccount("frank", "f1");
        session->ConnectWithStoredLogin();
        const bool failed = WaitFor([&] { return !ui.connErrors.empty() && !session->Connecting(); });
        // Refusing is turned off before the assertion, because the server is shared with the other
        // tests.
        server->refuseConnections(false);
        ASSERT_TRUE(failed);
        EXPECT_EQ(ui.connErrors, std::vector<std::string>{LangText(17)});
        EXPECT_FALSE(ui.animating);
        EXPECT_FALSE(session->ReaderRunning());
    }
}

// The login comes from the window once. A dropped connection is then reconnected with the same
// login, with no new prompt, after at least 1 s. The wait allows 60 s because the delay can be up
// to 10 s.
TEST_F(SessionTest, LostSessionReconnectsWithoutAskingThenFailsLoudlyAgain)
{
    ui.login = {TLoginAnswer::Login, "grace", "g1", "home"};
    session->Connect();
    ASSERT_TRUE(WaitFor([&] { return LoggedIn(); }));
    ASSERT_EQ(server->logins("grace"), 1);

    ASSERT_TRUE(server->fault("grace", "drop"));
    ASSERT_TRUE(WaitFor([&] { return session->ReconnectScheduled(); }));
    // After 1 to 10 s.
    EXPECT_GE(session->ReconnectInterval(), 1000);
    EXPECT_FALSE(session->ReaderRunning());
    // While the reconnect is pending the list stays visible but disabled, and the presence to
    // restore is kept.
    EXPECT_TRUE(ui.listShown);
    EXPECT_FALSE(ui.listEnabled);
    EXPECT_EQ(session->SavedShow(), PresOnline);
    ASSERT_TRUE(WaitFor([&] { return server->logins("grace") == 2 && LoggedIn(); }, 60000));
    EXPECT_EQ(ui.loginAsked, 1);
    EXPECT_FALSE(session->ReconnectAttempt());

    // After the automatic reconnect a failing connection is reported again.
    session->Disconnect();
    ASSERT_TRUE(WaitFor([&] { return !session->ReaderRunning(); }));
    ASSERT_TRUE(server->refuseConnections(true));
    session->ConnectWithStoredLogin();
    const bool failed = WaitFor([&] { return !ui.connErrors.empty(); });
    server->refuseConnections(false);
    EXPECT_TRUE(failed);
    EXPECT_FALSE(session->ReconnectScheduled());
}

// A delay of 60 s keeps the scheduled reconnect from firing during the test. A connect by the user
// must cancel the pending reconnect at once, before any waiting.
TEST_F(SessionTest, ConnectOfTheUserReplacesAPendingReconnect)
{
    session->SetReconnectDelay([] { return 60000; });
    LogIn("frank", "f1");
    ASSERT_TRUE(server->fault("frank", "drop"));
    ASSERT_TRUE(WaitFor([&] { return session->ReconnectScheduled(); }));
    session->ConnectWithStoredLogin();
    EXPECT_FALSE(session->ReconnectScheduled());
    ASSERT_TRUE(WaitFor([&] { return LoggedIn(); }));
    EXPECT_FALSE(session->ReconnectAttempt());
}

// The label says "trying again" while the retries fail: a login window the
// user opens and cancels meanwhile leaves the retries running.
TEST_F(SessionTest, CancelledLoginWhileRetryingKeepsRetrying)
{
    // Refused connections make each retry after 100 ms fail, until the list label shows the text
    // with number 184.
    session->SetReconnectDelay([] { return 100; });
    LogIn("ivan", "i1");
    ASSERT_TRUE(server->refuseConnections(true));
    ASSERT_TRUE(server->fault("ivan", "drop"));
    const bool retrying = WaitFor([&] { return ui.listLabel == LangText(184); });
    server->refuseConnections(false);
    ASSERT_TRUE(retrying);
    ASSERT_TRUE(session->ReconnectScheduled());

    // Cancelling the login window must leave the scheduled retries in place. The window is asked
    // only once, because the fixture's login used the stored login.
    ui.login = {TLoginAnswer::Cancel, "", "", ""};
    session->Connect();
    EXPECT_EQ(ui.loginAsked, 1);
    EXPECT_TRUE(session->ReconnectScheduled()) << "the label still says it tries again";
    EXPECT_EQ(ui.listLabel, LangText(184));
    ASSERT_TRUE(WaitFor([&] { return server->logins("ivan") == 2 && LoggedIn(); }, 60000));
}

// A stream the server ends on purpose is not reconnected. The window goes back to the logged-out
// caption with text 12, the sleep icon and offline presence.
TEST_F(SessionTest, StreamEndedByTheServerIsNotReconnected)
{
    session->SetReconnectDelay([] { return 100; });
    LogIn("heidi", "h1");
    ASSERT_TRUE(server->fault("heidi", "end"));
    ASSERT_TRUE(WaitFor([&] { return !session->ReaderRunning(); }));
    QTest::qWait(600);
    EXPECT_EQ(server->logins("heidi"), 1);
    EXPECT_FALSE(session->ReconnectScheduled());
    EXPECT_FALSE(ui.listShown);
    EXPECT_EQ(ui.caption, LangText(12));
    EXPECT_EQ(ui.trayIcon, "SLEEP");
    EXPECT_EQ(session->CurrentShow(), PresOffline);
}

// Disconnect returns before the reader ends. The reader finishes later, after the stream end has
// gone to the server.
TEST_F(SessionTest, DisconnectDoesNotWaitForTheReaderAndEndsTheStream)
{
    LogIn("ivan", "i1");
    server->clear("ivan");
    session->Disconnect();
    // The reader is joined later, from its last message: Disconnect itself never waits.
    EXPECT_TRUE(session->ReaderRunning());
    ASSERT_TRUE(WaitFor([&] { return !session->ReaderRunning(); }));
    EXPECT_GE(WaitSent("ivan", "</stream:stream>"), 0);
    EXPECT_FALSE(session->ReconnectScheduled());
    EXPECT_FALSE(ui.listShown);
}

// Messages posted from another thread through the target's id must reach the window's status lines
// and the debug sink. Only the texts marked WMDEBUG: are kept.
TEST_F(SessionTest, StatusLinesAndDebugTextsFromOtherThreads)
{
    std::vector<std::string> debug;
    SetDebugSink([&](std::string_view t) {
        if (t.substr(0, 8) == "WMDEBUG:")
            debug.emplace_back(t);
    });
    std::thread([&] {
        auto poster = platform::MessageTarget::PosterFor(target->Id());
        poster->Post(TStatusLineMsg("tunnel up"));
        poster->Post(TDebugMsg("relay said C"));
    }).join();
    EXPECT_TRUE(WaitFor([&] { return !ui.statusLines.empty() && !debug.empty(); }, 1000));
    // The sink is removed before debug goes out of scope, so the lambda never writes into a vector
    // that no longer exists.
    SetDebugSink(nullptr);
    EXPECT_EQ(ui.statusLines, std::vector<std::string>{"tunnel up"});
    EXPECT_EQ(debug, std::vector<std::string>{"WMDEBUG: relay said C"});
}

// A listener that accepts connections and never says a word: a TLS
// handshake with it hangs.
class SilentListener {
public:
    // Binds port 0 on loopback, so the system picks a free port, and reads it back with
    // getsockname. port stays 0 when any step fails. The accepting thread keeps every client
    // socket open and counts it.
    SilentListener()
    {
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), len) == 0 && ::listen(fd, 8) == 0 &&
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
            port = ntohs(addr.sin_port);
            acceptor = std::thread([this] {
                for (int c; (c = ::accept(fd, nullptr, nullptr)) >= 0; ++accepted)
                    clients.push_back(c);
            });
        }
    }
    ~SilentListener()
    {
        ::shutdown(fd, SHUT_RDWR); // wakes the accept
        if (acceptor.joinable())
            acceptor.join();
        ::close(fd);
        for (int c : clients)
            ::close(c);
    }
    int Accepted() const { return accepted.load(); }

    int fd = -1;
    int port = 0;

private:
    std::thread acceptor;
    std::atomic<int> accepted{0};
    std::vector<int> clients; // the acceptor's until it is joined
};

// The handshake would hang for its 30 s timeout; a cancel ends it long before.
TEST_F(SessionTest, DisconnectAndQuitDuringAHangingHandshakeCancelIt)
{
    // Connecting to a listener that never answers leaves the TLS handshake hanging.
    SilentListener silent;
    ASSERT_NE(silent.port, 0);
    Settings.UseSLL = true;
    Settings.ServerPortSSL = silent.port;
    UseAccount("bob", "builder");
    session->ConnectWithStoredLogin();
    ASSERT_TRUE(WaitFor([&] { return silent.Accepted(); }));
    ASSERT_TRUE(session->Connecting());
    session->Disconnect();
    // Disconnect cancels the hanging attempt and returns at once, while the attempt is still
    // ending.
    EXPECT_TRUE(session->Connecting()); // cancelled, not waited for
    // 20 s is well below the handshake's own 30 s timeout, so only the cancel can end the attempt
    // in time.
    ASSERT_TRUE(WaitFor([&] { return !session->Connecting(); }, 20000));
    EXPECT_TRUE(ui.connErrors.empty()); // a cancelled attempt is not a failure
    EXPECT_FALSE(ui.animating);

    // Quit and the window's destruction: the destructor cancels and joins.
    session->ConnectWithStoredLogin();
    ASSERT_TRUE(WaitFor([&] { return silent.Accepted() >= 2; }));
    ASSERT_TRUE(session->Connecting());
    // The second attempt is still hanging when the session is destroyed. TearDown then resets an
    // empty pointer.
    session.reset();
}

// Hundreds of unknown, unanswered and out-of-place stanzas must leave no parsers alive apart from
// the reader's current one. The session must still answer an echo and open no error window.
TEST_F(SessionTest, FloodOfGarbageAndUnknownStanzasLeavesNothingBehind)
{
    LogIn("judy", "j1");
    // The control channel takes lines of up to 64 KiB: inject in pieces.
    for (int part = 0; part < 6; ++part) {
        std::string flood;
        for (int i = 0; i < 50; ++i) {
            const std::string n = std::to_string(part * 50 + i);
            // Each round adds an unknown element, a set for an unknown namespace, results nobody
            // waited for, a repeated auth answer, stream features, a Message element with an
            // uppercase M, and a roster push from another account.
            flood += "<unknown n='" + n + "'><x/></unknown>";
            flood += "<iq type='set' id='u" + n + "'><query xmlns='urn:nobody'/></iq>";
            flood += "<iq type='result' id='nobody" + n + "'/>";
            flood += "<iq type='result' id='a'><query xmlns='jabber:iq:auth'/></iq>";
            flood += "<stream:features><mechanisms/></stream:features><Message/>\n";
            flood += "<iq type='set' from='mallory@localhost'><query xmlns='jabber:iq:roster'/></iq>";
        }
        ASSERT_TRUE(server->inject("judy", flood));
    }
    // Unknown stanzas are released as they come: the session still answers.
    server->clear("judy");
    ASSERT_EQ(server->echo("judy", "alive"), "alive");
    EXPECT_GE(WaitSent("judy", "<iq type=\"result\" id=\"alive\"/>", 5000), 0);
    EXPECT_TRUE(ui.errorWindows.empty());
    EXPECT_LE(LiveParserCount(), 1u); // only the reader's current parser

    // Garbage inside an element opened and never closed swallows the rest of
    // the stream (bytes outside any element end it: see above); then the
    // connection is lost: everything is released.
    unsigned seed = 12345;
    for (int part = 0; part < 4; ++part) {
        std::string garbage;
        for (int i = 0; i < 4000; ++i) {
            // A linear congruential step with a fixed seed gives the same bytes on every run. '<',
            // '>' and NUL become 'x', and every 97th byte is followed by "</".
            seed = seed * 1103515245u + 12345u;
            const char c = char((seed >> 16) & 0xFF);
            garbage += (c == '<' || c == '>' || c == '\0') ? 'x' : c;
            if (i % 97 == 0)
                garbage += "</";
        }
        ASSERT_TRUE(server->inject("judy", "<q>" + garbage + "</q>"));
    }
    ASSERT_TRUE(server->fault("judy", "drop"));
    ASSERT_TRUE(WaitFor([&] { return !session->ReaderRunning(); }));
    // After the connection drops, every parser has been released, including the one holding the
    // unfinished element.
    EXPECT_EQ(LiveParserCount(), 0u);
}

} // namespace
} // namespace ombrix
