// The real session against a real Prosody: it logs in over the plain and the
// TLS port past the XML declaration and stream features Prosody sends, gets
// the roster, stores and reads back its private settings, shows the server's
// reason for a refused login, and asks about a certificate it cannot verify.

#include "ClientStack.h"
#include "ProsodyServer.h"

#include "session/IDRegList.h"
#include "xml/XMLParser.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace ombrix::test {
namespace {

std::string Diagnose(const ClientStack& c, const ProsodyServer& server)
{
    std::string text = "error windows:";
    for (const auto& e : c.sessionUi.errorWindows)
        text += " [" + e + "]";
    text += "; connection errors:";
    for (const auto& e : c.sessionUi.connectionErrors)
        text += " [" + e + "]";
    text += "; trust questions: " + std::to_string(c.sessionUi.trustQuestions.size());
    return text + "\nserver log:\n" + server.log();
}

// One answer of private storage as the client's router delivered it.
struct PrivateAnswer {
    std::string id;
    std::string type;
    std::string ns;  // of the stored element
    std::string via; // the text of its "via" child
};

class SessionInteropBase : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (!server_)
            server_ = std::make_unique<ProsodyServer>();
    }
    static void TearDownTestSuite() { server_.reset(); }
    void SetUp() override { ASSERT_TRUE(server_->started()) << server_->error(); }

    static Account AccountOf(const std::string& user, const std::string& password, bool tls)
    {
        return {server_->port(), server_->tlsPort(), server_->caPath(), tls, user, password};
    }

    static std::unique_ptr<ProsodyServer> server_;
};

std::unique_ptr<ProsodyServer> SessionInteropBase::server_;

class SessionInterop : public SessionInteropBase, public ::testing::WithParamInterface<bool> {};

TEST_P(SessionInterop, LogsInGetsTheRosterAndKeepsPrivateSettings)
{
    // An account per port, so that each run starts from an empty store.
    const std::string user = GetParam() ? "bob" : "alice";
    UseAccount(AccountOf(user, server_->password(user), GetParam()));
    ClientStack c;
    std::vector<PrivateAnswer> priv;
    std::vector<std::string> rosterTypes;
    c.session->Router().OnNamespace("jabber:iq:private", [&](ParserPtr p) {
        const TXMLTag* stored = p->FindTag("ombrix");
        priv.push_back({p->TagAttrAt(0, "id"), p->TagAttrAt(0, "type"), stored ? stored->Attr("xmlns") : "",
                        p->TagText("via")});
    });
    c.session->Router().OnNamespace("jabber:iq:roster", [&](ParserPtr p) {
        rosterTypes.push_back(p->TagAttrAt(0, "type"));
        c.roster->HandleRoster(std::move(p));
    });
    // The login's own requests carry generated ids; the test's own are named.
    auto privateAnswer = [&](const std::string& id, const std::string& ns) -> const PrivateAnswer* {
        for (const auto& a : priv)
            if ((id.empty() ? a.id != "read1" : a.id == id) && a.ns == ns)
                return &a;
        return nullptr;
    };

    c.Connect();
    ASSERT_TRUE(WaitFor([&] { return c.LoggedIn(); })) << Diagnose(c, *server_);
    EXPECT_EQ(c.session->OwnJid(), user + "@localhost/interop");
    // The roster result sends the initial presence; the settings and the
    // groups requests of the login are answered.
    ASSERT_TRUE(WaitFor([&] {
        return !rosterTypes.empty() && privateAnswer("", "client:settings") && privateAnswer("", "client:groups");
    })) << Diagnose(c, *server_);
    EXPECT_EQ(rosterTypes.front(), "result");
    EXPECT_FALSE(c.session->InitialPresencePending());
    EXPECT_EQ(privateAnswer("", "client:settings")->type, "result");

    // A contact added now comes back as a roster push.
    ASSERT_TRUE(c.send("<iq type=\"set\" id=\"add1\"><query xmlns=\"jabber:iq:roster\"><item jid=\"carol@localhost\" "
                       "name=\"Carol\"><group>Work</group></item></query></iq>"));
    ASSERT_TRUE(WaitFor([&] { return c.Model().FindUser("carol@localhost") != nullptr; })) << Diagnose(c, *server_);
    EXPECT_EQ(c.Model().FindUser("carol@localhost")->Name, "Carol");

    // Stored, acknowledged through the pending-request registry, read back.
    const std::string via = (GetParam() ? "tls-" : "plain-") + std::to_string(::getpid());
    std::string storeAnswer;
    RegisterRequest("store1", [&](ParserPtr p) { storeAnswer = p->TagAttrAt(0, "type"); }, c.session);
    ASSERT_TRUE(c.send("<iq type=\"set\" id=\"store1\"><query xmlns=\"jabber:iq:private\"><ombrix xmlns=\"client:settings\">"
                       "<stayontop>1</stayontop><via>" + via + "</via></ombrix></query></iq>"));
    ASSERT_TRUE(WaitFor([&] { return !storeAnswer.empty(); })) << Diagnose(c, *server_);
    EXPECT_EQ(storeAnswer, "result");
    ASSERT_TRUE(c.send("<iq type=\"get\" id=\"read1\"><query xmlns=\"jabber:iq:private\">"
                       "<ombrix xmlns=\"client:settings\"/></query></iq>"));
    ASSERT_TRUE(WaitFor([&] { return privateAnswer("read1", "client:settings"); })) << Diagnose(c, *server_);
    EXPECT_EQ(privateAnswer("read1", "client:settings")->type, "result");
    EXPECT_EQ(privateAnswer("read1", "client:settings")->via, via);

    // A disconnect drops the contacts; the next login brings them back and
    // its own settings request reads what was stored.
    c.Disconnect();
    ASSERT_TRUE(WaitFor([&] { return c.Ended() && c.Model().UserList.Empty(); })) << Diagnose(c, *server_);
    priv.clear();
    rosterTypes.clear();
    c.Connect();
    ASSERT_TRUE(WaitFor([&] { return c.LoggedIn() && privateAnswer("", "client:settings") && !rosterTypes.empty(); }))
        << Diagnose(c, *server_);
    EXPECT_EQ(privateAnswer("", "client:settings")->via, via);
    ASSERT_TRUE(WaitFor([&] { return c.Model().FindUser("carol@localhost") != nullptr; }));
    const TNCUserRec* carol = c.Model().FindUser("carol@localhost");
    EXPECT_EQ(carol->Name, "Carol");
    ASSERT_NE(carol->Group, nullptr);
    EXPECT_EQ(carol->Group->Name, "Work");
    EXPECT_GE(c.RowOf("carol@localhost"), 0);

    // Two logins: Prosody refuses the service's own requests (the address "set" and
    // others it does not know), and none of that reaches the user as an error window.
    EXPECT_EQ(c.sessionUi.errorWindows, std::vector<std::string>{}) << Diagnose(c, *server_);
    EXPECT_TRUE(c.sessionUi.connectionErrors.empty());
    EXPECT_TRUE(c.sessionUi.trustQuestions.empty()); // verified against the CA
    EXPECT_EQ(c.sessionUi.loginWindows, 0);
}

TEST_P(SessionInterop, RefusedLoginShowsTheServersReason)
{
    UseAccount(AccountOf("alice", "not-her-password", GetParam()));
    ClientStack c;
    c.Connect();
    ASSERT_TRUE(WaitFor([&] { return !c.sessionUi.errorWindows.empty(); })) << Diagnose(c, *server_);
    // Prosody sends only the condition element; it becomes the text.
    EXPECT_EQ(c.sessionUi.errorWindows, std::vector<std::string>{"Not authorized"});
    EXPECT_FALSE(c.LoggedIn());
    EXPECT_FALSE(c.session->ReconnectWanted());
    EXPECT_TRUE(c.sessionUi.connectionErrors.empty());
}

INSTANTIATE_TEST_SUITE_P(Ports, SessionInterop, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Tls" : "Plain"; });

TEST_F(SessionInteropBase, UnknownCertificateIsAskedAboutOnceThenTrusted)
{
    Account account = AccountOf("alice", server_->password("alice"), true);
    account.caFile.clear();
    UseAccount(account);
    ClientStack c;
    c.sessionUi.trustAnswer = true;
    c.Connect();
    ASSERT_TRUE(WaitFor([&] { return c.LoggedIn(); })) << Diagnose(c, *server_);
    EXPECT_EQ(c.sessionUi.trustQuestions, std::vector<std::string>{server_->sha256()});
    EXPECT_EQ(Settings.TrustedFingerprints, std::vector<std::string>{server_->sha256()});

    c.Disconnect();
    ASSERT_TRUE(WaitFor([&] { return c.Ended(); }));
    c.Connect();
    ASSERT_TRUE(WaitFor([&] { return c.LoggedIn(); })) << Diagnose(c, *server_);
    EXPECT_EQ(c.sessionUi.trustQuestions.size(), 1u);
    EXPECT_TRUE(c.sessionUi.connectionErrors.empty());
}

} // namespace
} // namespace ombrix::test
