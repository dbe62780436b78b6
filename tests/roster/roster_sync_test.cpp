// Roster results and pushes, presence and subscriptions, the rows of the
// contact list: inject a stanza, expect what is sent and the rows.

#include "RosterFixture.h"

#include "session/IDRegList.h"

#include <QSignalSpy>

#include <algorithm>
#include <functional>
#include <map>
#include <regex>

namespace ombrix::test {
namespace {

using RowList = std::vector<std::string>;

// Feeds stanzas to the roster through RosterFixture's Inject or the router, then compares what was
// sent and the rows, each row given as text whose first character is its section (0 online, 2
// offline, 3 unauthorized) and whose fifth marks headers (0 section, 4 group), as
// ExpectCountsMatchRows reads them. LoadFriends sets up a shared roster with some contacts online.
// The tests cover the first roster result, presence moving rows, repaints versus rebuilds, pushes
// and removals, queued updates for freed contacts, merged rebuilds, folding and online-only
// display, and subscription requests answered by hand or automatically. HeaderCountTest replays
// event sequences and after each checks every header's unread count against the contacts under it.
bool Has(const RowList& rows, const std::string& text)
{
    return std::find(rows.begin(), rows.end(), text) != rows.end();
}

// Every test here starts from LoadFriends, which also empties the outbox.
class RosterSyncTest : public RosterFixture {
protected:
    // bob and carol online in Friends, dave offline in Work, erin without a group, frank unauthorized.
    void LoadFriends()
    {
        Inject("<iq type='result' id='r1'><query xmlns='jabber:iq:roster'>"
               "<item jid='bob@localhost' name='Bob' subscription='both'><group>Friends</group></item>"
               "<item jid='carol@localhost' name='Carol' subscription='to'><group>friends</group></item>"
               "<item jid='dave@localhost' name='Dave' subscription='both'><group>Work</group></item>"
               "<item jid='erin@localhost' name='Erin' subscription='both'/>"
               "<item jid='frank@localhost' name='Frank' subscription='from'><group>Work</group></item>"
               "</query></iq>");
        Inject("<presence from='bob@localhost/home'/>");
        Inject("<presence from='carol@localhost/pc'><show>away</show></presence>");
        Inject("<presence from='erin@localhost/pc'/>");
        // Drops what loading sent, so each test's TakeSent sees only its own units.
        TakeSent();
    }
};

TEST_F(RosterSyncTest, RosterResultFillsGroupsAsksNamesAndAnnouncesPresence)
{
    // pending makes this the login's first result, so it ends with the plain presence.
    session.pending = true;
    Inject("<iq type='result' id='r1'><query xmlns='jabber:iq:roster'>"
           "<item jid='bob@localhost' name='Bob' subscription='both'><group>Friends</group></item>"
           "<item jid='carol@localhost' subscription='to'><group>FRIENDS</group><group>Work</group></item>"
           "<item jid='a&amp;b@localhost' subscription='none'/>"
           "</query></iq>");
    // Two units: one batch naming every unnamed item after the part of its jid before @, escaped
    // as the jid is, then the presence.
    const auto sent = TakeSent();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_TRUE(std::regex_match(sent[0], std::regex("<iq type=\"set\" id=\"[0-9A-F]{32}\"><query xmlns=\"jabber:iq:roster\">"
                                                     "<item jid=\"carol@localhost\" subscription=\"to\" name=\"carol\"/>"
                                                     "<item jid=\"a&amp;b@localhost\" subscription=\"none\" name=\"a&amp;b\"/>"
                                                     "</query></iq>")))
        << sent[0];
    EXPECT_EQ(sent[1], "<presence/>");
    // A refusal of the batch is the client's own business, not an error window.
    EXPECT_TRUE(TakeBackgroundRequest(sent[0].substr(sent[0].find("id=\"") + 4, 32)));
    EXPECT_FALSE(session.pending);
    // The first result also stops the login animation, exactly once.
    EXPECT_EQ(ui.animationStops, 1);

    // One group for both spellings, the second group of an item ignored.
    ASSERT_EQ(model.GroupList.Count(), 2);
    EXPECT_EQ(model.GroupList[0]->Name, "Friends");
    // GroupList[1] is the group for items without one, marked by sort code 99 as the push below
    // confirms.
    EXPECT_EQ(model.GroupList[1]->SortCode, "99");
    EXPECT_EQ(model.FindUser("carol@localhost")->Group, model.GroupList[0]);
    // carol stays unnamed until the server pushes back the batch's name.
    EXPECT_EQ(model.FindUser("carol@localhost")->Name, "");
    EXPECT_EQ(model.FindUser("a&b@localhost")->Presence, PresOffline);
    // Before any presence everyone is offline or unauthorized: carol, subscribed with to, under
    // offline, and a&b, with none, under unauthorized, both with empty names, and no group headers
    // outside the online section.
    EXPECT_EQ(Rows(), (RowList{"00000online users", "22000offline users", "22095", "22095Bob", "33000unauthorized users",
                            "33095"}));

    // The server's pushes for the batch bring the names.
    Inject("<iq type='set' id='push1'><query xmlns='jabber:iq:roster'>"
           "<item jid='carol@localhost' name='carol' subscription='to'/></query></iq>");
    EXPECT_EQ(model.FindUser("carol@localhost")->Name, "carol");
    EXPECT_EQ(model.FindUser("carol@localhost")->Group->SortCode, "99"); // a push without group moves to none
    EXPECT_TRUE(TakeSent().empty()); // no second announcement, no batch
}

TEST_F(RosterSyncTest, PresenceMovesRowsBetweenSectionsAndGroups)
{
    LoadFriends();
    // Only the online section has group headers; erin, without a group, sits under the no-group
    // header.
    EXPECT_EQ(Rows(), (RowList{"00000online users", "00104Friends", "00195Bob", "00195Carol", "09904<no grouped users>",
                            "19995Erin", "22000offline users", "22095Dave", "33000unauthorized users", "33095Frank"}));

    struct Case {
        const char* stanza;
        PresenceCode presence;
        const char* status;
    };
    // A show element decides even with type unavailable; without one, subscribed and error read as
    // offline; show words match in any case; a missing status clears the previous one and entities
    // in it are decoded.
    const Case cases[] = {
        {"<presence from='dave@localhost/w' type='unavailable'><show>away</show></presence>", PresAway, ""},
        {"<presence from='dave@localhost/w' type='subscribed'/>", PresOffline, ""},
        {"<presence from='dave@localhost/w'><show>DND</show><status>busy &amp; more</status></presence>", PresDnd,
         "busy & more"},
        {"<presence from='dave@localhost/w'><show>chat</show></presence>", PresChat, ""},
        {"<presence from='dave@localhost/w' type='error'/>", PresOffline, ""},
        {"<presence from='dave@localhost/w' type='Available'><show>online</show></presence>", PresOnline, ""},
    };
    for (const Case& c : cases) {
        Inject(c.stanza);
        EXPECT_EQ(model.FindUser("dave@localhost")->Presence, c.presence) << c.stanza;
        EXPECT_EQ(model.FindUser("dave@localhost")->Status, c.status) << c.stanza;
    }
    // Dave came online: his row and Work's header moved into the online section.
    EXPECT_EQ(Rows(), (RowList{"00000online users", "00104Friends", "00195Bob", "00195Carol", "00204Work", "00295Dave",
                            "09904<no grouped users>", "19995Erin", "22000offline users", "33000unauthorized users",
                            "33095Frank"}));

    // Away to offline moves the row; the emptied group loses its header.
    Inject("<presence from='dave@localhost/w' type='unavailable'/>");
    EXPECT_EQ(Rows(), (RowList{"00000online users", "00104Friends", "00195Bob", "00195Carol", "09904<no grouped users>",
                            "19995Erin", "22000offline users", "22095Dave", "33000unauthorized users",
                            "33095Frank"}));
    // None of these presences sent anything.
    EXPECT_TRUE(TakeSent().empty());
}

TEST_F(RosterSyncTest, ChangesWithinASectionRepaintTheRowOnly)
{
    LoadFriends();
    const RowList before = Rows();
    // dataChanged counts rows repainted in place, rowsInserted rows that moved.
    QSignalSpy repaints(&roster.Rows(), &QAbstractItemModel::dataChanged);
    QSignalSpy moves(&roster.Rows(), &QAbstractItemModel::rowsInserted);

    // A new status within the online section repaints Bob's row and nothing else.
    Inject("<presence from='bob@localhost/home'><status>at lunch</status></presence>");
    ASSERT_EQ(repaints.count(), 1);
    EXPECT_EQ(repaints[0][0].toModelIndex().row(), 2); // Bob's row
    Inject("<presence from='bob@localhost/home'><status>at lunch</status></presence>"); // no change
    EXPECT_EQ(repaints.count(), 1);

    // Unknown straight to online: repainted; the row moves at the next rebuild.
    model.FindUser("dave@localhost")->Presence = PresUnknown;
    Inject("<presence from='dave@localhost/w'/>");
    EXPECT_EQ(repaints.count(), 2);
    // Until a rebuild the row stays where it was drawn, though the model already says online.
    EXPECT_EQ(Rows(), before);
    EXPECT_EQ(moves.count(), 0);
    roster.RebuildList();
    EXPECT_NE(Rows(), before);

    // A presence from outside the roster changes nothing.
    Inject("<presence from='mallory@localhost/x'/>");
    // A presence from a jid outside the roster adds no contact.
    EXPECT_EQ(model.FindUser("mallory@localhost"), nullptr);
}

TEST_F(RosterSyncTest, PushesMoveAndRemoveContacts)
{
    LoadFriends();
    // A push with another group moves Bob under Work, which gets its own online header.
    Inject("<iq type='set' id='p1'><query xmlns='jabber:iq:roster'>"
           "<item jid='bob@localhost' name='Bob' subscription='both'><group>Work</group></item></query></iq>");
    EXPECT_EQ(model.FindUser("bob@localhost")->Group->Name, "Work");
    EXPECT_EQ(Rows(), (RowList{"00000online users", "00104Friends", "00195Carol", "00204Work", "00295Bob",
                            "09904<no grouped users>", "19995Erin", "22000offline users", "22095Dave",
                            "33000unauthorized users", "33095Frank"}));

    // A pending update for Bob, then his removal before it runs: the update finds nothing.
    Inject("<iq type='set' id='p2'><query xmlns='jabber:iq:roster'>"
           "<item jid='bob@localhost' subscription='remove'/><item jid='zed@localhost' subscription='remove'/>"
           "</query></iq>");
    EXPECT_EQ(model.FindUser("bob@localhost"), nullptr);
    // zed was never in the roster, so removing him does nothing.
    EXPECT_EQ(model.FindUser("zed@localhost"), nullptr);
    EXPECT_TRUE(TakeSent().empty()); // no name asked for removed items
    EXPECT_FALSE(Has(Rows(), "00295Bob"));
    // Work loses its header once it has no online member left.
    EXPECT_FALSE(Has(Rows(), "00204Work"));
}

TEST_F(RosterSyncTest, UpdateForAContactRemovedMeanwhileDoesNothing)
{
    LoadFriends();
    // The record is looked up again by uid, since the removal frees it.
    const std::uint64_t uid = model.FindUser("dave@localhost")->Uid;
    // Posted by the presence handler, not yet run.
    ParserPtr p(CreateParser());
    p->AddData("<presence from='dave@localhost/w'/>");
    // Both stanzas are routed before the event loop runs, so the removal frees dave while the
    // presence handler's update is still queued.
    router.Route(std::move(p));
    ParserPtr removal(CreateParser());
    removal->AddData("<iq type='set'><query xmlns='jabber:iq:roster'>"
                     "<item jid='dave@localhost' subscription='remove'/></query></iq>");
    router.Route(std::move(removal));
    EXPECT_EQ(model.FindUserById(uid), nullptr);
    // The queued update runs now and must find no dave.
    QCoreApplication::processEvents();
    EXPECT_FALSE(Has(Rows(), "22095Dave"));
    // Each contact row must still resolve to a record.
    for (int i = 0; i < roster.Rows().Count(); ++i)
        if (roster.Rows().At(i).Object.Type == TRowObject::Contact) {
            EXPECT_NE(roster.Rows().ContactAt(i), nullptr) << Rows()[std::size_t(i)];
        }

    // The end of a session without reconnect frees everything; no row names a freed record.
    roster.SessionEnded(false);
    EXPECT_EQ(model.UserList.Count(), 0);
    // Only the three section headers remain.
    EXPECT_EQ(Rows(), (RowList{"00000online users", "22000offline users", "33000unauthorized users"}));
}

// Requests for the rows that queue up while the event loop is busy are
// answered by one rebuild, however many there are; the rows come out as if
// each had run.
TEST_F(RosterSyncTest, BurstsOfQueuedRowChangesCostOneRebuild)
{
    // Jids unknown to the roster, so each event touches a different contact.
    const auto stranger = [](int i) { return "s" + std::to_string(i) + "@flood.invalid"; };
    struct Case {
        const char* name;
        std::function<std::string(int)> event;
        std::string rowOf1;
        int headers; // sections, and the group of those online
    };
    // Each case brings in a hundred contacts: pushed ones land offline with their names,
    // requesters land unauthorized named after the jid, and contacts added beforehand come online
    // without a group, which adds the no-group header.
    const std::vector<Case> cases = {
        {"roster pushes",
         [&](int i) {
             return "<iq type='set' id='p" + std::to_string(i) + "'><query xmlns='jabber:iq:roster'><item jid='" +
                    stranger(i) + "' name='S" + std::to_string(i) + "' subscription='both'/></query></iq>";
         },
         "22095S1", 3},
        {"subscription requests",
         [&](int i) { return "<presence type='subscribe' from='" + stranger(i) + "/r'/>"; }, "33095s1", 3},
        {"contacts coming online",
         [&](int i) { return "<presence from='" + stranger(i) + "/r'/>"; }, "19995S1", 4},
    };
    // Requests are not answered automatically, so each requester is added as unauthorized.
    Settings.subyes = false;
    for (const Case& c : cases) {
        model.ClearUserList();
        roster.RebuildList();
        // Only this case needs the contacts to exist beforehand, offline, so their presence has
        // something to update.
        if (std::string(c.name) == "contacts coming online")
            for (int i = 1; i <= 100; ++i)
                model.AddOrUpdateUser("S" + std::to_string(i), stranger(i), "both", "", PresOffline);
        // Rebuilt before the spy exists, so the setup's resets are not counted.
        roster.RebuildList();
        QSignalSpy rebuilds(&roster.Rows(), &QAbstractItemModel::modelReset);
        // Routed as one batch from the reader: nothing runs in between.
        for (int i = 1; i <= 100; ++i) {
            ParserPtr p(CreateParser());
            p->AddData(c.event(i));
            router.Route(std::move(p));
        }
        // Two rounds, so work posted during the first one also runs before counting.
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        // A hundred events, one modelReset.
        EXPECT_EQ(rebuilds.count(), 1) << c.name;
        // A hundred contact rows plus the headers means no event was lost in the merge.
        EXPECT_EQ(roster.Rows().Count(), 100 + c.headers) << c.name;
        EXPECT_TRUE(Has(Rows(), c.rowOf1)) << c.name;
    }
    TakeSent();
}

TEST_F(RosterSyncTest, OnlyOnlineAndFoldedSectionsAndGroups)
{
    LoadFriends();
    // Online only drops the offline and unauthorized sections, headers and all.
    Settings.onlyonline = true;
    roster.RebuildList();
    EXPECT_EQ(Rows(), (RowList{"00000online users", "00104Friends", "00195Bob", "00195Carol", "09904<no grouped users>",
                            "19995Erin"}));

    Settings.onlyonline = false;
    // Folding a group by any spelling hides its members but keeps its header; soff false does the
    // same to the offline section, while unauthorized still lists its contacts.
    model.FindOrAddGroup("friends")->Expanded = false;
    Settings.soff = false;
    roster.RebuildList();
    EXPECT_EQ(Rows(), (RowList{"00000online users", "00104Friends", "09904<no grouped users>", "19995Erin",
                            "22000offline users", "33000unauthorized users", "33095Frank"}));

    // The online header stays even when its section is folded.
    Settings.son = false;
    Settings.onlyonline = true;
    roster.RebuildList();
    // With online only and the online section folded, its header is the only row.
    EXPECT_EQ(Rows(), (RowList{"00000online users"}));

    // A member of a folded group that comes online gets no row; its header updates.
    Settings.son = true;
    Settings.onlyonline = false;
    Settings.soff = true;
    roster.RebuildList();
    // Dave joins Friends, still folded from above, and then comes online.
    Inject("<iq type='set'><query xmlns='jabber:iq:roster'>"
           "<item jid='dave@localhost' name='Dave' subscription='both'><group>FRIENDS</group></item></query></iq>");
    Inject("<presence from='dave@localhost/w'/>");
    // Three online members now: Bob, Carol and Dave.
    EXPECT_EQ(model.FindOrAddGroup("Friends")->OnlineCount, 3);
    EXPECT_FALSE(Has(Rows(), "00195Dave"));
    // Dave has no row in either section.
    EXPECT_FALSE(Has(Rows(), "22095Dave"));
}

TEST_F(RosterSyncTest, ManualSubscriptionQueuesTheRequestOnAnUnauthorizedContact)
{
    LoadFriends();
    // With both off, a request waits for an answer: the requester is added as unauthorized and the
    // request is kept as an unread message.
    Settings.subyes = false;
    Settings.visibleononline = false;
    Inject("<presence from='mallory@localhost/x' type='subscribe'/>");
    TNCUserRec* m = model.FindUser("mallory@localhost");
    ASSERT_NE(m, nullptr);
    EXPECT_TRUE(m->FromRequest);
    EXPECT_EQ(m->Name, "mallory");
    EXPECT_EQ(m->Presence, PresUnknown);
    EXPECT_EQ(m->Subscription, "none");
    ASSERT_EQ(m->Messages.size(), 1u);
    EXPECT_EQ(model.UnreadCount(), 1);
    EXPECT_EQ(model.UnauthUnread(), 1);
    // The unread counter reports once, with the new total.
    EXPECT_EQ(unread.counts, std::vector<int>{1});
    EXPECT_EQ(ui.sounds, (std::vector<std::string>{"resource/income_message.wav"}));
    EXPECT_TRUE(Has(Rows(), "33095mallory")); // rebuilt after the handler
    // Nothing goes out until the user answers.
    EXPECT_TRUE(TakeSent().empty());

    // Online with "visibleononline": shown at once (and taken by the window).
    Settings.visibleononline = true;
    Settings.playmessagesound = false;
    // dave is already in the roster and the request is shown at once, so nothing is queued.
    Inject("<presence from='dave@localhost/w' type='subscribe'/>");
    EXPECT_EQ(ui.currentContact, "dave@localhost");
    EXPECT_EQ(ui.shown, (std::vector<std::string>{"dave@localhost: presence"}));
    EXPECT_TRUE(model.FindUser("dave@localhost")->Messages.empty());
    EXPECT_EQ(model.FindUser("dave@localhost")->Presence, PresOffline); // a request is no presence change
    EXPECT_EQ(model.UnreadCount(), 1); // the shown request is read
    // With playmessagesound off, no second sound.
    EXPECT_EQ(ui.sounds.size(), 1u);
}

TEST_F(RosterSyncTest, ARequestWhileTheListIsInTheBackgroundIsAnnounced)
{
    LoadFriends();
    Settings.subyes = false;
    Settings.visibleononline = false;
    // With ui.background set, each request also produces a note; the trailing space of the status
    // is dropped, and a request without status gets no second line.
    ui.background = true;
    Inject("<presence from='mallory@localhost/x' type='subscribe'><status>hi, it is me </status></presence>");
    Inject("<presence from='dave@localhost/w' type='subscribe'/>");
    EXPECT_EQ(ui.notes,
              (std::vector<std::string>{
                  "User authorization request | User \"mallory@localhost\" want's to subscribe your presence. "
                  "Do you agree?\nhi, it is me",
                  "User authorization request | User \"dave@localhost\" want's to subscribe your presence. "
                  "Do you agree?"}));

    // In front, or answered without asking, nothing is announced.
    ui.background = false;
    Inject("<presence from='erin@localhost/x' type='subscribe'/>");
    ui.background = true;
    Settings.subyes = true;
    // subyes answers without asking, so frank gets no note either.
    Inject("<presence from='frank@localhost/x' type='subscribe'/>");
    EXPECT_EQ(ui.notes.size(), 2u);
}

TEST_F(RosterSyncTest, AutomaticSubscriptionAnswersAndAddsTheRequester)
{
    LoadFriends();
    // With subyes each request is answered subscribed; a requester not yet in the roster is also
    // added by a roster set and asked for subscribe back.
    Settings.subyes = true;
    // The & and the quote check escaping in every attribute; the resource stays in the to
    // attribute and in the item's jid.
    Inject("<presence from='new&amp;user@localhost/r&quot;1' type='subscribe'/>");
    const auto out = TakeSent();
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[0], "<presence to=\"new&amp;user@localhost/r&quot;1\" type=\"subscribed\"/>");
    EXPECT_EQ(out[1].substr(0, 19), "<iq type=\"set\" id=\"");
    EXPECT_NE(out[1].find("\"><query xmlns=\"jabber:iq:roster\"><item jid=\"new&amp;user@localhost/r&quot;1\" "
                          "name=\"new&amp;user\" subscribtion=\"\"/></query></iq>"),
              std::string::npos)
        << out[1];
    EXPECT_EQ(out[2], "<presence to=\"new&amp;user@localhost/r&quot;1\" type=\"subscribe\"/>");
    EXPECT_EQ(model.FindUser("new&user@localhost"), nullptr); // it comes with the server's push
    EXPECT_EQ(model.UnreadCount(), 0);

    // A subscribed contact only gets "subscribed"; an unauthorized one also "subscribe".
    Inject("<presence from='bob@localhost' type='subscribe'/>");
    // bob already has both; frank only has from, so he is asked for subscribe as well.
    Inject("<presence from='frank@localhost' type='subscribe'/>");
    EXPECT_EQ(TakeSent(), (std::vector<std::string>{"<presence to=\"bob@localhost\" type=\"subscribed\"/>",
                                                    "<presence to=\"frank@localhost\" type=\"subscribed\"/>",
                                                    "<presence to=\"frank@localhost\" type=\"subscribe\"/>"}));
}

TEST_F(RosterSyncTest, PendingSubscriptionAddressIsConsumedByItsFirstItem)
{
    // Only none and from need a subscribe; then subyes sends without asking, otherwise the user is
    // asked once and yes sends.
    struct Case {
        bool subyes;
        bool yes;
        const char* subscription;
        int questions;
        bool sends;
    };
    const Case cases[] = {
        {true, false, "none", 0, true},  {false, true, "from", 1, true}, {false, false, "none", 1, false},
        {false, true, "both", 0, false}, {true, true, "to", 0, false},
    };
    for (const Case& c : cases) {
        Settings.subyes = c.subyes;
        ui.answerYes = c.yes;
        ui.questions.clear();
        roster.PendingSubscription = "x&y@localhost";
        Inject(std::string("<iq type='set'><query xmlns='jabber:iq:roster'><item jid='x&amp;y@localhost' name='X' "
                           "subscription='") +
               c.subscription + "'/></query></iq>");
        // The first matching item clears the pending address, whatever the outcome.
        EXPECT_EQ(roster.PendingSubscription, "") << c.subscription;
        ASSERT_EQ(int(ui.questions.size()), c.questions) << c.subscription;
        if (c.questions) {
            EXPECT_EQ(ui.questions[0], "User \"x&y@localhost\" isn't subscribed. Do you want to subscribe for presence?");
        }
        const auto out = TakeSent();
        EXPECT_EQ(out, c.sends ? std::vector<std::string>{"<presence to=\"x&amp;y@localhost\" type=\"subscribe\"/>"}
                               : std::vector<std::string>{})
            << c.subscription;
    }
}


// Every header's count is the unread stanzas of the contacts drawn under it,
// whatever moved them there: each sequence is replayed and, after every event,
// the rows are walked to find what each header should show.
class HeaderCountTest : public RosterSyncTest {
protected:
    // Turns each event name into a stanza; msg events go straight to the inbox and need the
    // contact to exist already, the rest go through Inject.
    void Event(const std::string& e)
    {
        const auto message = [&](const std::string& jid) {
            ParserPtr p(CreateParser());
            p->AddData("<message from='" + jid + "/pc' id='m'><body>hi</body></message>");
            p->Parse();
            inbox.Deliver(*model.FindUser(jid), std::move(p), {});
        };
        if (e == "roster")
            Inject("<iq type='result' id='r1'><query xmlns='jabber:iq:roster'>"
                   "<item jid='bob@localhost' name='Bob' subscription='both'><group>Friends</group></item>"
                   "<item jid='carol@localhost' name='Carol' subscription='none'/>"
                   "<item jid='dave@localhost' name='Dave' subscription='both'><group>Work</group></item>"
                   "</query></iq>");
        else if (e.starts_with("msg "))
            message(e.substr(4) + "@localhost");
        else if (e.ends_with(" online"))
            Inject("<presence from='" + e.substr(0, e.find(' ')) + "@localhost/pc'/>");
        else if (e.ends_with(" offline"))
            Inject("<presence type='unavailable' from='" + e.substr(0, e.find(' ')) + "@localhost/pc'/>");
        else if (e == "zed asks")
            Inject("<presence type='subscribe' from='zed@localhost'/>");
        else if (e == "carol authorized")
            Inject("<iq type='set' id='p1'><query xmlns='jabber:iq:roster'>"
                   "<item jid='carol@localhost' name='Carol' subscription='both'/></query></iq>");
        else if (e == "dave to Friends")
            Inject("<iq type='set' id='p2'><query xmlns='jabber:iq:roster'>"
                   "<item jid='dave@localhost' name='Dave' subscription='both'><group>Friends</group></item>"
                   "</query></iq>");
        else if (e == "bob removed")
            Inject("<iq type='set' id='p3'><query xmlns='jabber:iq:roster'>"
                   "<item jid='bob@localhost' subscription='remove'/></query></iq>");
        else if (e == "bob unauthorized")
            Inject("<iq type='set' id='p4'><query xmlns='jabber:iq:roster'>"
                   "<item jid='bob@localhost' name='Bob' subscription='from'><group>Friends</group></item>"
                   "</query></iq>");
        else
            FAIL() << "no event " << e;
    }

    // "header text=count" for each header, as shown and as the rows under it add up.
    void ExpectCountsMatchRows(const std::string& after)
    {
        // First pass: each contact's messages count toward the current section header and, outside
        // the offline and unauthorized sections, toward the current group header as well.
        const TRosterRows& rows = roster.Rows();
        std::map<int, int> underHeader;
        int section = -1, group = -1;
        for (int i = 0; i < rows.Count(); ++i) {
            const std::string& t = rows.Text(i);
            // A section header also ends any group.
            if (t[4] == '0') {
                section = i;
                group = -1;
            } else if (t[4] == '4') {
                group = i;
            } else if (const TNCUserRec* c = rows.ContactAt(i)) {
                const int n = static_cast<int>(c->Messages.size());
                underHeader[section] += n;
                if (group >= 0 && t[0] != '2' && t[0] != '3')
                    underHeader[group] += n;
            }
        }
        // Second pass: group headers show the group's Unread, section headers the model's count
        // for their section, and each must equal the sum gathered above.
        for (int i = 0; i < rows.Count(); ++i) {
            const std::string& t = rows.Text(i);
            if (t[4] != '0' && t[4] != '4')
                continue;
            int shown = 0;
            if (t[4] == '4')
                shown = rows.GroupAt(i)->Unread;
            else
                shown = t[0] == '0' ? model.OnlineUnread() : t[0] == '2' ? model.OfflineUnread() : model.UnauthUnread();
            EXPECT_EQ(shown, underHeader[i]) << t << " after " << after;
        }
    }
};

TEST_F(HeaderCountTest, CountsFollowContactsBetweenSections)
{
    // Requests are kept, not answered, so zed stays an unauthorized contact able to receive
    // messages.
    Settings.subyes = false;
    const std::vector<std::vector<std::string>> sequences = {
        // Redelivered messages from a contact the roster then authorizes.
        {"roster", "msg carol", "msg carol", "carol authorized", "carol online"},
        {"roster", "bob online", "msg bob", "bob offline", "msg dave", "dave online", "dave offline"},
        {"roster", "msg bob", "msg dave", "bob online", "dave online", "dave to Friends", "bob unauthorized"},
        {"roster", "zed asks", "msg bob", "msg zed", "bob removed", "roster"},
        // Messages before the roster: everyone is unauthorized until it comes.
        {"zed asks", "msg zed", "roster", "dave online", "msg dave", "carol authorized", "msg carol"},
    };
    for (const auto& events : sequences) {
        std::string done;
        for (const std::string& e : events) {
            Event(e);
            done += e + ", ";
            ExpectCountsMatchRows(done);
        }
        // Each sequence starts from an empty roster.
        model.ClearUserList();
        roster.RebuildList();
    }
}

} // namespace
} // namespace ombrix::test
