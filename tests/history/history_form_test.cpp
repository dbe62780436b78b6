// The history window offscreen, driven by the history logic with injected
// replies; and the message window's History buttons.

#include "history/HistoryFixture.h"

#include "core/LangText.h"
#include "history/forms/HistoryForm.h"
#include "messaging/forms/MessageForm.h"
#include "platform/QtText.h"

#include <QLabel>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace ombrix::test {
namespace {

// Real THistoryForm windows are created through the factory and held in a QPointer, which reads
// null once the form is destroyed; TearDown's delete is then a delete of nullptr and does nothing.
class HistoryFormTest : public HistoryFixture {
protected:
    void SetUp() override
    {
        HistoryFixture::SetUp();
        historyUi.factory = [this](const std::string& caption) {
            form = new THistoryForm(history, caption);
            return form.data();
        };
    }
    void TearDown() override
    {
        delete form.data();
        HistoryFixture::TearDown();
    }
    // Bob's window with a page of these messages.
    void ShowPage(const std::string& messages)
    {
        const std::string id = OpenBob();
        ASSERT_TRUE(form);
        Inject(Reply(id, messages));
    }

    QPointer<THistoryForm> form;
};

TEST_F(HistoryFormTest, APageIsListedWithMeasuredHeights)
{
    ShowPage("<message><subject>one</subject><body>a&#13;b&#13;c&#13;d&#13;e</body></message>"
             "<message from=\"bob@localhost\"><subject>two</subject><body>&#13;&#10;&#13;&#10;</body></message>"
             "<message from=\"bob@localhost\"><subject>three</subject><body>x</body></message>");
    ASSERT_EQ(form->List->count(), 3);
    // Labels fill the language templates' %d: 3 items, page 1.
    EXPECT_EQ(form->ItemsLabel->text(), LangQs(91).replace("%d", "3"));
    EXPECT_EQ(form->PageLabel->text(), LangQs(90).replace("%d", "1"));
    for (QPushButton* b : {form->NextButton, form->PreviousButton, form->Forward5Button, form->Back5Button})
        EXPECT_TRUE(b->isEnabled());
    const int h = form->LineHeight();
    // The expected heights derive from the form's own LineHeight, and the list rows must have
    // exactly these heights.
    const int expected[] = {4 * h + 4, h + 12, 2 * h + 4};
    for (int row = 0; row < 3; ++row) {
        EXPECT_EQ(form->EntryHeight(row), expected[row]) << row;
        EXPECT_EQ(form->List->visualItemRect(form->List->item(row)).height(), expected[row]) << row;
    }
    EXPECT_GE(form->minimumWidth(), 476);
    EXPECT_EQ(form->BannerPanel->size(), QSize(468, 60));
}

TEST_F(HistoryFormTest, PagingDisablesTheButtonsUntilTheAnswer)
{
    ShowPage("<message><body>x</body></message>");
    // Forward 5 from page 1 goes to page 6; while the request waits, the buttons are disabled, the
    // list is emptied and the items label shows LangQs(89).
    form->Forward5Button->click();
    EXPECT_EQ(history.CurrentPage(), 6);
    EXPECT_FALSE(form->NextButton->isEnabled());
    EXPECT_EQ(form->ItemsLabel->text(), LangQs(89));
    EXPECT_EQ(form->PageLabel->text(), LangQs(90).replace("%d", "6"));
    EXPECT_EQ(form->List->count(), 0);
    // An expired request gives the buttons back and reports 0 items.
    history.Pending().Expire();
    EXPECT_TRUE(form->NextButton->isEnabled());
    EXPECT_TRUE(form->ItemsLabel->text().startsWith(LangQs(91).replace("%d", "0"))) << StdString(form->ItemsLabel->text());
}

TEST_F(HistoryFormTest, FindStartsAtTheSelectedEntry)
{
    ShowPage("<message><subject>first</subject><body>nothing</body></message>"
             "<message><subject>second</subject><body>has ABC</body></message>"
             "<message><subject>third</subject><body>abc again</body></message>");
    struct Case {
        const char* text;
        bool fromBeginning;
        bool caseSensitive;
        int expectedRow;
    };
    // A search that does not start from the beginning starts at the selected entry itself, so it
    // finds row 1 again. Case-sensitive "ABC" from row 2 finds nothing, and the selection stays
    // where it was.
    const Case cases[] = {
        {"abc", true, false, 1},
        {"abc", false, false, 1}, // again from the selected entry: the same one
        {"abc", true, true, 2},
        {"ABC", false, true, 2},  // from the third entry on, nothing: the selection stays
        {"missing", true, false, 2},
    };
    for (const Case& c : cases) {
        form->Find({Qs(c.text), c.fromBeginning, c.caseSensitive});
        EXPECT_EQ(form->List->currentRow(), c.expectedRow) << c.text;
    }
}

TEST_F(HistoryFormTest, ClearAllEmptiesTheListOnPageOne)
{
    ShowPage("<message><body>x</body></message>");
    form->ClearButton->click();
    EXPECT_EQ(form->List->count(), 0);
    EXPECT_EQ(form->ItemsLabel->text(), LangQs(91).replace("%d", "0"));
    EXPECT_EQ(form->PageLabel->text(), LangQs(90).replace("%d", "1"));
}

TEST_F(HistoryFormTest, DoubleClickOpensTheStoredMessageAndClosingFreesTheReference)
{
    ShowPage("<message from=\"bob@localhost\"><subject>S</subject><body>B</body></message>");
    form->List->setCurrentRow(0);
    // The stored entry opens in a message window that is not marked Take.
    form->OnOpenEntry();
    ASSERT_EQ(ui.windows.size(), 1u);
    EXPECT_FALSE(ui.windows[0]->filled.at(0).Take);
    form->close();
    // Running the posted deferred deletes destroys the form, after which history forgets its
    // window and Open succeeds again.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(form.isNull());
    EXPECT_EQ(history.Window(), nullptr);
    EXPECT_TRUE(history.Open("bob@localhost"));
}

struct HistoryRecordingUi : RecordedUi {
    std::vector<std::string> histories;
    void OpenHistory(const std::string& jid) override { histories.push_back(jid); }
};

// Builds its own model, inbox and messaging without the fixture; HistoryRecordingUi records every
// OpenHistory call, so both buttons must report bob's address.
TEST(MessageWindowHistory, BothHistoryButtonsOpenTheContactsHistory)
{
    InitDefaults();
    TestSessionState session;
    session.ownJid = "alice@localhost/home";
    HistoryRecordingUi ui;
    platform::MessageTarget target;
    TRosterModel model;
    TInbox inbox{model, session, ui};
    TMessaging messaging{model, target, [](const std::string&) { return true; }, ui, session, inbox};
    TNCUserRec* bob = model.AddOrUpdateUser("Bob", "bob@localhost", "both", "Friends", PresOnline);
    QPointer<TMessageForm> compose = TMessageForm::Compose(messaging, *bob);
    ASSERT_TRUE(compose);
    EXPECT_TRUE(compose->HistoryButton->isEnabled());
    compose->HistoryButton->click();
    EXPECT_TRUE(compose->ReadHistoryButton->isEnabled());
    compose->ReadHistoryButton->click();
    EXPECT_EQ(ui.histories, (std::vector<std::string>{"bob@localhost", "bob@localhost"}));
    // The form is deleted while the model that holds bob still exists.
    delete compose.data();
    model.ClearUserList();
}

} // namespace
} // namespace ombrix::test
