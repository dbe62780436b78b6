// The user information and search windows offscreen, driven by their logic
// with injected replies.

#include "directory/DirectoryFixture.h"

#include "core/LangText.h"
#include "directory/forms/SearchForm.h"
#include "directory/forms/UserInfo.h"
#include "platform/QtText.h"
#include "roster/forms/ContactList.h"

#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTreeWidget>

#include <gtest/gtest.h>

namespace ombrix::test {
namespace {

// The fixture's factories make real TUserInfo and TSearchForm windows over the fixture's logic. A
// QPointer turns null when its form deletes itself, and delete on null does nothing, so TearDown
// is correct either way.
class DirectoryFormsTest : public DirectoryFixture {
protected:
    void SetUp() override
    {
        DirectoryFixture::SetUp();
        Settings.NoGroupText = LangText(181);
        model.AddOrUpdateUser("Bob", "bob@localhost", "both", "Friends", PresOnline);
        model.AddOrUpdateUser("Carol", "carol@localhost", "both", "Work", PresOnline);
        dirUi.infoFactory = [this] {
            info = new TUserInfo(profiles);
            return info.data();
        };
        dirUi.searchFactory = [this] {
            form = new TSearchForm(search);
            return form.data();
        };
    }
    void TearDown() override
    {
        delete info.data();
        delete form.data();
        DirectoryFixture::TearDown();
    }
    bool TabShown(QWidget* page) const { return info->Pages->isTabVisible(info->Pages->indexOf(page)); }
    void Card(const std::string& from, const std::string& card)
    {
        // Answers the most recent request by reusing its id, and adds a from attribute only when a
        // sender is given.
        Inject("<iq type=\"result\" id=\"" + LastId() + "\"" + (from.empty() ? "" : " from=\"" + from + "\"") + ">" +
               card + "</iq>");
    }

    QPointer<TUserInfo> info;
    QPointer<TSearchForm> form;
};

TEST_F(DirectoryFormsTest, ContactModeShowsTheContactThenTheCardReadOnly)
{
    ASSERT_TRUE(profiles.OpenContact("bob@localhost"));
    // Opening a contact shows only the contact tab until a card arrives.
    ASSERT_TRUE(info);
    EXPECT_EQ(info->windowTitle(), LangQs(139));
    EXPECT_EQ(info->JidEdit->text(), "bob@localhost");
    EXPECT_TRUE(info->JidEdit->isReadOnly());
    EXPECT_EQ(info->NameEdit->text(), "Bob");
    EXPECT_EQ(info->GroupCombo->currentText(), "Friends");
    EXPECT_FALSE(info->ColorPanel->text().contains(':'));
    EXPECT_TRUE(TabShown(info->ContactPage));
    EXPECT_FALSE(TabShown(info->AboutPage));
    EXPECT_FALSE(TabShown(info->BasicPage));

    // The card carries an escaped ampersand, two emails, a home country in lower case and a role.
    Card("bob@localhost", "<vCard xmlns=\"vcard-temp\"><N><GIVEN>B &amp; B</GIVEN></N><EMAIL><INTERNET/>b@x</EMAIL>"
                          "<EMAIL><INTERNET/>c@x</EMAIL><ADR><HOME/><COUNTRY>germany</COUNTRY></ADR>"
                          "<ROLE>Student</ROLE></vCard>");
    // All four card pages become visible once a card has been shown.
    for (QWidget* page : {info->BasicPage, info->PersonalPage, info->Home.Page, info->Work.Page})
        EXPECT_TRUE(TabShown(page));
    EXPECT_EQ(info->FirstEdit->text(), "B & B");
    EXPECT_EQ(info->PrimaryEmailEdit->text(), "b@x");
    EXPECT_EQ(info->MoreEmailsEdit->toPlainText(), "c@x");
    EXPECT_EQ(info->WebEdit->text(), "http://");
    EXPECT_EQ(info->Home.Country->currentText(), "Germany");
    EXPECT_EQ(info->OccupationBox->currentText(), "Student");
    EXPECT_EQ(info->JidText->text(), "bob@localhost");
    // A contact's card is shown read-only, and its boxes are disabled.
    EXPECT_TRUE(info->FirstEdit->isReadOnly());
    EXPECT_TRUE(info->MoreEmailsEdit->isReadOnly());
    EXPECT_FALSE(info->Home.Country->isEnabled());
    EXPECT_FALSE(info->OccupationBox->isEnabled());
}

TEST_F(DirectoryFormsTest, GroupBoxAndColourPanel)
{
    // Work is given a colour so the panel can show it. A group name that does not exist falls back
    // to DefaultGroupColor.
    SetGroupColor(*model.FindGroupByName("Work"), 0x0000FF);
    ASSERT_TRUE(profiles.OpenContact("bob@localhost"));
    info->GroupCombo->setCurrentText("Work");
    EXPECT_EQ(info->PanelColor(), FromColorRef(0x0000FF));
    info->GroupCombo->setCurrentText("Somewhere new");
    EXPECT_EQ(info->PanelColor(), FromColorRef(DefaultGroupColor));

    info->GroupCombo->setCurrentText("Friends");
    // AskColor is replaced so that no dialog opens. Clicking the panel stores the chosen colour in
    // the Friends group at once.
    info->AskColor = [](const QColor&) { return std::optional<QColor>(QColor(10, 20, 30)); };
    info->OnColorPanelClick();
    EXPECT_EQ(FromColorRef(model.FindGroupByName("Friends")->Color), QColor(10, 20, 30));
    sent.clear();
    // Only the colour changed, yet OK still sends one roster item and saves the groups once.
    info->OkButton->click();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_NE(sent[0].find("<item jid=\"bob@localhost\" name=\"Bob\"><group>Friends</group></item>"), std::string::npos);
    EXPECT_EQ(groupSaves, 1);
}

TEST_F(DirectoryFormsTest, ChoosingNoGroupSendsNoGroupAndEmptiesTheBox)
{
    ASSERT_TRUE(profiles.OpenContact("bob@localhost"));
    // The no-group text, set from LangText(181) in SetUp, sends an item with no group element.
    info->GroupCombo->setCurrentText(LangQs(181));
    sent.clear();
    info->OnOk();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_NE(sent[0].find("<item jid=\"bob@localhost\" name=\"Bob\"></item>"), std::string::npos) << sent[0];
}

TEST_F(DirectoryFormsTest, OwnProfileEditsAndSavesTheCard)
{
    ASSERT_TRUE(profiles.OpenOwnProfile());
    EXPECT_TRUE(TabShown(info->AboutPage));
    EXPECT_FALSE(TabShown(info->ContactPage));
    // OK is disabled until the own card has been read, while both lists are already filled.
    EXPECT_FALSE(info->OkButton->isEnabled());
    EXPECT_EQ(info->Home.Country->count(), 266);
    EXPECT_EQ(info->OccupationBox->count(), 17);

    // A work country that is not in the list leaves the box with no selection, and saving then
    // sends an empty COUNTRY.
    Card("alice@localhost", "<vCard xmlns=\"vcard-temp\"><ADR><WORK/><COUNTRY>Atlantis</COUNTRY></ADR></vCard>");
    EXPECT_TRUE(info->OkButton->isEnabled());
    EXPECT_FALSE(info->FirstEdit->isReadOnly());
    EXPECT_TRUE(info->Work.Country->isEnabled());
    EXPECT_EQ(info->Work.Country->currentIndex(), -1); // not in the list
    EXPECT_EQ(info->JidText->text(), "alice@localhost/home");
    info->FirstEdit->setText("AT&T <x>");
    // Text typed into MiddleEdit never reaches the set stanza.
    info->MiddleEdit->setText("never sent");
    sent.clear();
    info->OkButton->click();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_NE(sent[0].find("<GIVEN>AT&amp;T &lt;x&gt;</GIVEN>"), std::string::npos) << sent[0];
    EXPECT_NE(sent[0].find("<COUNTRY></COUNTRY>"), std::string::npos);
    EXPECT_EQ(sent[0].find("never sent"), std::string::npos);
}

TEST_F(DirectoryFormsTest, SearchWindowGrowsWithResultsAndAddsAClickedUser)
{
    search.Open();
    ASSERT_TRUE(form);
    // The window starts at CompactHeight and grows to FullHeight once results are shown.
    EXPECT_EQ(form->height(), TSearchForm::CompactHeight);
    EXPECT_EQ(form->AddButton->text(), LangQs(128));
    EXPECT_EQ(form->SearchButton->text(), LangQs(88));
    form->OnSearch();
    // Searching before the field list has arrived only shows SearchPanicText.
    EXPECT_EQ(dirUi.messages, std::vector<std::string>{SearchPanicText});

    // Two fields in the reply give two radio buttons, and the first one is chosen.
    Inject("<iq type=\"result\" id=\"" + LastId() + "\" from=\"localhost\"><query xmlns=\"jabber:iq:search\">"
           "<username show=\"User name\"/><fullname show=\"Full name\"/></query></iq>");
    ASSERT_EQ(form->SearchByBox->findChildren<QRadioButton*>().size(), 2);
    EXPECT_EQ(form->ChosenField(), 0);
    form->SearchEdit->setText("o");
    form->SearchButton->click();
    // The button is disabled while a search is outstanding and enabled again when its reply
    // arrives.
    EXPECT_FALSE(form->SearchButton->isEnabled());
    // The truncated element adds a "..." row after the two users, making three rows.
    Inject("<iq type=\"result\" id=\"" + LastId() + "\" from=\"localhost\"><query xmlns=\"jabber:iq:search\">"
           "<item jid=\"bob@localhost\"><username>bob</username><fullname>Bob</fullname></item>"
           "<item jid=\"dave@localhost\"><username>dave</username><fullname>Dave</fullname></item><truncated/>"
           "</query></iq>");
    EXPECT_EQ(form->height(), TSearchForm::FullHeight);
    ASSERT_EQ(form->Users->topLevelItemCount(), 3);
    EXPECT_EQ(form->Users->headerItem()->text(0), LangQs(127));
    EXPECT_EQ(form->Users->headerItem()->text(1), LangQs(126));
    // Bob is already a contact, so his column 2 is empty, while dave gets "add".
    EXPECT_EQ(form->Users->topLevelItem(0)->text(2), "");
    EXPECT_EQ(form->Users->topLevelItem(1)->text(2), "add");
    EXPECT_EQ(form->Users->topLevelItem(2)->text(0), "...");
    EXPECT_TRUE(form->SearchButton->isEnabled());

    for (int row : {0, 2}) { // a contact, the "..." row: nothing taken
        form->Users->setCurrentItem(form->Users->topLevelItem(row));
        form->OnResultClicked(false);
        EXPECT_EQ(form->UserEdit->text(), "") << row;
    }
    form->Users->setCurrentItem(form->Users->topLevelItem(1));
    sent.clear();
    // Passing true adds dave: one roster item is sent with an empty subscribtion attribute, the
    // pending subscription is recorded, and the form deletes itself.
    form->OnResultClicked(true);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_NE(sent[0].find("<item jid=\"dave@localhost\" name=\"dave\" subscribtion=\"\"/>"), std::string::npos);
    EXPECT_EQ(roster.PendingSubscription, "dave@localhost");
    // Processes the deferred deletions, so the form's deleteLater takes effect, its QPointer turns
    // null and the search logic drops its window.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(form.isNull());
    EXPECT_EQ(search.Window(), nullptr);
}

} // namespace
} // namespace ombrix::test
