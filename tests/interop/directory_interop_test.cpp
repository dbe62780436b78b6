// vCards and search against a real Prosody: the own card saved from the
// window is read back by a plain client field by field; a card a plain
// client stored (entities and a 200 KB PHOTO) is shown read-only; a contact
// without a card shows empty pages; the server's answer to a search is
// handled without an error window.

#include "ClientStack.h"
#include "ProsodyServer.h"
#include "RawClient.h"
#include "directory/DirectoryWindows.h"

#include "directory/Profiles.h"
#include "directory/UserSearch.h"
#include "directory/forms/SearchForm.h"
#include "directory/forms/UserInfo.h"

#include <QApplication>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTabWidget>

#include <gtest/gtest.h>

namespace ombrix::test {
namespace {

// alice's client with the directory windows.
struct Alice {
    explicit Alice(const ProsodyServer& server)
    {
        // This runs in the body, after every member including logic has been built, but before
        // ConnectWithStoredLogin reads the stored login.
        UseAccount({server.port(), server.tlsPort(), server.caPath(), false, "alice", server.password("alice")});
        // The same DirectoryWindows fills both window pointers given to TSubsystems and is linked
        // back to the logic here.
        ui.logic = logic.get();
        logic->Session().ConnectWithStoredLogin();
    }
    ~Alice()
    {
        // Teardown order: windows closed, then the session disconnected and its reader allowed to
        // stop, and only then the subsystems destroyed, so no reader thread outlives the objects
        // it uses.
        ui.Close();
        logic->Session().Disconnect();
        WaitFor([&] { return !logic->Session().ReaderRunning() && !logic->Session().Connecting(); });
        logic.reset();
        // Lets events posted during teardown run while the Qt objects still exist.
        QCoreApplication::processEvents();
    }
    platform::MessageTarget target;
    InteropSessionUi sessionUi;
    InteropRosterUi rosterUi;
    InteropMessagingUi messagingUi;
    DirectoryWindows ui;
    // Declared after the UI stubs because it keeps references to them; member order makes sure
    // they are built first and destroyed last.
    std::unique_ptr<TSubsystems> logic =
        std::make_unique<TSubsystems>(target, TSubsystemUis{sessionUi, rosterUi, messagingUi, &ui, &ui});
};

// Returns the text between the first open and the next close after it; for "<A>x</A>" with "<A>"
// and "</A>", a=0, b=4 and substr(3, 1) gives "x". A missing open yields a marker that shows up in
// the failed expectation, and a missing close takes the rest of the text.
std::string Between(const std::string& text, const std::string& open, const std::string& close)
{
    const auto a = text.find(open);
    if (a == std::string::npos)
        return "<missing " + open + ">";
    const auto b = text.find(close, a + open.size());
    return text.substr(a + open.size(), b - a - open.size());
}

class DirectoryInterop : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server.started()) << server.error();
        alice = std::make_unique<Alice>(server);
        ASSERT_TRUE(WaitFor([&] { return alice->logic->Session().ContactListShown(); })) << server.log();
    }
    void TearDown() override { alice.reset(); }
    // alice takes a contact into her roster through the server.
    void AddContact(const std::string& jid)
    {
        alice->logic->Send("<iq type='set' id='add-" + jid + "'><query xmlns='jabber:iq:roster'><item jid='" + jid +
                           "' name='" + jid + "'/></query></iq>");
        // The roster push adds the contact to the model; waiting for it makes OpenContact find the
        // contact.
        ASSERT_TRUE(WaitFor([&] { return alice->logic->Model().FindUser(jid) != nullptr; })) << server.log();
    }

    // Each test gets its own server with these three accounts, so stored cards and rosters do not
    // leak between tests.
    ProsodyServer server{{{"alice", "alice-pw"}, {"bob", "bob-pw"}, {"carol", "carol-pw"}}};
    std::unique_ptr<Alice> alice;
};

TEST_F(DirectoryInterop, OwnCardSavedInTheWindowIsReadBackByAPlainClient)
{
    ASSERT_TRUE(alice->logic->Profiles().OpenOwnProfile());
    // QPointer turns null if the window is deleted, so the wait below checks it before touching
    // its buttons instead of reading a dangling pointer.
    QPointer<TUserInfo> w = alice->ui.info;
    // OpenOwnProfile only starts the fetch; waiting on the OK button avoids a fixed delay before
    // typing into the fields.
    ASSERT_TRUE(WaitFor([&] { return w && w->OkButton->isEnabled(); })) << server.log();
    // The values carry &, <, >, ' and " plus non-ASCII text, so the checks below cover escaping on
    // the wire and UTF-8.
    w->FirstEdit->setText("AT&T <x>");
    w->LastEdit->setText("O'Neil \"Q\"");
    w->NicknameEdit->setText("ally");
    w->PrimaryEmailEdit->setText("alice@example.org");
    w->Home.City->setText("Zürich");
    w->OkButton->click();

    RawClient bob;
    ASSERT_TRUE(bob.Login(server.port(), "bob", "bob-pw", "raw")) << bob.Received();
    // Prosody stores the set after answering it; ask until the card is there.
    std::string reply;
    ASSERT_TRUE(WaitFor([&] {
        // The counter persists across retries, so each poll gets a fresh id and ReadUntil waits
        // for that reply rather than matching an older one still held in Received().
        static int n = 0;
        const std::string id = "v" + std::to_string(++n);
        bob.Send("<iq type='get' to='alice@localhost' id='" + id + "'><vCard xmlns='vcard-temp'/></iq>");
        if (!bob.ReadUntil("id='" + id + "'"))
            return false;
        // Only the text from this reply's id onward is kept, so a GIVEN from an earlier, partial
        // reply cannot satisfy the check.
        reply = bob.Received().substr(bob.Received().find("id='" + id + "'"));
        return reply.find("GIVEN") != std::string::npos;
    })) << bob.Received();
    // In element text, & < and > must arrive escaped; "AT&T <x>" becomes "AT&amp;T &lt;x&gt;".
    EXPECT_EQ(Between(reply, "<GIVEN>", "</GIVEN>"), "AT&amp;T &lt;x&gt;");
    const std::string family = Between(reply, "<FAMILY>", "</FAMILY>");
    // Apostrophe and quote may legally appear raw or escaped in element text, so both forms are
    // accepted.
    EXPECT_TRUE(family == "O&apos;Neil &quot;Q&quot;" || family == "O'Neil \"Q\"") << family;
    EXPECT_EQ(Between(reply, "<NICKNAME>", "</NICKNAME>"), "ally");
    EXPECT_EQ(Between(reply, "<LOCALITY>", "</LOCALITY>"), "Zürich");
    // Searched anywhere in the reply, so the test does not depend on how the email's elements are
    // nested.
    EXPECT_NE(reply.find("alice@example.org"), std::string::npos) << reply;
    EXPECT_TRUE(alice->sessionUi.errorWindows.empty());
}

TEST_F(DirectoryInterop, ACardWithEntitiesAndABigPhotoIsShownReadOnly)
{
    // SASL: before it the server limits stanzas to a few kilobytes.
    RawClient bob;
    // SASL PLAIN credentials are a null byte, the user, a null byte and the password; the explicit
    // length is needed because the embedded nulls would end a C-string length at the first byte.
    const std::string credentials = QByteArray("\0bob\0bob-pw", 12).toBase64().toStdString();
    ASSERT_TRUE(bob.LoginSasl(server.port(), credentials, "raw")) << bob.Received();
    std::string photo;
    // The chunk is repeated until the text reaches at least 204800 bytes (200 * 1024); the last
    // pass may go past that.
    while (photo.size() < 200 * 1024)
        photo += "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==";
    // The card mixes predefined entities with a numeric character reference, which the client must
    // resolve to give the "Builder" expected below.
    ASSERT_TRUE(bob.Send("<iq type='set' id='store'><vCard xmlns='vcard-temp'><N><GIVEN>Bob &amp; &lt;Co&gt;</GIVEN>"
                         "<FAMILY>&#66;uilder</FAMILY></N><EMAIL><INTERNET/>bob@example.org</EMAIL><PHOTO><TYPE>"
                         "image/png</TYPE><BINVAL>" + photo + "</BINVAL></PHOTO></vCard></iq>"));
    // On failure only the last 600 bytes are shown; the ternary keeps the start at 0 when less was
    // received, avoiding an unsigned underflow.
    ASSERT_TRUE(bob.ReadUntil("id='store'")) << bob.Received().substr(bob.Received().size() > 600 ? bob.Received().size() - 600 : 0);
    ASSERT_EQ(bob.Received().find("type='error'"), std::string::npos) << bob.Received().substr(0, 2000);

    AddContact("bob@localhost");
    ASSERT_TRUE(alice->logic->Profiles().OpenContact("bob@localhost"));
    QPointer<TUserInfo> w = alice->ui.info;
    // The card arrives asynchronously; a non-empty first name is the sign that it has been shown.
    ASSERT_TRUE(WaitFor([&] { return w && !w->FirstEdit->text().isEmpty(); })) << server.log();
    EXPECT_EQ(w->FirstEdit->text(), "Bob & <Co>");
    EXPECT_EQ(w->LastEdit->text(), "Builder");
    EXPECT_EQ(w->PrimaryEmailEdit->text(), "bob@example.org");
    EXPECT_TRUE(w->FirstEdit->isReadOnly());
    // This card has N, EMAIL and PHOTO, and exactly one of its elements is kept in OtherElements.
    EXPECT_EQ(alice->logic->Profiles().Card().OtherElements.size(), 1u);
    EXPECT_TRUE(alice->sessionUi.errorWindows.empty());
    EXPECT_TRUE(alice->ui.messages.empty());
}

TEST_F(DirectoryInterop, AContactWithoutACardShowsEmptyPagesAndNoError)
{
    AddContact("carol@localhost");
    ASSERT_TRUE(alice->logic->Profiles().OpenContact("carol@localhost"));
    QPointer<TUserInfo> w = alice->ui.info;
    // With no card the fields stay empty, so the test waits on the basic page becoming visible
    // rather than on text.
    ASSERT_TRUE(WaitFor([&] { return w && w->Pages->isTabVisible(w->Pages->indexOf(w->BasicPage)); }))
        << server.log();
    EXPECT_EQ(w->FirstEdit->text(), "");
    EXPECT_EQ(w->WebEdit->text(), "http://");
    EXPECT_TRUE(w->FirstEdit->isReadOnly());
    EXPECT_TRUE(alice->sessionUi.errorWindows.empty());
    EXPECT_TRUE(alice->ui.messages.empty());
}

TEST_F(DirectoryInterop, SearchFollowsWhatTheServerOffers)
{
    TUserSearch& search = alice->logic->Search();
    search.Open();
    QPointer<TSearchForm> w = alice->ui.search;
    ASSERT_TRUE(w);
    // Prosody here has no user directory: the fields request is refused.
    ASSERT_TRUE(WaitFor([&] { return !search.Directories().at(0).FieldsRequest->Waiting(); })) << server.log();
    // Both outcomes are accepted; the test only requires that the button follows whether fields
    // arrived and that no error is shown.
    if (search.Directories()[0].Fields) {
        EXPECT_TRUE(w->SearchButton->isEnabled());
    } else {
        EXPECT_FALSE(w->SearchButton->isEnabled());
    }
    EXPECT_TRUE(alice->sessionUi.errorWindows.empty());
    EXPECT_TRUE(alice->ui.messages.empty());
}

} // namespace
} // namespace ombrix::test
