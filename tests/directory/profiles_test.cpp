/*
 * Drives TProfiles through recorded windows. It covers opening a contact or the own profile,
 * deciding which reply answers the open request, showing errors and timeouts, and what a save
 * sends. Requests are read from the captured sent stanzas with LastId. Replies are injected
 * through the router or offered to TPendingRequest. Only one user-information window may be open
 * at a time, so most cases close the previous window with WindowClosed before opening again.
 */
#include "directory/DirectoryFixture.h"

#include "core/LangText.h"

#include <gtest/gtest.h>

namespace ombrix::test {
namespace {

class ProfilesTest : public DirectoryFixture {
protected:
    void SetUp() override
    {
        DirectoryFixture::SetUp();
        Settings.NoGroupText = LangText(181);
        // Bob's record is kept so that the colour cases can reset the colour of his group.
        bob = model.AddOrUpdateUser("Bob", "bob@localhost", "both", "Friends", PresOnline);
        model.AddOrUpdateUser("Carol", "carol@localhost", "both", "Work", PresOnline);
    }
    // Bob's window; gives the vCard request's id.
    std::string OpenBob()
    {
        // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a helper that
        // returns a value.
        EXPECT_TRUE(profiles.OpenContact("bob@localhost"));
        return LastId();
    }
    RecordedUserInfo& Window() { return *dirUi.infos.back(); }
    static std::string Card(const std::string& id, const std::string& from, const std::string& card,
                            const std::string& type = "result")
    {
        // Builds a reply with a chosen type, so that error and get stanzas can be made with the
        // same id.
        return "<iq type=\"" + type + "\" id=\"" + id + "\"" + (from.empty() ? "" : " from=\"" + from + "\"") + ">" +
               card + "</iq>";
    }

    TNCUserRec* bob = nullptr;
};

TEST_F(ProfilesTest, ContactModeAsksForTheContactsCardAndShowsTheContact)
{
    const std::string id = OpenBob();
    // The contact request goes to bob's bare address with the id that LastId reads back.
    EXPECT_EQ(sent.back(), "<iq type=\"get\" to=\"bob@localhost\" id=\"" + id + "\"><vCard xmlns=\"vcard-temp\"/></iq>");
    ASSERT_EQ(Window().contacts.size(), 1u);
    const TContactInfo& c = Window().contacts[0];
    EXPECT_EQ(c.Jid, "bob@localhost");
    EXPECT_EQ(c.Name, "Bob");
    EXPECT_EQ(c.Group, "Friends");
    // Groups lists every group in the model, not only the contact's own, so the box can offer
    // Work.
    EXPECT_NE(std::find(c.Groups.begin(), c.Groups.end(), "Work"), c.Groups.end());
    EXPECT_TRUE(Window().shown);
    EXPECT_TRUE(Window().cards.empty());
}

TEST_F(ProfilesTest, OneWindowAtATime)
{
    OpenBob();
    // Both refusals show the same LangText(186) message, and no second window is made.
    EXPECT_FALSE(profiles.OpenContact("carol@localhost"));
    EXPECT_FALSE(profiles.OpenOwnProfile());
    EXPECT_EQ(dirUi.infos.size(), 1u);
    EXPECT_EQ(dirUi.messages, (std::vector<std::string>{LangText(186), LangText(186)}));

    // The own profile's window is raised rather than refused by its own opener.
    profiles.WindowClosed(&Window());
    // Once the first window is closed, the own profile opens; calling it again raises that same
    // window instead of making a new one.
    ASSERT_TRUE(profiles.OpenOwnProfile());
    EXPECT_TRUE(profiles.OpenOwnProfile());
    EXPECT_EQ(dirUi.infos.size(), 2u);
    EXPECT_EQ(Window().raised, 1);
    // A window that is not the open one clears nothing.
    profiles.WindowClosed(dirUi.infos[0].get());
    EXPECT_EQ(profiles.Window(), dirUi.infos[1].get());
}

TEST_F(ProfilesTest, OnlyTheAnswerToTheRequestFillsTheWindow)
{
    struct Case {
        const char* what;
        std::function<std::string(const std::string& id)> reply;
        bool shown;
    };
    const std::string card = "<vCard xmlns=\"vcard-temp\"><N><GIVEN>Bob</GIVEN></N></vCard>";
    // Only a result carrying the request's id from bob fills the card, with node and domain
    // compared without case and any resource allowed. A different id, a different sender, a
    // missing sender, or a get with the same id all leave the card empty.
    const Case cases[] = {
        {"the answer", [&](const std::string& id) { return Card(id, "bob@localhost", card); }, true},
        {"node and domain ignoring case, any resource",
         [&](const std::string& id) { return Card(id, "BOB@LocalHost/x", card); }, true},
        {"another id", [&](const std::string&) { return Card("vCard1", "bob@localhost", card); }, false},
        {"another sender", [&](const std::string& id) { return Card(id, "carol@localhost", card); }, false},
        {"without sender", [&](const std::string& id) { return Card(id, "", card); }, false},
        {"a peer's get with the same id", [&](const std::string& id) { return Card(id, "bob@localhost", card, "get"); },
         false},
    };
    for (const Case& c : cases) {
        // Closing before each case keeps the next OpenBob from being refused.
        if (profiles.Window())
            profiles.WindowClosed(profiles.Window());
        const std::string id = OpenBob();
        Inject(c.reply(id));
        ASSERT_EQ(Window().cards.size(), c.shown ? 1u : 0u) << c.what;
        if (c.shown) {
            EXPECT_EQ(Window().cards[0].fields.First, "Bob") << c.what;
            EXPECT_TRUE(Window().cards[0].readOnly) << c.what;
        }
    }
}

TEST_F(ProfilesTest, ErrorsAndSilenceInContactMode)
{
    // No card yet: an empty card, no error window.
    std::string id = OpenBob();
    Inject(Card(id, "bob@localhost",
                "<vCard xmlns=\"vcard-temp\"/><error code=\"404\"><item-not-found "
                "xmlns=\"urn:ietf:params:xml:ns:xmpp-stanzas\"/></error>",
                "error"));
    ASSERT_EQ(Window().cards.size(), 1u);
    EXPECT_EQ(Window().cards[0].fields.First, "");
    EXPECT_EQ(Window().cards[0].fields.Web, "http://");

    // An error without a vCard inside reaches the window through the session's offer.
    profiles.WindowClosed(&Window());
    id = OpenBob();
    ParserPtr refusal(CreateParser());
    // This error carries no vCard. The parsed stanza is offered to TPendingRequest, which must
    // accept it, and the new window then gets one card.
    refusal->AddData(Card(id, "bob@localhost", "<error code=\"503\">Unavailable</error>", "error"));
    refusal->Parse();
    EXPECT_TRUE(TPendingRequest::Offer(refusal));
    EXPECT_EQ(Window().cards.size(), 1u);

    profiles.WindowClosed(&Window());
    OpenBob();
    // Expiring the request without any answer marks the card unavailable, and shows no directory
    // message.
    profiles.Pending().Expire();
    EXPECT_EQ(Window().unavailable.size(), 1u);
    EXPECT_TRUE(dirUi.messages.empty());
}

TEST_F(ProfilesTest, OwnProfileSavesOnlyWhatItRead)
{
    ASSERT_TRUE(profiles.OpenOwnProfile());
    const std::string id = LastId();
    EXPECT_EQ(sent.back(), "<iq type=\"get\" to=\"alice@localhost\" id=\"" + id + "\"><vCard xmlns=\"vcard-temp\"/></iq>");
    EXPECT_TRUE(Window().own);

    TProfileFields typed;
    typed.First = "Alice";
    // Saving before any card has been read sends nothing and leaves the window open.
    profiles.SaveOwnProfile(typed); // nothing read yet
    EXPECT_EQ(sent.size(), 1u);
    EXPECT_FALSE(Window().closed);

    // The server answers without "from" and folds case: still the own, editable card.
    Inject(Card(id, "",
                "<vCard xmlns=\"vcard-temp\"><N><GIVEN>Al</GIVEN></N><PHOTO><TYPE>image/png</TYPE>"
                "<BINVAL>AAAA&amp;</BINVAL></PHOTO></vCard>"));
    // A reply with no sender still counts as the own card. It is editable, and it shows the full
    // own address including the resource.
    ASSERT_EQ(Window().cards.size(), 1u);
    EXPECT_FALSE(Window().cards[0].readOnly);
    EXPECT_EQ(Window().cards[0].jid, "alice@localhost/home");

    TProfileFields fields = Window().cards[0].fields;
    fields.First = " AT&T <x> ";
    fields.Nickname = "\"quoted\" 'n'";
    fields.MoreEmails = " b@x \n\n c@y ";
    profiles.SaveOwnProfile(fields);
    ASSERT_EQ(sent.size(), 2u);
    const std::string& set = sent.back();
    EXPECT_EQ(set.rfind("<iq type=\"set\" id=\"", 0), 0u) << set;
    EXPECT_NE(set.find("<GIVEN>AT&amp;T &lt;x&gt;</GIVEN>"), std::string::npos) << set;
    EXPECT_NE(set.find("<NICKNAME>&quot;quoted&quot; 'n'</NICKNAME>"), std::string::npos) << set;
    EXPECT_NE(set.find("<URL>http://</URL>"), std::string::npos) << set;
    EXPECT_NE(set.find("<EMAIL><INTERNET/>b@x</EMAIL><EMAIL><INTERNET/>c@y</EMAIL>"), std::string::npos) << set;
    EXPECT_NE(set.find("<PHOTO><TYPE>image/png</TYPE><BINVAL>AAAA&amp;</BINVAL></PHOTO>"), std::string::npos) << set;
    EXPECT_EQ(set.find(" to="), std::string::npos) << set;
    // A successful save closes the window.
    EXPECT_TRUE(Window().closed);
}

TEST_F(ProfilesTest, OwnProfileThatCannotBeReadIsNotSaved)
{
    ASSERT_TRUE(profiles.OpenOwnProfile());
    const std::string id = LastId();
    // An error other than item-not-found makes the card unreadable: no card is shown, it is marked
    // unavailable, and a save sends nothing, so sent stays at 1.
    Inject(Card(id, "alice@localhost", "<vCard xmlns=\"vcard-temp\"/><error code=\"500\">Broken</error>", "error"));
    EXPECT_TRUE(Window().cards.empty());
    EXPECT_EQ(Window().unavailable.size(), 1u);
    profiles.SaveOwnProfile(TProfileFields{});
    EXPECT_EQ(sent.size(), 1u);

    // "item-not-found" is an empty card, and saving it is fine.
    profiles.WindowClosed(&Window());
    ASSERT_TRUE(profiles.OpenOwnProfile());
    // Here sent reaches 2 with the second get, and the save of the empty card makes it 3.
    Inject(Card(LastId(), "alice@localhost",
                "<vCard xmlns=\"vcard-temp\"/><error code=\"404\"><item-not-found/></error>", "error"));
    ASSERT_EQ(Window().cards.size(), 1u);
    profiles.SaveOwnProfile(Window().cards[0].fields);
    EXPECT_EQ(sent.size(), 3u);
    EXPECT_NE(sent.back().find("<URL>http://</URL>"), std::string::npos);
}

TEST_F(ProfilesTest, ContactOkSendsTheRosterItemOnlyWhenSomethingChanged)
{
    struct Case {
        const char* what;
        std::string name, group;
        TColor color; // the group's colour by OK
        std::string expected; // the item, "" for nothing sent
    };
    // Nothing changed and a cleared name both send nothing. A colour change alone still sends the
    // unchanged item. A new name or group is escaped once. The no-group text sends an item with no
    // group element.
    const Case cases[] = {
        {"nothing changed", "Bob", "Friends", DefaultGroupColor, ""},
        {"name cleared", "", "Friends", DefaultGroupColor, ""},
        {"colour only", "Bob", "Friends", 0x0000FF,
         "<item jid=\"bob@localhost\" name=\"Bob\"><group>Friends</group></item>"},
        {"renamed, escaped once", "B&<b>", "Friends", DefaultGroupColor,
         "<item jid=\"bob@localhost\" name=\"B&amp;&lt;b&gt;\"><group>Friends</group></item>"},
        {"moved", "Bob", "A&B", DefaultGroupColor,
         "<item jid=\"bob@localhost\" name=\"Bob\"><group>A&amp;B</group></item>"},
        {"no group", "Bob", LangText(181), DefaultGroupColor, "<item jid=\"bob@localhost\" name=\"Bob\"></item>"},
    };
    for (const Case& c : cases) {
        if (profiles.Window())
            profiles.WindowClosed(profiles.Window());
        // Resets the Friends colour before each case, because the colour-only case changes it.
        SetGroupColor(*bob->Group, DefaultGroupColor);
        OpenBob();
        sent.clear();
        groupSaves = 0;
        // Only the colour-only case chooses a colour before saving.
        if (c.color != DefaultGroupColor)
            profiles.ChooseGroupColor("Friends", c.color);
        profiles.SaveContact(c.name, c.group);
        EXPECT_TRUE(Window().closed) << c.what;
        if (c.expected.empty()) {
            EXPECT_TRUE(sent.empty()) << c.what;
            EXPECT_EQ(groupSaves, 0) << c.what;
            continue;
        }
        ASSERT_EQ(sent.size(), 1u) << c.what;
        // The roster set must carry an id attribute.
        EXPECT_NE(sent[0].find(" id=\""), std::string::npos) << c.what;
        EXPECT_NE(sent[0].find("<query xmlns=\"jabber:iq:roster\">" + c.expected + "</query>"), std::string::npos)
            << c.what << ": " << sent[0];
        EXPECT_EQ(groupSaves, 1) << c.what;
    }
}

TEST_F(ProfilesTest, GroupBoxColours)
{
    SetGroupColor(*model.FindGroupByName("Work"), 0x112233);
    // A group that exists returns its own colour, and an unknown name returns DefaultGroupColor.
    EXPECT_EQ(profiles.GroupColorOf("Work"), 0x112233u);
    EXPECT_EQ(profiles.GroupColorOf("Nobody's"), DefaultGroupColor);
}

} // namespace
} // namespace ombrix::test
