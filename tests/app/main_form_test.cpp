/*
 * Tests TMainForm's window flags and built-in geometry, parser cleanup on teardown, edge resizing,
 * the main menu, closing, settings that persist across restarts, the notice for a failed save, and
 * hand-over from a second process. The fixture points OMBRIX_HOME at a fresh temporary folder
 * before InitDefaults, so each test reads and writes its own settings. Several tests rely on the
 * form saving settings and geometry when it is destroyed, and loading them when it is constructed.
 */
#include "app/MainForm.h"
#include "core/Settings.h"
#include "support/ScopedEnv.h"
#include "support/DebugCapture.h"
#include "xml/XmlParserRegistry.h"
#include "platform/gui/EdgeResize.h"
#include "roster/forms/TitleBar.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <vector>
#include <QFile>
#include <QProcess>
#include <QMenu>
#include <QMouseEvent>
#include <QToolButton>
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
        // Emplaced only after the folder is known to be valid; ScopedEnv restores the variable
        // when the fixture is destroyed.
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
    // Parsers the new form holds are counted in before; the extra one created here is the leak.
    const std::size_t before = LiveParserCount();
    TXMLParser* leaked = CreateParser();
    ASSERT_NE(leaked, nullptr);
    EXPECT_EQ(LiveParserCount(), before + 1);
    form.reset();
    // Zero, not before, shows that destroying the form frees every parser, its own and the leaked
    // one.
    EXPECT_EQ(LiveParserCount(), 0u);
    bool logged = false;
    for (const std::string& line : capture.Lines())
        logged = logged || line.find("no handler released") != std::string::npos;
    EXPECT_TRUE(logged);
}

TEST(EdgeResize, EdgesAndSizesFollowThePointer)
{
    using platform::TEdgeResize;
    const QSize size(100, 200);
    struct Case {
        QPoint pos;
        Qt::Edges edges;
    } cases[] = {
        {{0, 0}, Qt::LeftEdge | Qt::TopEdge},       {{99, 100}, Qt::RightEdge},
        {{50, 199}, Qt::BottomEdge},                {{99, 199}, Qt::RightEdge | Qt::BottomEdge},
        {{2, 150}, Qt::LeftEdge},                   {{50, 100}, {}},
        {{4, 4}, {}},                               {{100, 100}, {}}, // outside
    };
    for (const Case& c : cases)
        EXPECT_EQ(TEdgeResize::EdgesAt(c.pos, size, 3), c.edges) << c.pos.x() << "," << c.pos.y();

    const QRect start(10, 20, 100, 200);
    const QSize minimum(80, 50);
    // Right edge plus 30 makes the width 130; the vertical 7 is ignored because no top or bottom
    // edge is held.
    EXPECT_EQ(TEdgeResize::Resized(start, Qt::RightEdge, {30, 7}, minimum), QRect(10, 20, 130, 200));
    // 100 minus 60 is 40, which is clamped up to the minimum width 80.
    EXPECT_EQ(TEdgeResize::Resized(start, Qt::RightEdge, {-60, 0}, minimum), QRect(10, 20, 80, 200));
    // Left and top move by (-5,10): x 5 with width 105, and y 30 with height 190.
    EXPECT_EQ(TEdgeResize::Resized(start, Qt::LeftEdge | Qt::TopEdge, {-5, 10}, minimum), QRect(5, 30, 105, 190));
    // Width 50 is clamped to 80 and the right edge stays at 110, so x becomes 30.
    EXPECT_EQ(TEdgeResize::Resized(start, Qt::LeftEdge, {50, 0}, minimum), QRect(30, 20, 80, 200)) << "right edge stays";
    // Height 200 minus 500 is clamped to the minimum height 50, with the top fixed.
    EXPECT_EQ(TEdgeResize::Resized(start, Qt::BottomEdge, {0, -500}, minimum), QRect(10, 20, 100, 50));
}

// The frameless contact list is sized from its edges, never below the width
// its bottom buttons need, and the size is kept with the geometry.
TEST_F(MainFormTest, DraggingAnEdgeSizesTheWindowDownToItsMinimumWidth)
{
    TMainForm form;
    form.show();
    const QToolButton* menu = form.findChild<QToolButton*>("menuButton");
    const QToolButton* modules = form.findChild<QToolButton*>("modulesButton");
    ASSERT_TRUE(menu && modules);
    // The minimum width comes from the menu button's actual width and the modules button's size
    // hint.
    EXPECT_EQ(form.minimumWidth(), MinimumWindowWidth(menu->width(), modules->sizeHint().width()));

    // Press, move and release go straight to the form with matching local and global positions;
    // the move carries LeftButton as held, which a drag needs.
    const auto drag = [&](QPoint from, QPoint by) {
        const QPoint global = form.mapToGlobal(from);
        QMouseEvent press(QEvent::MouseButtonPress, QPointF(from), QPointF(global), Qt::LeftButton, Qt::LeftButton,
                          Qt::NoModifier);
        QCoreApplication::sendEvent(&form, &press);
        QMouseEvent move(QEvent::MouseMove, QPointF(from + by), QPointF(global + by), Qt::NoButton, Qt::LeftButton,
                         Qt::NoModifier);
        QCoreApplication::sendEvent(&form, &move);
        QMouseEvent release(QEvent::MouseButtonRelease, QPointF(from + by), QPointF(global + by), Qt::LeftButton,
                            Qt::NoButton, Qt::NoModifier);
        QCoreApplication::sendEvent(&form, &release);
    };
    const QRect before = form.geometry();
    // The pointer starts on the right edge at mid-height, so only the width grows, by 40.
    drag({form.width() - 1, form.height() / 2}, {40, 0});
    EXPECT_EQ(form.geometry(), before.adjusted(0, 0, 40, 0));
    // The bottom-right corner is dragged far left, so the width stops at the minimum while the
    // height still grows by 25.
    drag({form.width() - 1, form.height() - 1}, {-1000, 25});
    EXPECT_EQ(form.width(), form.minimumWidth());
    EXPECT_EQ(form.height(), before.height() + 25);
    EXPECT_EQ(form.x(), before.x()) << "the left edge stays";
    // A press in the middle touches no edge, so the drag must not size the window.
    drag({form.width() / 2, form.height() / 2}, {30, 30}); // inside: no sizing
    EXPECT_EQ(form.width(), form.minimumWidth());
}

TEST_F(MainFormTest, MainMenuCarriesLanguageTextsAndFitsTheOfflineState)
{
    TMainForm form;
    QMenu* menu = form.MainMenu();
    // Emitting aboutToShow updates the actions' visible and enabled state, as when the user opens
    // the menu.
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
    EXPECT_TRUE(enabled.contains("Help"));
    EXPECT_FALSE(enabled.contains("Presence"));
    EXPECT_EQ(Settings.NoGroupText, "<no grouped users>");
}

TEST_F(MainFormTest, CloseWithoutTrayEndsTheClientInsteadOfHiding)
{
    TMainForm form;
    form.show();
    // With a tray, closing hides the window instead, so the test has nothing to check there.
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

TEST_F(MainFormTest, FailedSettingsSaveIsToldOnceWithItsReason)
{
    // A file stands where the settings folder would be made.
    QFile blocker(home.path() + "/blocker");
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    // A regular file at blocker makes blocker/ombrix impossible to create, so the save at
    // destruction fails.
    const test::ScopedEnv unwritable("OMBRIX_HOME", (home.path() + "/blocker/ombrix").toStdString());
    std::vector<QString> notices;
    {
        TMainForm form;
        // The callback is set before the block ends, so the failed save on destruction reports
        // through it exactly once, giving its reason and the path.
        form.SetSaveFailureNotice([&](const QString& text) { notices.push_back(text); });
    }
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_TRUE(notices[0].startsWith("The settings could not be saved (")) << notices[0].toStdString();
    EXPECT_TRUE(notices[0].contains("blocker")) << notices[0].toStdString();

    // Saved: nothing to tell.
    notices.clear();
    {
        // Defaults are reset and the folder becomes writable only for this block; the outer
        // ScopedEnv value comes back after it.
        InitDefaults();
        const test::ScopedEnv writable("OMBRIX_HOME", home.path().toStdString());
        TMainForm form;
        form.SetSaveFailureNotice([&](const QString& text) { notices.push_back(text); });
    }
    EXPECT_TRUE(notices.empty());
}

TEST_F(MainFormTest, HandOverReachesTheRunningClientAndExitsWithoutAWindow)
{
    TMainForm form;
    // The built client is found through the OMBRIX_BINARY_DIR environment variable.
    const QString exe = qEnvironmentVariable("OMBRIX_BINARY_DIR") + "/src/app/ombrix";
    ASSERT_TRUE(QFileInfo::exists(exe)) << exe.toStdString();
    QProcess handOver;
    // "/do" with a path is the hand-over case of DecideStart, so this second process passes the
    // path to the running form.
    handOver.start(exe, {"/do", "/tmp/modules/x.obm"});
    ASSERT_TRUE(handOver.waitForStarted(5000));
    QElapsedTimer clock;
    clock.start();
    // Events are processed while waiting so the form can receive the hand-over; the wait is capped
    // at 20 seconds.
    while (handOver.state() != QProcess::NotRunning && clock.elapsed() < 20000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    ASSERT_EQ(handOver.state(), QProcess::NotRunning);
    EXPECT_EQ(handOver.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(handOver.exitCode(), 0);
    EXPECT_EQ(form.ModuleActionFile(), "/tmp/modules/x.obm");
}
