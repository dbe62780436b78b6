#include "app/MainForm.h"
#include "core/Settings.h"
#include "support/ScopedEnv.h"
#include "support/DebugCapture.h"
#include "xml/XmlParserRegistry.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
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
        env.emplace("OMBRIX_HOME", home.path().toStdString());
        InitDefaults();
    }
    QTemporaryDir home;
    std::optional<test::ScopedEnv> env;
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

// A parser no handler released is freed (and said so) when the window goes.
TEST_F(MainFormTest, TeardownFreesTheParsersLeftBehind)
{
    test::DebugCapture capture;
    auto form = std::make_unique<TMainForm>();
    const std::size_t before = LiveParserCount();
    TXMLParser* leaked = CreateParser();
    ASSERT_NE(leaked, nullptr);
    EXPECT_EQ(LiveParserCount(), before + 1);
    form.reset();
    EXPECT_EQ(LiveParserCount(), 0u);
    bool logged = false;
    for (const std::string& line : capture.Lines())
        logged = logged || line.find("no handler released") != std::string::npos;
    EXPECT_TRUE(logged);
}

TEST_F(MainFormTest, MainMenuCarriesLanguageTextsAndFitsTheOfflineState)
{
    TMainForm form;
    QMenu* menu = form.MainMenu();
    QMetaObject::invokeMethod(menu, "aboutToShow");
    QStringList visible, enabled;
    for (QAction* a : menu->actions()) {
        if (!a->isVisible() || a->isSeparator())
            continue;
        visible << a->text();
        if (a->isEnabled())
            enabled << a->text();
    }
    EXPECT_TRUE(visible.contains("Connect to ombrix"));
    EXPECT_FALSE(visible.contains("Disconnect"));
    EXPECT_FALSE(visible.contains("Show debug window"));
    EXPECT_FALSE(visible.contains("Show status window")); // hidden in the menu's design
    EXPECT_EQ(visible.last(), "Quit");
    // Only what works while offline can be chosen.
    EXPECT_TRUE(enabled.contains("Connect to ombrix"));
    EXPECT_TRUE(enabled.contains("Quit"));
    EXPECT_FALSE(enabled.contains("Presence"));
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

TEST_F(MainFormTest, GeometryAndSettingsSurviveARestart)
{
    {
        TMainForm form;
        form.setGeometry(300, 200, 150, 400);
        Settings.ServerName = "chat.example";
        Settings.ProxyPort = 1081;
    }
    InitDefaults();
    TMainForm again;
    EXPECT_EQ(again.geometry(), QRect(300, 200, 150, 400));
    EXPECT_EQ(Settings.ServerName, "chat.example");
    EXPECT_EQ(Settings.ProxyPort, 1081);
}

TEST_F(MainFormTest, HandOverReachesTheRunningClientAndExitsWithoutAWindow)
{
    TMainForm form;
    const QString exe = qEnvironmentVariable("OMBRIX_BINARY_DIR") + "/src/app/ombrix";
    ASSERT_TRUE(QFileInfo::exists(exe)) << exe.toStdString();
    QProcess handOver;
    handOver.start(exe, {"/do", "/tmp/modules/x.obm"});
    ASSERT_TRUE(handOver.waitForStarted(5000));
    QElapsedTimer clock;
    clock.start();
    while (handOver.state() != QProcess::NotRunning && clock.elapsed() < 20000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    ASSERT_EQ(handOver.state(), QProcess::NotRunning);
    EXPECT_EQ(handOver.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(handOver.exitCode(), 0);
    EXPECT_EQ(form.ModuleActionFile(), "/tmp/modules/x.obm");
}
