// The status description window and the presence menus, offscreen.

#include "roster/forms/PresenceMenus.h"
#include "roster/forms/PresEditForm.h"

#include "RosterFixture.h"

#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QTimer>

namespace ombrix::test {
namespace {

// Runs the status description window and the presence menus offscreen: a zero-delay timer, queued
// before each blocking call, finds the open window or menu and clicks or keys it, so the call
// returns with that choice. The window test checks the captions, OK as the default button, and
// that Execute returns the typed text on OK and nothing on Cancel. The menu test checks the five
// contact items, their tags and check marks, which button and modifier give detail mode, the
// refusal while offline, and that Away... in detail mode sends the status window's text.
TEST(TPresEditForm, OkGivesTheTypedTextCancelGivesNothing)
{
    InitDefaults();
    TPresEditForm form(QStringLiteral("away"));
    EXPECT_EQ(form.windowTitle(), QStringLiteral("Presence..."));
    EXPECT_EQ(form.PromptLabel->text(), QStringLiteral("Your status description:"));
    EXPECT_EQ(form.StatusEdit->text(), QStringLiteral("away"));
    EXPECT_EQ(form.OkButton->text(), QStringLiteral("OK"));
    EXPECT_TRUE(form.OkButton->isDefault());
    EXPECT_EQ(form.CancelButton->text(), QStringLiteral("Cancel"));

    struct Case {
        bool ok;
        std::optional<std::string> result;
    };
    for (const Case& c : {Case{true, "out & <back>"}, Case{false, std::nullopt}}) {
        // Runs inside the modal loop that Execute opens, so activeModalWidget is that window.
        QTimer::singleShot(0, [&] {
            auto* open = qobject_cast<TPresEditForm*>(QApplication::activeModalWidget());
            ASSERT_NE(open, nullptr);
            open->StatusEdit->setText(QStringLiteral("out & <back>"));
            (c.ok ? open->OkButton : open->CancelButton)->click();
        });
        EXPECT_EQ(TPresEditForm::Execute("away"), c.result);
    }
}

class PresenceMenuTest : public RosterFixture {};

TEST_F(PresenceMenuTest, ItemsCarryTheirTagsAndTheIconMenuSendsTheChoice)
{
    QMenu contactMenu;
    FillPresenceMenu(contactMenu, ContactPresenceItems);
    const QList<QAction*> items = contactMenu.actions();
    ASSERT_EQ(items.size(), 5);
    EXPECT_EQ(items[4]->objectName(), QStringLiteral("offline"));
    EXPECT_EQ(items[4]->text(), QStringLiteral("Offline"));
    EXPECT_EQ(PresenceTag(items[1]), PresChat);
    CheckPresenceItem(contactMenu, PresAway);
    EXPECT_TRUE(items[2]->isChecked());
    EXPECT_FALSE(items[0]->isChecked());

    EXPECT_TRUE(IconMenuDetailMode(Qt::RightButton, Qt::NoModifier));
    EXPECT_TRUE(IconMenuDetailMode(Qt::LeftButton, Qt::ControlModifier));
    EXPECT_FALSE(IconMenuDetailMode(Qt::LeftButton, Qt::AltModifier));

    // Offline: refused, nothing shown or sent.
    QMenu iconMenu;
    session.current = PresOffline;
    // The refused popup still leaves the items in place, as the caption check after it reads them.
    PopupIconMenu(iconMenu, presence, true, {});
    EXPECT_TRUE(TakeSent().empty());
    EXPECT_EQ(iconMenu.actions()[2]->text(), QStringLiteral("Away..."));

    // Online, detail mode, "Away...": the description window's text goes out.
    session.current = PresOnline;
    ui.status = "lunch";
    // Runs once the menu is open: the current presence is checked, then Return on the third item
    // picks Away....
    QTimer::singleShot(0, [&] {
        EXPECT_TRUE(iconMenu.actions()[0]->isChecked());
        iconMenu.setActiveAction(iconMenu.actions()[2]);
        QTest::keyClick(&iconMenu, Qt::Key_Return);
    });
    PopupIconMenu(iconMenu, presence, true, {});
    EXPECT_EQ(TakeSent(), (std::vector<std::string>{"<presence><show>away</show><status>lunch</status></presence>"}));
    EXPECT_EQ(session.current, PresAway);
}

} // namespace
} // namespace ombrix::test
