// Runs under with-tray.sh: a virtual display with a real system tray. Closing
// the contact list hides it to the tray; the tray icon brings it back.

#include "app/MainForm.h"
#include "core/Settings.h"
#include "support/ScopedEnv.h"

#include <QCloseEvent>
#include <QSystemTrayIcon>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

using namespace ombrix;

TEST(CloseToTray, ClosingHidesTheWindowAndTheTrayIconBringsItBack)
{
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    const test::ScopedEnv env("OMBRIX_HOME", home.path().toStdString());
    InitDefaults();
    ASSERT_TRUE(QTest::qWaitFor([] { return QSystemTrayIcon::isSystemTrayAvailable(); }, 30000))
        << "no tray host on this display";

    TMainForm form;
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    ASSERT_TRUE(QTest::qWaitFor([&] { return form.CloseHidesToTray(); }, 30000)) << "the tray icon is not shown";

    EXPECT_FALSE(form.close()) << "the close is turned into a hide";
    EXPECT_FALSE(form.isVisible());
    EXPECT_FALSE(form.WindowShown);
    EXPECT_TRUE(form.TrayIcon()->isVisible()) << "the client still runs in the tray";

    // A click on the tray icon.
    emit form.TrayIcon()->activated(QSystemTrayIcon::Trigger);
    EXPECT_TRUE(QTest::qWaitFor([&] { return form.isVisible(); }, 30000));
    EXPECT_TRUE(form.WindowShown);
}
