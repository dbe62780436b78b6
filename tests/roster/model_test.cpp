// The roster model: groups and their codes, look-ups, colours, removal with
// queued messages, counts, the end of a session.

#include "RosterFixture.h"
#include "support/ScopedEnv.h"

#include <QDir>
#include <QTemporaryDir>

namespace ombrix::test {
namespace {

using ModelTest = RosterFixture;

ParserPtr Stanza(const std::string& xml)
{
    ParserPtr p(CreateParser());
    p->AddData(xml);
    p->Parse();
    return p;
}

TEST_F(ModelTest, GroupsAreFoundIgnoringCaseAndNumberedInOrderOfFirstUse)
{
    TGroupRec* friends = model.FindOrAddGroup("Friends");
    EXPECT_EQ(model.FindOrAddGroup("FRIENDS"), friends);
    EXPECT_EQ(friends->Name, "Friends"); // the letter case met first stays
    EXPECT_EQ(friends->SortCode, "01");
    EXPECT_EQ(model.FindOrAddGroup("")->SortCode, "99");
    EXPECT_EQ(model.FindOrAddGroup("Work")->SortCode, "02"); // the nameless group takes no number
    EXPECT_EQ(model.FindGroupByCode("02"), model.FindOrAddGroup("work"));
    EXPECT_EQ(model.FindGroupByName("<no grouped users>"), model.FindOrAddGroup(""));
    EXPECT_EQ(model.FindGroupByName("friends"), nullptr); // display names compare exactly
    EXPECT_TRUE(friends->Expanded);
    EXPECT_EQ(friends->Color, 0x008000u);
    EXPECT_EQ(friends->BackColor, 0x00E5F2E5u);

    // After a clear the counter starts at 0; it has no upper bound: 100 runs past "9".
    model.ClearUserList();
    EXPECT_EQ(model.FindOrAddGroup("Later")->SortCode, "00");
    for (int i = 1; i < 100; ++i)
        model.FindOrAddGroup("Group " + std::to_string(i));
    EXPECT_EQ(model.FindOrAddGroup("Group 99")->SortCode, "99");
    EXPECT_EQ(model.FindOrAddGroup("Hundredth")->SortCode, ":0");
}

TEST_F(ModelTest, TintKeepsATenthOfEachChannelsDistanceFromWhite)
{
    struct Case {
        TColor in;
        TColor out;
    };
    for (const Case c : {Case{0x008000, 0x00E5F2E5}, Case{0x000000, 0x00E5E5E5}, Case{0x0000FF, 0x00E5E5FF},
                         Case{0xFFFFFF, 0xFFFFFF}, Case{0xAB123456, 0x00E7EAEE}})
        EXPECT_EQ(TintColor(c.in, 10), c.out) << std::hex << c.in;
    TGroupRec* g = model.FindOrAddGroup("G");
    SetGroupColor(*g, 0x0000FF);
    EXPECT_EQ(g->BackColor, 0x00E5E5FFu);
}

TEST_F(ModelTest, ContactsAreKeyedByTheExactBareAddress)
{
    TNCUserRec* bob = model.AddOrUpdateUser("Bob", "bob@localhost", "both", "Friends", PresOffline);
    ASSERT_NE(bob, nullptr);
    EXPECT_EQ(model.FindUser("bob@localhost"), bob);
    EXPECT_EQ(model.FindUser("Bob@localhost"), nullptr);
    EXPECT_EQ(model.FullJID(*bob), "bob@localhost");
    bob->Resource = "home";
    EXPECT_EQ(model.FullJID(*bob), "bob@localhost/home");
    EXPECT_EQ(bob->MyPresence, PresOnline);
    EXPECT_FALSE(bob->FromRequest);

    // An update keeps presence, status, resource and queue; a move to no
    // group makes the nameless group.
    bob->Presence = PresAway;
    bob->Status = "lunch";
    EXPECT_EQ(model.AddOrUpdateUser("Robert", "bob@localhost", "to", "", PresOffline), bob);
    EXPECT_EQ(model.UserList.Count(), 1);
    EXPECT_EQ(bob->Name, "Robert");
    EXPECT_EQ(bob->Presence, PresAway);
    EXPECT_EQ(bob->Status, "lunch");
    EXPECT_EQ(bob->Resource, "home");
    EXPECT_EQ(bob->Group->SortCode, "99");

    // Long texts are cut to 255 characters, not inside a character.
    std::string longName;
    for (int i = 0; i < 300; ++i)
        longName += "\xC3\xA9";
    bob = model.AddOrUpdateUser(longName, "bob@localhost", "both", "", PresOffline);
    EXPECT_EQ(bob->Name.size(), 510u);
}

TEST_F(ModelTest, RemovalConfirmsQueuedMessagesWithAnIdAndFreesThemAll)
{
    TNCUserRec* bob = model.AddOrUpdateUser("Bob", "bob@localhost", "both", "", PresOffline);
    const std::uint64_t uid = bob->Uid;
    model.QueueStanza(*bob, Stanza("<message from='bob@localhost/home' id='m1'><body>1</body></message>"));
    model.QueueStanza(*bob, Stanza("<message from='bob@localhost/home'><body>2</body></message>"));
    model.QueueStanza(*bob, Stanza("<message from='bob@localhost/a&amp;b' id='m&lt;3'><body>3</body></message>"));
    const std::size_t liveBefore = LiveParserCount();

    EXPECT_EQ(model.AddOrUpdateUser("", "bob@localhost", "remove", "", PresOffline), nullptr);
    EXPECT_EQ(model.FindUser("bob@localhost"), nullptr);
    EXPECT_EQ(model.FindUserById(uid), nullptr);
    EXPECT_EQ(model.UnreadCount(), 0);
    EXPECT_EQ(LiveParserCount(), liveBefore - 3);
    EXPECT_EQ(unread.counts, (std::vector<int>{1, 2, 3, 0})); // the removal announced once
    const auto out = TakeSent();
    ASSERT_EQ(out.size(), 2u); // newest first, escaped once
    EXPECT_NE(out[0].find("<confirm id=\"m&lt;3\" from=\"bob@localhost/a&amp;b\"/>"), std::string::npos) << out[0];
    EXPECT_NE(out[1].find("<confirm id=\"m1\" from=\"bob@localhost/home\"/>"), std::string::npos) << out[1];
    EXPECT_EQ(out[1].rfind("<iq type=\"set\" id=\"", 0), 0u);

    // "Remove unwanted users": unknown presence and exactly "none" only.
    model.QueueStanza(*model.AddOrUpdateUser("r", "req@localhost", "none", "", PresUnknown),
                      Stanza("<presence from='req@localhost' type='subscribe'/>"));
    EXPECT_EQ(model.UnreadCount(), 1);
    model.AddOrUpdateUser("n", "None@localhost", "None", "", PresUnknown);
    model.AddOrUpdateUser("k", "known@localhost", "none", "", PresOffline);
    EXPECT_EQ(model.RemoveUnwantedUsers(), 1);
    EXPECT_EQ(model.FindUser("req@localhost"), nullptr);
    EXPECT_EQ(model.UserList.Count(), 2);
    EXPECT_EQ(model.UnreadCount(), 0);
    EXPECT_TRUE(TakeSent().empty());

    // A removal of an address that is not in the roster makes no contact.
    EXPECT_EQ(model.AddOrUpdateUser("", "nobody@localhost", "Remove", "", PresOffline), nullptr);
    EXPECT_EQ(model.FindUser("nobody@localhost"), nullptr);
    EXPECT_EQ(model.UserList.Count(), 2);
}

TEST_F(ModelTest, CountsFollowSectionsAndOnlineMembers)
{
    struct Row {
        const char* jid;
        const char* sub;
        const char* group;
        PresenceCode presence;
        int queued;
    };
    const Row rows[] = {
        {"a@x", "both", "G", PresOnline, 2}, // online: group and section
        {"b@x", "TO", "G", PresAway, 1},     // online, letter case ignored
        {"c@x", "both", "G", PresOffline, 4}, // offline section
        {"d@x", "both", "H", PresUnknown, 8}, // subscribed but unknown: drawn offline
        {"e@x", "from", "H", PresOnline, 16}, // unauthorized
        {"f@x", "None", "H", PresUnknown, 32},
        {"g@x", "pending", "H", PresOnline, 64}, // some other text: drawn unauthorized
    };
    for (const Row& r : rows) {
        TNCUserRec* c = model.AddOrUpdateUser(r.jid, r.jid, r.sub, r.group, r.presence);
        for (int i = 0; i < r.queued; ++i)
            model.QueueStanza(*c, Stanza("<message from='x'/>"));
    }
    EXPECT_EQ(model.UnreadCount(), 127);
    model.CountMessages();
    EXPECT_EQ(model.GroupUnread(*model.FindOrAddGroup("G")), 3);
    EXPECT_EQ(model.GroupUnread(*model.FindOrAddGroup("H")), 0);
    EXPECT_EQ(model.OnlineUnread(), 3);
    // Each counted where its row is drawn: every unread stanza in one section.
    EXPECT_EQ(model.OfflineUnread(), 12);
    EXPECT_EQ(model.UnauthUnread(), 112);

    EXPECT_EQ(model.CountGroupMembers(), 2);
    EXPECT_EQ(model.FindOrAddGroup("G")->OnlineCount, 2);
    EXPECT_TRUE(model.FindOrAddGroup("G")->HasOnline);
    EXPECT_FALSE(model.FindOrAddGroup("H")->HasOnline);

    model.SetAllMyPresence(PresDnd);
    for (const auto& u : model.UserList)
        EXPECT_EQ(u->MyPresence, PresDnd);

    // The end of a session drops every queued stanza, unconfirmed, and keeps the contacts.
    model.ClearUsersMessages();
    EXPECT_EQ(model.UnreadCount(), 0);
    EXPECT_EQ(model.UserList.Count(), 7);
    EXPECT_TRUE(TakeSent().empty());
}

TEST_F(ModelTest, PlainMessagesAreThoseNoLoadedPlugInClaims)
{
    auto plugin = Stanza("<message><x xmlns='ombrix:modules:PLUGIN12345678901234xyz'/></message>");
    auto delay = Stanza("<message><x xmlns='jabber:x:delay' stamp='1'/></message>");
    auto name = Stanza("<message><x xmlns='jabber:iq:name'/></message>");
    EXPECT_EQ(StanzaPluginId(*plugin), "PLUGIN12345678901234");
    EXPECT_EQ(StanzaPluginId(*delay), "");
    EXPECT_EQ(StanzaPluginId(*name), "");
    EXPECT_TRUE(model.IsPlainMessage(*plugin)); // no plug-ins loaded

    struct OnePlugin : IPluginLookup {
        bool IsLoadedPlugin(const std::string& id) const override { return id == "PLUGIN12345678901234"; }
    } lookup;
    model.SetPluginLookup(&lookup);
    EXPECT_FALSE(model.IsPlainMessage(*plugin));
    EXPECT_TRUE(model.IsPlainMessage(*delay));
    TNCUserRec* c = model.AddOrUpdateUser("c", "c@x", "both", "", PresOnline);
    model.QueueStanza(*c, std::move(plugin));
    model.QueueStanza(*c, std::move(delay));
    EXPECT_EQ(model.PlainMessageCount(*c), 1);
    model.SetPluginLookup(nullptr);
}

TEST_F(ModelTest, LocalTempDirIsMadeUnderTheUsersDataFolder)
{
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    const ScopedEnv data("XDG_DATA_HOME", home.path().toStdString());
    const std::string dir = LocalTempDir();
    EXPECT_EQ(dir.rfind(home.path().toStdString(), 0), 0u) << dir;
    EXPECT_EQ(dir.substr(dir.size() - 12), "/temp/local/");
    EXPECT_TRUE(QDir(QString::fromStdString(dir)).exists());
}

} // namespace
} // namespace ombrix::test

namespace ombrix::test {
namespace {

TEST(RosterRows, SortedByTextIgnoringCaseEqualTextsInTheOrderAdded)
{
    // The long names share their first sixteen bytes, and one is the start of the others.
    const std::vector<std::string> added = {"22095bob", "00000online users", "22095\xC3\x89mile", "22095Bob",
                                            "22095christopher zeta", "22095alice", "22095Christopher Alpha",
                                            "22095\xC3\xA9mile", "33000unauthorized users", "22095christopher",
                                            "22095BOB", "22095christopher alpha"};
    const std::vector<std::string> sorted = {"00000online users", "22095alice", "22095bob", "22095Bob", "22095BOB",
                                             "22095christopher", "22095Christopher Alpha", "22095christopher alpha",
                                             "22095christopher zeta", "22095\xC3\x89mile", "22095\xC3\xA9mile",
                                             "33000unauthorized users"};
    const TRosterModel model;
    TRosterRows one(model); // one row at a time
    TRosterRows batch(model); // a rebuild
    batch.BeginBatch();
    for (const std::string& text : added) {
        one.Insert(text, {});
        batch.Insert(text, {});
    }
    batch.EndBatch();
    for (const TRosterRows* rows : {&one, &batch}) {
        std::vector<std::string> got;
        for (int i = 0; i < rows->Count(); ++i)
            got.push_back(rows->Text(i));
        EXPECT_EQ(got, sorted);
    }
    EXPECT_EQ(one.data(one.index(1), Qt::DisplayRole).toString().toStdString(), "alice");
    one.Insert("22095carol", {TRowObject::Contact, 12345});
    EXPECT_EQ(one.IndexOf({TRowObject::Contact, 12345}), 5);
    EXPECT_EQ(one.ContactAt(5), nullptr); // no such contact: nothing, not a stale record

    // Rows removed and added again, and a clear: no text of a removed row stays behind.
    one.Remove(one.IndexOf({TRowObject::Contact, 12345}));
    one.Remove(0);
    one.Insert("22095dave", {TRowObject::Contact, 7});
    one.Insert("00000online users", {});
    std::vector<std::string> got;
    for (int i = 0; i < one.Count(); ++i)
        got.push_back(one.Text(i));
    std::vector<std::string> expected = sorted;
    expected.insert(expected.begin() + 9, "22095dave");
    EXPECT_EQ(got, expected);
    EXPECT_EQ(one.IndexOf({TRowObject::Contact, 7}), 9);
    one.Clear();
    EXPECT_EQ(one.Count(), 0);
    one.Insert("22095erin", {});
    EXPECT_EQ(one.Text(0), "22095erin");
}

} // namespace
} // namespace ombrix::test
