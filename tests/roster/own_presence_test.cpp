// Own presence: the announcement after login, the three presence menus and
// the presence icon.

#include "RosterFixture.h"

namespace ombrix::test {
namespace {

using OwnPresenceTest = RosterFixture;

// Drives the own-presence logic of RosterFixture through injected roster stanzas and direct calls,
// then checks the units taken with TakeSent, the session's current and saved presence, the
// scripted ui's icon and hint, and the MyPresence fields of groups and contacts. The first roster
// result after login sends a plain presence, plus a second one when a non-online presence was
// saved. The icon menu in detail mode asks for a status text through ui.status. Group and contact
// choices send directed presences until a global change overrides them. kHelp is the tail of every
// hint checked here, after the word and any status in parentheses.
const std::string kHelp = "\r\n\r\nTo change you presence click here\r\nTo specify additional details, use CTRL+click";

TEST_F(OwnPresenceTest, FirstRosterResultAnnouncesTheSavedPresence)
{
    // saved is the presence kept from before the login; sent, current and icon are the expected
    // results of the first result, and an empty icon means ui.icon stays as cleared at the start
    // of the pass.
    struct Case {
        PresenceCode saved;
        std::vector<std::string> sent;
        PresenceCode current;
        const char* icon;
    };
    const Case cases[] = {
        {PresOnline, {"<presence/>"}, PresOnline, ""}, // a new connection: only the plain announcement
        {PresAway, {"<presence/><presence><show>away</show><status>away</status></presence>"}, PresAway, "AWAY"},
        {PresDnd, {"<presence/><presence><show>dnd</show><status>dnd</status></presence>"}, PresDnd, "DND"},
        {PresChat, {"<presence/><presence><show>chat</show><status>chat</status></presence>"}, PresChat, "CHAT"},
    };
    for (const Case& c : cases) {
        // Each pass restores the state right after login; pending is what makes the next result
        // announce, and it must be cleared afterwards so the push below sends nothing.
        session.current = PresOnline;
        session.saved = c.saved;
        session.pending = true;
        ui.icon.clear();
        Inject("<iq type='result'><query xmlns='jabber:iq:roster'>"
               "<item jid='bob@localhost' name='Bob' subscription='both'/></query></iq>");
        // Both presences come in one unit, and saved drops back to online so a later result cannot
        // restore it again.
        EXPECT_EQ(TakeSent(), c.sent) << int(c.saved);
        EXPECT_EQ(session.current, c.current);
        EXPECT_EQ(session.saved, PresOnline);
        EXPECT_FALSE(session.pending);
        EXPECT_EQ(ui.icon, c.icon);
        // Later pushes announce nothing.
        Inject("<iq type='set'><query xmlns='jabber:iq:roster'>"
               "<item jid='bob@localhost' name='Bob' subscription='both'/></query></iq>");
        EXPECT_TRUE(TakeSent().empty());
    }
}

TEST_F(OwnPresenceTest, IconMenuWithDetailsAsksForTheStatus)
{
    // Bob's own choice is dnd; a change from the icon menu is global and must overwrite it, as
    // checked below.
    model.AddOrUpdateUser("Bob", "bob@localhost", "both", "", PresOnline)->MyPresence = PresDnd;

    // The scripted status window answers with this text: the stanza must escape its & < >, while
    // the hint shows it raw.
    ui.status = "lunch & <tea>";
    presence.ChooseFromIconMenu(PresAway, true);
    // statusAsked records what the window was opened with, here the show word of the chosen
    // presence.
    EXPECT_EQ(ui.statusAsked, (std::vector<std::string>{"away"}));
    EXPECT_EQ(TakeSent(),
              (std::vector<std::string>{"<presence><show>away</show><status>lunch &amp; &lt;tea&gt;</status></presence>"}));
    EXPECT_EQ(session.current, PresAway);
    EXPECT_EQ(model.FindUser("bob@localhost")->MyPresence, PresAway);
    EXPECT_EQ(ui.icon, "AWAY");
    EXPECT_EQ(ui.hint, "Away (lunch & <tea>)" + kHelp);

    // Cancel sends and changes nothing.
    ui.status.reset();
    // An empty ui.status stands for Cancel; StatusText keeps the previous answer.
    presence.ChooseFromIconMenu(PresDnd, true);
    EXPECT_TRUE(TakeSent().empty());
    EXPECT_EQ(session.current, PresAway);
    EXPECT_EQ(presence.StatusText, "lunch & <tea>");

    // Without details the show word is the status; it differs from "Away" in letter case.
    presence.ChooseFromIconMenu(PresAway, false);
    EXPECT_EQ(TakeSent(), (std::vector<std::string>{"<presence><show>away</show><status>away</status></presence>"}));
    EXPECT_EQ(ui.hint, "Away (away)" + kHelp);

    // "Online" never asks, even in detail mode.
    ui.statusAsked.clear();
    presence.ChooseFromIconMenu(PresOnline, true);
    EXPECT_TRUE(ui.statusAsked.empty());
    EXPECT_EQ(TakeSent(), (std::vector<std::string>{"<presence><show>online</show><status>online</status></presence>"}));
    EXPECT_EQ(ui.icon, "ONLINE");
    EXPECT_EQ(ui.hint, "Online (online)" + kHelp);

    // Only detail mode adds the ellipsis, and only to items that open the status window, so item
    // 0, Online, never gets one.
    EXPECT_EQ(IconMenuCaption(PresenceItems[0], true), "Online");
    EXPECT_EQ(IconMenuCaption(PresenceItems[2], true), "Away...");
    EXPECT_EQ(IconMenuCaption(PresenceItems[2], false), "Away");
}

TEST_F(OwnPresenceTest, IconAndHintFollowTheCurrentPresence)
{
    struct Case {
        PresenceCode show;
        const char* icon;
        const char* word;
    };
    // Offline shows the away icon, and an unknown code falls back to the online icon and word.
    for (const Case c : {Case{PresOffline, "AWAY", "Offline"}, Case{PresOnline, "ONLINE", "Online"},
                         Case{PresAway, "AWAY", "Away"}, Case{PresDnd, "DND", "DND"}, Case{PresChat, "CHAT", "Chat"},
                         Case{PresUnknown, "ONLINE", "Online"}}) {
        session.current = c.show;
        presence.StatusText = c.word; // equal to the word: no parentheses
        presence.RefreshPresenceDisplay();
        EXPECT_EQ(ui.icon, c.icon) << int(c.show);
        EXPECT_EQ(ui.hint, c.word + kHelp) << int(c.show);
    }
    session.current = PresOffline;
    // The icon menu is refused while offline.
    EXPECT_FALSE(presence.IconMenuAllowed());
}

TEST_F(OwnPresenceTest, GroupAndContactPresenceUntilTheNextGlobalChange)
{
    TNCUserRec* bob = model.AddOrUpdateUser("Bob", "bob@localhost", "both", "Friends", PresOnline);
    // The lower-case group lands in Friends, and the & in the jid checks escaping of the to
    // attribute.
    TNCUserRec* amp = model.AddOrUpdateUser("A", "a&b@localhost", "both", "friends", PresOnline);
    TNCUserRec* dave = model.AddOrUpdateUser("Dave", "dave@localhost", "both", "Work", PresOnline);
    TGroupRec* friends = model.FindOrAddGroup("Friends");

    // A group choice sends one directed unit per member, in the order they were added, and marks
    // the group and each member; the global presence stays online.
    presence.ShowPresenceTo(nullptr, friends, PresAway);
    EXPECT_EQ(TakeSent(), (std::vector<std::string>{
                              "<presence to=\"bob@localhost\"><show>away</show><status>away</status></presence>",
                              "<presence to=\"a&amp;b@localhost\"><show>away</show><status>away</status></presence>"}));
    EXPECT_EQ(friends->MyPresence, PresAway);
    EXPECT_EQ(bob->MyPresence, PresAway);
    EXPECT_EQ(amp->MyPresence, PresAway);
    EXPECT_EQ(dave->MyPresence, PresOnline);
    EXPECT_EQ(session.current, PresOnline);

    presence.ShowOfflineTo(dave, nullptr);
    EXPECT_EQ(TakeSent(), (std::vector<std::string>{"<presence to=\"dave@localhost\" type=\"unavailable\"/>"}));
    EXPECT_EQ(dave->MyPresence, PresOffline);
    // The group's only member is already offline from the line above, and the unavailable unit
    // still goes out.
    presence.ShowOfflineTo(nullptr, model.FindOrAddGroup("Work"));
    EXPECT_EQ(TakeSent(), (std::vector<std::string>{"<presence to=\"dave@localhost\" type=\"unavailable\"/>"}));
    presence.ShowPresenceTo(bob, nullptr, PresDnd);
    EXPECT_EQ(TakeSent(),
              (std::vector<std::string>{"<presence to=\"bob@localhost\"><show>dnd</show><status>dnd</status></presence>"}));
    EXPECT_EQ(bob->MyPresence, PresDnd);
    // With neither a contact nor a group, both calls send nothing.
    presence.ShowPresenceTo(nullptr, nullptr, PresDnd);
    presence.ShowOfflineTo(nullptr, nullptr);
    EXPECT_TRUE(TakeSent().empty());

    // A global change from the main menu resets every contact, sends no directed presence,
    // keeps the status text, and leaves the groups' choice alone.
    presence.StatusText = "typed";
    presence.SetGlobalPresence(PresChat);
    EXPECT_EQ(TakeSent(), (std::vector<std::string>{"<presence><show>chat</show><status>chat</status></presence>"}));
    EXPECT_EQ(session.current, PresChat);
    for (TNCUserRec* c : {bob, amp, dave})
        EXPECT_EQ(c->MyPresence, PresChat);
    EXPECT_EQ(friends->MyPresence, PresAway);
    EXPECT_EQ(presence.StatusText, "typed");
    // The kept text differs from the word Chat, so it appears in parentheses.
    EXPECT_EQ(ui.hint, "Chat (typed)" + kHelp);
}

} // namespace
} // namespace ombrix::test
