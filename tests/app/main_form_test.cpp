#include "app/TMainForm.h"
#include "core/Settings.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace ombrix;

namespace {
class MainFormTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(home.isValid());
        qputenv("OMBRIX_HOME", home.path().toUtf8());
        InitDefaults();
    }
    QTemporaryDir home;
};
} // namespace

TEST_F(MainFormTest, IsACaptionlessToolWindowWithBuiltInGeometry)
{
    TMainForm form;
    EXPECT_TRUE(form.windowFlags() & Qt::FramelessWindowHint);
    EXPECT_EQ(form.windowFlags() & Qt::WindowType_Mask, Qt::Tool);
    EXPECT_EQ(form.geometry(), TMainForm::BuiltInGeometry);
    EXPECT_TRUE(form.WindowShown);
    EXPECT_EQ(form.TrayIconName(), "SLEEP");
    EXPECT_EQ(Settings.VersionText, "2.4.0");
    EXPECT_FALSE(Settings.Debug);
}

TEST_F(MainFormTest, MainMenuCarriesLanguageTexts)
{
    TMainForm form;
    QStringList texts;
    for (QAction* a : form.MainMenu()->actions())
        if (a->isVisible() && !a->isSeparator())
            texts << a->text();
    EXPECT_EQ(texts, (QStringList{"Show status window", "Quit"}));
    EXPECT_EQ(Settings.NoGroupText, "<no grouped users>");
}

TEST_F(MainFormTest, CloseWithoutTrayEndsTheClientInsteadOfHiding)
{
    TMainForm form;
    form.show();
    if (form.CloseHidesToTray())
        GTEST_SKIP() << "a tray exists here";
    QCloseEvent close;
    QCoreApplication::sendEvent(&form, &close);
    EXPECT_TRUE(close.isAccepted());
}
