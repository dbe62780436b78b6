// Account set-up against a real Prosody: registration with its standard
// form, the login on the same stream and on a new one, a taken name, and
// the preferences in its private storage.

#include "ClientStack.h"
#include "ProsodyServer.h"

#include "prefs/Prefs.h"
#include "session/Session.h"
#include "session/SessionUi.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ombrix::test {
namespace {

// The registration window: fills every input field of the form it is given.
struct RegisteringUi : InteropSessionUi {
    std::string user, password;
    int shown = 0;
    std::vector<std::string> reasons;
    std::vector<TRegLayout> forms;
    bool giveUpOnSecond = true;

    TRegResult AskRegistration(const TRegLayout* form, const std::string& reason) override
    {
        ++shown;
        reasons.push_back(reason);
        if (form)
            forms.push_back(*form);
        TRegResult r;
        if (forms.empty() || (shown > 1 && giveUpOnSecond))
            return r;
        r.Ok = true;
        for (const TRegField& f : forms.front().Fields) {
            if (f.Control == TRegControl::None)
                continue;
            TRegEntry e{f.Name, f.Control, {}, -1, -1};
            if (f.Name == "username")
                e.Text = user;
            else if (f.Control == TRegControl::Password)
                e.Text = password;
            r.Entries.push_back(e);
        }
        return r;
    }
    void CloseRegistration() override { ++closed; }
    int closed = 0;
};

class AccountInterop : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (!server_)
            server_ = std::make_unique<ProsodyServer>();
    }
    static void TearDownTestSuite() { server_.reset(); }
    void SetUp() override { ASSERT_TRUE(server_->started()) << server_->error(); }
    static Account AccountOf(const std::string& user, const std::string& password)
    {
        return {server_->port(), server_->tlsPort(), server_->caPath(), false, user, password};
    }
    static std::unique_ptr<ProsodyServer> server_;
};

std::unique_ptr<ProsodyServer> AccountInterop::server_;

TEST_F(AccountInterop, StandardFormRegistersAndTheAccountLogsInOnBothStreams)
{
    UseAccount(AccountOf("", ""));
    platform::MessageTarget target;
    RegisteringUi ui;
    ui.user = "fresh";
    ui.password = "s3cr&t<";
    {
        TSession session(target, ui);
        session.Register();
        ASSERT_TRUE(WaitFor([&] { return session.ContactListShown(); }, 30000))
            << "shown " << ui.shown << "; errors " << ui.errorWindows.size() << "\n" << server_->log();
        ASSERT_FALSE(ui.forms.empty());
        EXPECT_TRUE(ui.forms[0].HasInput());
        EXPECT_EQ(session.OwnJid(), "fresh@localhost/ombrix1");
        EXPECT_EQ(ui.closed, 1);
        session.Disconnect();
        ASSERT_TRUE(WaitFor([&] { return !session.ReaderRunning(); }, 30000));
    }

    // A new connection with what the registration stored; a fresh account's
    // empty documents keep the defaults.
    Settings.DefaultResource = "interop";
    ASSERT_EQ(Settings.DefaultUser, "fresh");
    ASSERT_EQ(Settings.AccountPassword, "s3cr&t<");
    Settings.visibleonchat = true;
    ClientStack client;
    client.Connect();
    ASSERT_TRUE(WaitFor([&] { return client.logic->Prefs().SettingsRead() && client.logic->Prefs().GroupsRead(); }, 30000))
        << server_->log();
    EXPECT_TRUE(Settings.visibleonchat && Settings.frontonnew && Settings.subyes);

    // Stored, then read back by the next session.
    Settings.subyes = false;
    Settings.TitleFont.Name = "Serif \"Title\"";
    client.logic->Prefs().SaveSettings();
    client.Disconnect();
    ASSERT_TRUE(WaitFor([&] { return client.Ended(); }, 30000));
    UseAccount(AccountOf("fresh", "s3cr&t<"));
    ClientStack next;
    next.Connect();
    ASSERT_TRUE(WaitFor([&] { return next.logic->Prefs().SettingsRead(); }, 30000));
    EXPECT_FALSE(Settings.subyes);
    EXPECT_EQ(Settings.TitleFont.Name, "Serif \"Title\"");
}

TEST_F(AccountInterop, TakenNameShowsProsodysReasonAndTheFormAgain)
{
    const ProsodyServer::User& taken = server_->users().front();
    UseAccount(AccountOf("", ""));
    platform::MessageTarget target;
    RegisteringUi ui;
    ui.user = taken.name;
    ui.password = "whatever";
    TSession session(target, ui);
    session.Register();
    ASSERT_TRUE(WaitFor([&] { return ui.shown >= 2; }, 30000)) << server_->log();
    // Prosody answers with its conflict text and no query: the error window,
    // then the form again over a new connection, the entries kept.
    ASSERT_EQ(ui.errorWindows.size(), 1u);
    EXPECT_EQ(ui.errorWindows[0], "The requested username already exists.");
    EXPECT_EQ(ui.forms.size(), 1u);
    EXPECT_FALSE(session.ContactListShown());
    ASSERT_TRUE(WaitFor([&] { return !session.RegistrationOpen(); }, 30000));
}

} // namespace
} // namespace ombrix::test
