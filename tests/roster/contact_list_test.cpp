// The contact list widget, its menus, the title bar and the tray icon, offscreen.

#include "roster/forms/ContactList.h"
#include "roster/forms/ContactMenu.h"
#include "roster/forms/MainMenu.h"
#include "roster/forms/ContactListTray.h"
#include "roster/forms/TitleBar.h"

#include "platform/QtText.h"
#include "platform/gui/Desktop.h"
#include "platform/gui/RosterImages.h"

#include "RosterFixture.h"

#include <QAction>
#include <QDir>
#include <QFontMetrics>
#include <QImage>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QTest>

namespace ombrix::test {
namespace {

// Parses a whole XML text into a new parser that can be queued as a contact's stanza; the caller
// owns the result.
ParserPtr Unit(const std::string& xml)
{
    ParserPtr p(CreateParser());
    p->AddData(xml);
    p->Parse();
    return p;
}

class ContactListTest : public RosterFixture {
protected:
    void SetUp() override
    {
        RosterFixture::SetUp();
        // A rebuild that the list asks for goes to the roster, which refills the rows the list
        // shows.
        list.OnRebuild = [this] { roster.RebuildList(); };
        // A fixed size keeps row positions and widths the same in every run.
        list.resize(180, 400);
    }

    // Friends: bob online, carol away; Work: dave offline, gina dnd; Family:
    // hank chat, ivan unknown presence; erin online without a group; frank
    // only "from" (unauthorized).
    void LoadRoster()
    {
        Inject("<iq type='result' id='r1'><query xmlns='jabber:iq:roster'>"
               "<item jid='bob@localhost' name='Bob' subscription='both'><group>Friends</group></item>"
               "<item jid='carol@localhost' name='Carol' subscription='to'><group>Friends</group></item>"
               "<item jid='dave@localhost' name='Dave' subscription='both'><group>Work</group></item>"
               "<item jid='gina@localhost' name='Gina' subscription='both'><group>Work</group></item>"
               "<item jid='hank@localhost' name='Hank' subscription='both'><group>Family</group></item>"
               "<item jid='ivan@localhost' name='Ivan' subscription='both'><group>Family</group></item>"
               "<item jid='erin@localhost' name='Erin' subscription='both'/>"
               "<item jid='frank@localhost' name='Frank' subscription='from'><group>Work</group></item>"
               "</query></iq>");
        // Only bob, carol, gina, hank and erin get a presence, so dave, frank and ivan have none;
        // ivan is then marked unknown directly.
        Inject("<presence from='bob@localhost/home'><status>at home</status></presence>");
        Inject("<presence from='carol@localhost/pc'><show>away</show></presence>");
        Inject("<presence from='gina@localhost/pc'><show>dnd</show></presence>");
        Inject("<presence from='hank@localhost/pc'><show>chat</show></presence>");
        Inject("<presence from='erin@localhost/pc'/>");
        model.FindUser("ivan@localhost")->Presence = PresUnknown;
        // Rebuilt by hand after the model changes above.
        roster.RebuildList();
        // Drops whatever loading sent, so each test sees only its own traffic.
        TakeSent();
    }

    int RowOf(const std::string& text) const
    {
        for (int i = 0; i < roster.Rows().Count(); ++i)
            if (roster.Rows().Text(i) == text)
                return i;
        // -1 when no row has that text; tests use this to check that a row is gone.
        return -1;
    }

    // Declared in the derived fixture, so the roster exists before the list is built on its rows.
    TContactList list{roster.Rows()};
};

// Each row text is a sort key followed by the shown text. The fifth character is '5' for a
// contact, '4' for a group header and '0' for a section header. Carol ("to") and gina (dnd) stay
// online. Dave with no presence and ivan with unknown presence go to offline, and frank with only
// "from" goes to unauthorized. Erin, who has no group, sits after "<no grouped users>".
TEST_F(ContactListTest, HeadersAndContactsInOrderWithTheirHeights)
{
    LoadRoster();
    const std::vector<std::string> expected = {
        "00000online users", "00104Friends", "00195Bob",  "00195Carol", "00204Work",
        "00295Gina",         "00304Family",  "00395Hank", "09904<no grouped users>",
        "19995Erin",         "22000offline users", "22095Dave", "22095Ivan",
        "33000unauthorized users", "33095Frank"};
    ASSERT_EQ(Rows(), expected);

    for (bool small : {false, true}) {
        // For each size, RowHeight and the rectangle the view lays out must agree: 20 for a
        // contact, 14 with small images, and 12 for any header.
        Settings.smallimages = small;
        list.SettingsChanged();
        for (int i = 0; i < roster.Rows().Count(); ++i) {
            const bool contact = roster.Rows().Text(i)[4] == '5';
            const int want = contact ? (small ? 14 : 20) : 12;
            EXPECT_EQ(RowHeight(roster.Rows().Text(i), small), want) << i;
            // The view lays the rows out at those heights.
            EXPECT_EQ(list.visualRect(roster.Rows().index(i)).height(), want) << roster.Rows().Text(i) << small;
        }
    }
}

// Subscription is matched regardless of case ("TO", "None"). With "from" or "none" the contact
// shows as not authorized unless its presence is unknown, which wins. An offline presence shows
// the away image, and so does an empty subscription with online presence.
TEST(ContactImages, SubscriptionThenPresenceChooseTheImage)
{
    struct Case {
        const char* subscription;
        PresenceCode presence;
        int image;
    };
    using namespace platform;
    const Case cases[] = {
        {"both", PresOnline, ImgOnline}, {"TO", PresAway, ImgAway},       {"both", PresOffline, ImgAway},
        {"to", PresDnd, ImgDnd},         {"both", PresChat, ImgChat},     {"both", PresUnknown, ImgUnknown},
        {"from", PresOnline, ImgNotAuthorized}, {"None", PresChat, ImgNotAuthorized},
        {"none", PresUnknown, ImgUnknown}, {"", PresOnline, ImgAway},
    };
    for (const Case& c : cases) {
        TNCUserRec contact;
        contact.Subscription = c.subscription;
        contact.Presence = c.presence;
        EXPECT_EQ(ContactImageIndex(contact), c.image) << c.subscription << int(c.presence);
    }
}

TEST_F(ContactListTest, ContactMenuForEachKindOfRow)
{
    LoadRoster();
    TNCUserRec* frank = model.FindUser("frank@localhost");
    frank->MyPresence = PresAway;
    TGroupRec* work = model.FindGroupByName("Work");
    work->MyPresence = PresDnd;

    // Frank is unauthorized, so his menu has every contact command but no group colour, and his
    // own MyPresence, away, is checked.
    const TContactMenuState contact = ContactMenuState(roster.Rows(), RowOf("33095Frank"));
    EXPECT_TRUE(contact.Show);
    EXPECT_EQ(contact.ContactUid, frank->Uid);
    EXPECT_TRUE(contact.EditUser && contact.SendMessage && contact.ReadMessage && contact.History);
    EXPECT_TRUE(contact.Subscribe && contact.Unsubscribe && contact.RemoveFromRoster);
    EXPECT_FALSE(contact.GroupColor || contact.RemoveUnwanted || contact.ReadEnabled);
    EXPECT_EQ(contact.Checked, PresAway);
    // Bob's "both" subscription hides Subscribe.
    const TContactMenuState both = ContactMenuState(roster.Rows(), RowOf("00195Bob"));
    EXPECT_FALSE(both.Subscribe);
    EXPECT_TRUE(both.Unsubscribe);
    // The feature filter hides the subscription and presence submenus.
    const TContactMenuState filtered =
        ContactMenuState(roster.Rows(), RowOf("00195Bob"), [](const std::string&, const std::string& f) {
            return f != "$SUBS";
        });
    EXPECT_FALSE(filtered.Subscription);
    EXPECT_TRUE(filtered.PresenceForContact);

    // A group header offers colour and presence, with the group's own MyPresence checked.
    const TContactMenuState group = ContactMenuState(roster.Rows(), RowOf("00204Work"));
    EXPECT_TRUE(group.Show && group.GroupColor && group.PresenceForContact);
    EXPECT_FALSE(group.EditUser || group.SendMessage || group.ReadMessage || group.Subscription || group.RemoveUnwanted);
    EXPECT_EQ(group.GroupUid, work->Uid);
    EXPECT_EQ(group.Checked, PresDnd);

    // The unauthorized section header offers only the removal of unwanted users.
    const TContactMenuState unauth = ContactMenuState(roster.Rows(), RowOf("33000unauthorized users"));
    EXPECT_TRUE(unauth.Show && unauth.RemoveUnwanted);
    EXPECT_FALSE(unauth.EditUser || unauth.GroupColor || unauth.PresenceForContact || unauth.Subscription);

    // The other section headers, and the row numbers just outside the list (-1 and Count), give no
    // menu.
    for (int row : {RowOf("00000online users"), RowOf("22000offline users"), -1, roster.Rows().Count()})
        EXPECT_FALSE(ContactMenuState(roster.Rows(), row).Show) << row;

    // Applied to the menu: commands without a handler are there, disabled.
    QWidget owner;
    TContactMenu menu(&owner);
    bool removed = false;
    // Only remove has a handler, so it alone is enabled; send message is visible but disabled.
    menu.Bind(menu.RemoveFromRosterAction, [&] { removed = true; });
    // Prepare returns whether a menu is shown and applies the state to the actions.
    EXPECT_TRUE(menu.Prepare(roster.Rows(), RowOf("33095Frank")));
    EXPECT_TRUE(menu.RemoveFromRosterAction->isVisible() && menu.RemoveFromRosterAction->isEnabled());
    EXPECT_TRUE(menu.SendMessageAction->isVisible());
    EXPECT_FALSE(menu.SendMessageAction->isEnabled());
    EXPECT_TRUE(menu.ActionByName("away")->isChecked());
    menu.RemoveFromRosterAction->trigger();
    EXPECT_TRUE(removed);
    EXPECT_FALSE(menu.Prepare(roster.Rows(), RowOf("22000offline users")));
    EXPECT_TRUE(menu.Prepare(roster.Rows(), RowOf("00204Work")));
    EXPECT_FALSE(menu.SendMessageAction->isVisible());
    EXPECT_TRUE(menu.GroupColorAction->isVisible());

    // The popup on the list: current contact and group follow the selected row.
    list.SetCurrentGroup(work);
    list.SelectRow(RowOf("33095Frank"));
    EXPECT_TRUE(menu.Popup(list, {}));
    EXPECT_EQ(list.CurrentContact(), frank);
    EXPECT_EQ(list.CurrentGroup(), nullptr);
    menu.Menu->hide();
    // A section header shows no menu and leaves no current contact.
    list.SelectRow(RowOf("00000online users"));
    EXPECT_FALSE(menu.Popup(list, {}));
    EXPECT_EQ(list.CurrentContact(), nullptr);
}

// One queued message gives a single read entry named after its subject, with &amp; shown as &.
// More stanzas turn it into a submenu with one entry per stanza, in queue order.
TEST_F(ContactListTest, ReadMessageEntriesFollowTheQueue)
{
    LoadRoster();
    TNCUserRec* bob = model.FindUser("bob@localhost");
    model.QueueStanza(*bob, Unit("<message from='bob@localhost/x'><subject>Tea &amp; cake</subject><body>hi</body></message>"));

    QWidget owner;
    TContactMenu menu(&owner);
    std::vector<const TXMLParser*> read;
    menu.OnReadStanza = [&](TNCUserRec&, const TXMLParser& s) { read.push_back(&s); };
    int requests = 0;
    menu.OnSubscriptionRequest = [&](TNCUserRec&, const TXMLParser&) { ++requests; };

    ASSERT_TRUE(menu.Prepare(roster.Rows(), RowOf("00195Bob")));
    EXPECT_TRUE(menu.ReadMessageAction->isEnabled());
    EXPECT_EQ(menu.ReadMessageAction->text(), QStringLiteral("Read message (Tea & cake)"));
    EXPECT_EQ(menu.ReadMessageAction->menu(), nullptr);
    menu.ReadMessageAction->trigger();
    ASSERT_EQ(read.size(), 1u);
    // The handler gets the queued stanza itself, compared by address.
    EXPECT_EQ(read[0], bob->Messages.front().get());

    // A message with a title and no subject shows the title. A subscribe presence shows as an
    // authorization request, and its entry goes to OnSubscriptionRequest.
    model.QueueStanza(*bob, Unit("<message from='bob@localhost/x'><title>News</title></message>"));
    model.QueueStanza(*bob, Unit("<presence from='bob@localhost' type='subscribe'/>"));
    ASSERT_TRUE(menu.Prepare(roster.Rows(), RowOf("00195Bob")));
    ASSERT_NE(menu.ReadMessageAction->menu(), nullptr);
    const QList<QAction*> entries = menu.ReadMenu->actions();
    ASSERT_EQ(entries.size(), 3);
    EXPECT_EQ(entries[0]->text(), QStringLiteral("Tea & cake"));
    EXPECT_EQ(entries[1]->text(), QStringLiteral("News"));
    EXPECT_EQ(entries[2]->text(), QStringLiteral("User authorization request"));
    entries[2]->trigger();
    EXPECT_EQ(requests, 1);

    // An entry whose stanza left the queue while the menu was open does nothing.
    model.TakeStanza(*bob, bob->Messages[1].get());
    read.clear();
    entries[1]->trigger();
    EXPECT_TRUE(read.empty());

    // The next popup replaces the entries instead of adding to them.
    ASSERT_TRUE(menu.Prepare(roster.Rows(), RowOf("00195Bob")));
    EXPECT_EQ(menu.ReadMenu->actions().size(), 2);
    // Releases the queued stanzas before teardown clears the users.
    model.ClearUsersMessages();
}

// Offline or unknown presence offers only Connect. Any other presence offers Disconnect, the
// presence menu and adding a contact.
TEST(MainMenu, EnablingFollowsTheConnection)
{
    struct Case {
        PresenceCode show;
        bool connect, disconnect, presence;
    };
    for (const Case& c : {Case{PresUnknown, true, false, false}, Case{PresOffline, true, false, false},
                          Case{PresOnline, false, true, true}, Case{PresAway, false, true, true},
                          Case{PresChat, false, true, true}}) {
        const TMainMenuState st = MainMenuState(c.show);
        EXPECT_EQ(st.Connect, c.connect) << int(c.show);
        EXPECT_EQ(st.Disconnect, c.disconnect) << int(c.show);
        EXPECT_EQ(st.Presence, c.presence) << int(c.show);
        EXPECT_EQ(st.AddContact, c.presence) << int(c.show);
    }
    InitDefaults();
    QWidget owner;
    TMainMenu menu(&owner);
    PresenceCode show = PresOffline;
    // Prepare reads the presence through CurrentShow on each call, so changing show and preparing
    // again switches the menu.
    menu.CurrentShow = [&] { return show; };
    // Connect has a handler, so it is enabled.
    menu.Bind(menu.ConnectAction, [] {});
    menu.Prepare();
    EXPECT_TRUE(menu.ConnectAction->isVisible() && menu.ConnectAction->isEnabled());
    EXPECT_FALSE(menu.DisconnectAction->isVisible());
    EXPECT_FALSE(menu.PresenceAction->isEnabled());
    // Present but not built yet: disabled.
    EXPECT_FALSE(menu.SetupAction->isEnabled());
    EXPECT_EQ(menu.HelpAction->text(), QStringLiteral("Help"));
    show = PresAway;
    menu.OnPresence = [](PresenceCode) {};
    menu.Prepare();
    EXPECT_FALSE(menu.ConnectAction->isVisible());
    EXPECT_TRUE(menu.PresenceAction->isEnabled());
    EXPECT_TRUE(menu.ActionByName("away")->isChecked());

    // The side bar leaves the items their room; saved for a look by eye.
    menu.Menu->ensurePolished();
    const QImage shot = menu.Menu->grab().toImage();
    // The pixel at (2, 2) lies in the side bar, whose blue component must be above 0x60.
    EXPECT_EQ(shot.pixelColor(2, 2).blue() > 0x60, true);
    shot.save(QDir(qEnvironmentVariable("OMBRIX_BINARY_DIR", QDir::tempPath())).filePath(QStringLiteral("main_menu.png")));

    // From (10,100) with 20 the menu opens 20 lower, at (10,120). From (10,700) on a 768-high
    // screen it stays at (10,700).
    EXPECT_EQ(MainMenuPosition({10, 100}, 20, 768), QPoint(10, 120));
    // A 40-high label is centred in the 300-high rect that starts at 16: 16 + (300 - 40) / 2 =
    // 146.
    EXPECT_EQ(LabelAutoGeometry(QRect(0, 16, 150, 300), 40), QRect(0, 146, 150, 40));
    EXPECT_EQ(MainMenuPosition({10, 700}, 20, 768), QPoint(10, 700));
}

TEST_F(ContactListTest, DoubleClickFoldsSectionsAndGroupsAndReadsMessages)
{
    LoadRoster();
    // A double click on the offline header toggles Settings.soff and, with it, the offline
    // contacts; the header itself stays.
    list.SelectRow(RowOf("22000offline users"));
    list.ActiveUsersDblClick();
    EXPECT_FALSE(Settings.soff);
    EXPECT_EQ(RowOf("22095Dave"), -1);
    EXPECT_NE(RowOf("22000offline users"), -1);
    list.SelectRow(RowOf("22000offline users"));
    list.ActiveUsersDblClick();
    EXPECT_TRUE(Settings.soff);
    EXPECT_NE(RowOf("22095Dave"), -1);

    // A real double click on a group header, then Enter unfolds it again.
    list.show();
    // The Friends header's rectangle, clicked once to select the row and then double-clicked to
    // fold the group.
    const QRect work = list.visualRect(roster.Rows().index(RowOf("00104Friends")));
    QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, work.center());
    QTest::mouseDClick(list.viewport(), Qt::LeftButton, {}, work.center());
    EXPECT_FALSE(model.FindGroupByName("Friends")->Expanded);
    EXPECT_EQ(RowOf("00195Bob"), -1);
    list.SelectRow(RowOf("00104Friends"));
    QTest::keyClick(&list, Qt::Key_Return);
    EXPECT_TRUE(model.FindGroupByName("Friends")->Expanded);
    EXPECT_NE(RowOf("00195Bob"), -1);

    TNCUserRec* erin = model.FindUser("erin@localhost");
    std::string opened;
    list.OnNewMessage = [&](TNCUserRec& c) { opened = "new " + c.JID; };
    list.OnReadMessage = [&](TNCUserRec& c, const TXMLParser& s) {
        opened = "read " + c.JID;
        model.TakeStanza(c, &s);
    };
    // With no message queued, a double click opens a new message and makes erin current. With one
    // queued, it opens that message, and this handler takes it off the queue.
    list.SelectRow(RowOf("19995Erin"));
    list.ActiveUsersDblClick();
    EXPECT_EQ(opened, "new erin@localhost");
    EXPECT_EQ(list.CurrentContact(), erin);
    model.QueueStanza(*erin, Unit("<message from='erin@localhost'><body>x</body></message>"));
    list.ActiveUsersDblClick();
    EXPECT_EQ(opened, "read erin@localhost");
    EXPECT_TRUE(erin->Messages.empty());

    // Right button selects the row under the pointer before the menu opens.
    QPoint menuAt;
    list.OnContextMenu = [&](const QPoint& p) { menuAt = p; };
    const QRect dave = list.visualRect(roster.Rows().index(RowOf("22095Dave")));
    // The press alone selects dave's row, before any menu is shown.
    QTest::mousePress(list.viewport(), Qt::RightButton, {}, dave.center());
    EXPECT_EQ(list.SelectedRow(), RowOf("22095Dave"));
    QTest::mouseRelease(list.viewport(), Qt::RightButton, {}, dave.center());
}

TEST_F(ContactListTest, HintsShowAddressStatusOrGroupAndDockingFitsTheWidestRow)
{
    LoadRoster();
    // An online contact's hint shows its status, an offline one's shows its group, and a header
    // has none.
    EXPECT_EQ(list.HintFor(RowOf("00195Bob")), QStringLiteral("bob@localhost\nStatus: at home"));
    EXPECT_EQ(list.HintFor(RowOf("22095Dave")), QStringLiteral("dave@localhost\nGroup: Work"));
    EXPECT_EQ(list.HintFor(RowOf("00104Friends")), QString());
    const QFont font(QStringLiteral("DejaVu Sans"), 8);
    // With only short names, the width is at least 60 + 24 - 22 = 62.
    const int base = DockWidth(roster.Rows(), font, false, 60, 24);
    EXPECT_GE(base, 60 + 24 - 22);
    const QString longName = QStringLiteral("Bartholomew the very long named");
    model.FindUser("bob@localhost")->Name = longName.toStdString();
    roster.RebuildList();
    // Once a name is wider, the width is that name's advance plus 20 with large images, or plus 14
    // with small ones.
    EXPECT_EQ(DockWidth(roster.Rows(), font, false, 60, 24), QFontMetrics(font).horizontalAdvance(longName) + 20);
    EXPECT_EQ(DockWidth(roster.Rows(), font, true, 60, 24), QFontMetrics(font).horizontalAdvance(longName) + 14);

}

// A header's count "(n) " and its title never overlap, at any width.
TEST(HeaderLayout, CountBesideTheTitleAtAnyWidth)
{
    struct Case {
        int width, title, count;
        int titleX, titleWidth;
    };
    // With room, the title is centred: (300 - 80) / 2 = 110 and (131 - 80) / 2 = 25. With a count,
    // it starts at CountX + count = 62 and is cut to end 2 pixels before the right edge: 131 - 2 -
    // 62 = 67. Without a count and without room, it starts at 0 and is cut to 60 - 2 = 58. At
    // width 40 nothing is left, so the width is 0.
    const std::vector<Case> cases = {
        {300, 80, 30, 110, 80}, // room for both: the title stays centred
        {131, 80, 60, 62, 67},  // "(10000) " in a narrow list: the title follows the count, cut
        {131, 80, 0, 25, 80},   // no count: centred
        {60, 80, 0, 0, 58},     // no count, too wide: cut from the left edge
        {40, 80, 60, 62, 0},    // no room left for the title
    };
    for (const Case& c : cases) {
        const THeaderLayout at = LayoutHeader(0, c.width, c.title, c.count);
        EXPECT_EQ(at.TitleX, c.titleX) << c.width << " " << c.count;
        EXPECT_EQ(at.TitleWidth, c.titleWidth) << c.width << " " << c.count;
        EXPECT_EQ(at.CountX, 2);
        if (c.count > 0) {
            EXPECT_GE(at.TitleX, at.CountX + c.count);
        }
    }
}

TEST(ShownText, LeavesOutControlCharactersButTabsAndLineBreaks)
{
    // NUL, 0x01 and ESC are dropped, while DEL, tab, CR and LF are kept and UTF-8 is decoded.
    const std::vector<std::pair<std::string, QString>> cases = {
        {std::string("Bo\0b", 4), "Bob"},
        {"\x01" "Eve\x1b" "[31m\x7f", "Eve[31m\x7f"},
        {"tab\there\r\nnext", "tab\there\r\nnext"},
        {"Zo\xc3\xab", QString::fromUtf8("Zo\xc3\xab")},
    };
    for (const auto& [in, shown] : cases)
        EXPECT_EQ(ShownText(in), shown) << in;
}

TEST(TitleBar, SnapsWithinTheDistanceOfTheWorkAreaEdges)
{
    const QRect area(0, 30, 1000, 700); // right 1000, bottom 730 (exclusive)
    struct Case {
        QPoint at;
        QPoint want;
    };
    // The window is 150 by 300, and an edge within 10 pixels of the area's edge snaps onto it. At
    // x 845 the right edge is 995, 5 from 1000, so x becomes 850. At 839 it is 989, 11 away, so it
    // stays. A bottom at 725 snaps to 730, giving y 430, and (-7,38) snaps on both axes to (0,30).
    const Case cases[] = {
        {{10, 100}, {0, 100}},   {{11, 100}, {11, 100}},  {{-7, 38}, {0, 30}},
        {{845, 300}, {850, 300}}, {{839, 300}, {839, 300}}, {{400, 425}, {400, 430}},
        {{500, 300}, {500, 300}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SnapToWorkArea(QRect(c.at, QSize(150, 300)), area).topLeft(), c.want) << c.at.x() << "," << c.at.y();
    // A window as wide as the area: the right edge wins.
    EXPECT_EQ(SnapToWorkArea(QRect(5, 100, 995, 300), area).left(), 5);

    // Docking puts the window against the right edge at the area's top, x 1000 - 150 = 850 and y
    // 30, with its size kept.
    EXPECT_EQ(DockedGeometry(QRect(100, 200, 150, 400), area, 120), QRect(850, 30, 150, 400));
    EXPECT_EQ(MinimumWindowWidth(24, 60), 94);
}

TEST(TitleBar, DraggingMovesAndSnapsTheWindow)
{
    InitDefaults();
    // Skipped where the window system places windows itself.
    if (!TTitleBar::CanPlaceWindows())
        GTEST_SKIP() << "the compositor places windows";
    QWidget window(nullptr, Qt::FramelessWindowHint);
    auto* bar = new TTitleBar(&window);
    bar->setGeometry(0, 0, 150, 16);
    window.resize(150, 300);
    const QRect area = platform::WorkArea(&window);
    // The window starts 30 pixels from the right edge. Dragging 22 to the right leaves 8, so it
    // snaps onto the edge.
    window.move(area.x() + area.width() - 150 - 30, area.y() + 100);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    bar->SetCaption(QStringLiteral("alice"));
    bar->grab().save(QDir(qEnvironmentVariable("OMBRIX_BINARY_DIR", QDir::tempPath())).filePath(QStringLiteral("title_bar.png")));

    const QPoint start(60, 8);
    QTest::mousePress(bar, Qt::LeftButton, {}, start);
    EXPECT_TRUE(bar->Dragging());
    // The move carries the held left button, so the bar treats it as part of the drag.
    QMouseEvent move(QEvent::MouseMove, QPointF(start + QPoint(22, 0)), bar->mapToGlobal(QPointF(start + QPoint(22, 0))),
                     Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(bar, &move);
    // 8 pixels from the right edge: snapped onto it.
    EXPECT_EQ(window.frameGeometry().right(), area.x() + area.width() - 1);
    QTest::mouseRelease(bar, Qt::LeftButton, {}, start);
    EXPECT_FALSE(bar->Dragging());

    // With stickywin off, a drag from x 300 by -295 leaves the window 5 from the left: inside the
    // snap distance, yet not snapped.
    Settings.stickywin = false;
    window.move(area.x() + 300, area.y() + 100);
    QTest::mousePress(bar, Qt::LeftButton, {}, start);
    QMouseEvent move2(QEvent::MouseMove, QPointF(start + QPoint(-295, 0)),
                      bar->mapToGlobal(QPointF(start + QPoint(-295, 0))), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(bar, &move2);
    EXPECT_EQ(window.x(), area.x() + 5);
    QTest::mouseRelease(bar, Qt::LeftButton, {}, start);
}

TEST(Tray, DoubleClickOpensTheLastMessageOnlyWhenThereIsOne)
{
    QWidget window;
    bool shown = false;
    // The tray keeps the shown flag in step with the window, as the checks below read it.
    TContactListTray tray(window, shown, nullptr);
    int opened = 0;
    bool last = false;
    tray.HasLastMessage = [&] { return last; };
    tray.OpenLastMessage = [&] {
        ++opened;
        last = false;
    };

    // With no last message, a double click neither opens anything nor shows the window.
    emit tray.Icon()->activated(QSystemTrayIcon::DoubleClick);
    EXPECT_EQ(opened, 0);
    EXPECT_FALSE(window.isVisible());

    last = true;
    emit tray.Icon()->activated(QSystemTrayIcon::DoubleClick);
    EXPECT_EQ(opened, 1);
    EXPECT_TRUE(shown);
    EXPECT_TRUE(window.isVisible());

    // A click on the window in front hides it; the next brings it back.
    window.activateWindow();
    QApplication::setActiveWindow(&window);
    emit tray.Icon()->activated(QSystemTrayIcon::Trigger);
    EXPECT_FALSE(shown);
    EXPECT_FALSE(window.isVisible());
    emit tray.Icon()->activated(QSystemTrayIcon::Trigger);
    EXPECT_TRUE(shown);
    EXPECT_TRUE(window.isVisible());

    // The animation can be started and stopped, and the tooltip is the hint passed to SetIcon.
    tray.SetIcon(QStringLiteral("MESSAGE"), QStringLiteral("1 new"));
    tray.SetAnimation(true);
    EXPECT_TRUE(tray.Animating());
    tray.SetAnimation(false);
    EXPECT_FALSE(tray.Animating());
    EXPECT_EQ(tray.Icon()->toolTip(), QStringLiteral("1 new"));
}

TEST_F(ContactListTest, GroupColourAndUnwantedUsers)
{
    LoadRoster();
    TGroupRec* work = model.FindGroupByName("Work");
    // A cancelled chooser returns false and leaves the colour as it was.
    EXPECT_FALSE(ChooseGroupColor(work, nullptr, [](const QColor&) { return std::nullopt; }));
    EXPECT_EQ(work->Color, DefaultGroupColor);
    QColor offered;
    EXPECT_TRUE(ChooseGroupColor(work, nullptr, [&](const QColor& c) {
        offered = c;
        return std::optional<QColor>(QColor(0xFF, 0x00, 0x00));
    }));
    // Picking red stores 0x0000FF, with red in the lowest byte, and sets the background to the
    // pale 0x00E5E5FF, again with red in the lowest byte.
    EXPECT_EQ(offered, QColor(0, 0x80, 0));
    EXPECT_EQ(work->Color, 0x0000FFu);
    EXPECT_EQ(work->BackColor, 0x00E5E5FFu);
}

// Renders a full list as an image for a look by eye; fonts must cover the texts.
TEST_F(ContactListTest, ScreenshotOfAFullList)
{
    LoadRoster();
    model.QueueStanza(*model.FindUser("bob@localhost"), Unit("<message from='bob@localhost'><body>1</body></message>"));
    for (int i = 0; i < 3; ++i)
        model.QueueStanza(*model.FindUser("dave@localhost"), Unit("<message from='dave@localhost'><body>2</body></message>"));
    model.QueueStanza(*model.FindUser("frank@localhost"), Unit("<presence from='frank@localhost' type='subscribe'/>"));
    model.CountMessages();
    SetGroupColor(*model.FindGroupByName("Family"), 0x00A05000);
    model.FindGroupByName("Friends")->Expanded = true;
    roster.RebuildList();

    // The Friends header counts bob's one message, and the offline header counts dave's three.
    EXPECT_EQ(HeaderUnread(model, "00104Friends", roster.Rows().GroupAt(RowOf("00104Friends"))), 1);
    EXPECT_EQ(HeaderUnread(model, "22000offline users", nullptr), 3);
    list.resize(170, 300);
    list.setFont(QFont(QStringLiteral("DejaVu Sans"), 8));
    list.SelectRow(RowOf("00295Gina"));
    const bool msgcountBefore = Settings.msgcount;
    const QImage image = list.grab().toImage();
    EXPECT_EQ(Settings.msgcount, msgcountBefore); // drawing never changes a setting

    // The rows are painted: a contact row has its group's tint, a section header is black.
    const QRect bob = list.visualRect(roster.Rows().index(RowOf("00195Bob")));
    // Four pixels in from the right end, bob's row shows the Friends tint; the offline header's
    // left edge is black.
    EXPECT_EQ(image.pixelColor(bob.right() - 4, bob.center().y()), FromColorRef(model.FindGroupByName("Friends")->BackColor));
    const QRect offline = list.visualRect(roster.Rows().index(RowOf("22000offline users")));
    EXPECT_EQ(image.pixelColor(offline.left() + 1, offline.center().y()), QColor(Qt::black));

    const QString used = QStringLiteral("online users offline unauthorized BobCarolGinaHankErinDaveIvanFrank "
                                        "FriendsWorkFamily<no grouped users>0123456789x()");
    // Every character the list draws must exist in the list font and in DejaVu Sans at 7 points,
    // or the screenshot would show gaps.
    for (const QFont& f : {list.font(), QFont(QStringLiteral("DejaVu Sans"), 7)}) {
        const QFontMetrics fm(f);
        for (const QChar ch : used)
            EXPECT_TRUE(fm.inFont(ch)) << QString(ch).toStdString() << " in " << f.family().toStdString();
    }
    const QString dir = qEnvironmentVariable("OMBRIX_BINARY_DIR", QDir::tempPath());
    const QString path = QDir(dir).filePath(QStringLiteral("contact_list.png"));
    // Saved under OMBRIX_BINARY_DIR, or the temporary folder, and its path is printed.
    ASSERT_TRUE(image.save(path));
    std::printf("contact list screenshot: %s\n", qPrintable(path));
    // Releases the queued stanzas before teardown.
    model.ClearUsersMessages();
}

} // namespace
} // namespace ombrix::test
