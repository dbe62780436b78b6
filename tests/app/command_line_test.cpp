/*
 * Checks DecideStart against a table of argument lists, each row giving the expected start kind
 * and path. The rows show these rules. "/setup" alone, in lower case, starts the wizard.
 * "/install" in lower case with exactly one path starts the installer. "/do" with a path, in
 * either case, hands over and ignores extra arguments. A single bare argument ending in ".obx" or
 * ".obm", in any case and with a name before the dot, is treated like those commands. Everything
 * else opens the main window with an empty path.
 */
#include "app/CommandLine.h"

#include <gtest/gtest.h>

using namespace ombrix;

TEST(DecideStart, FollowsTheArgumentTable)
{
    struct Case { std::vector<std::string> args; StartKind kind; std::string path; };
    const Case cases[] = {
        {{}, StartKind::MainWindow, ""},
        {{"/setup"}, StartKind::SetupWizard, ""},
        {{"/setup", "x"}, StartKind::MainWindow, ""},
        {{"/SETUP"}, StartKind::MainWindow, ""},
        {{"/install"}, StartKind::MainWindow, ""},
        {{"/install", "/tmp/a.obx"}, StartKind::Installer, "/tmp/a.obx"},
        {{"/INSTALL", "/tmp/a.obx"}, StartKind::MainWindow, ""},
        {{"/do", "/tmp/a.obm"}, StartKind::HandOver, "/tmp/a.obm"},
        {{"/DO", "/tmp/a.obm", "more"}, StartKind::HandOver, "/tmp/a.obm"},
        {{"/Do"}, StartKind::MainWindow, ""},
        {{"something"}, StartKind::MainWindow, ""},
        // A file opened from the desktop, as the launcher passes it.
        {{"/home/a b/x.obx"}, StartKind::Installer, "/home/a b/x.obx"},
        {{"X.OBX"}, StartKind::Installer, "X.OBX"},
        {{"/tmp/run.obm"}, StartKind::HandOver, "/tmp/run.obm"},
        {{".obx"}, StartKind::MainWindow, ""},
        {{"x.obx", "y"}, StartKind::MainWindow, ""},
        {{"x.obxx"}, StartKind::MainWindow, ""},
    };
    // Each expectation prints the argument list, so a failure names the row that broke.
    for (const Case& c : cases) {
        const StartDecision d = DecideStart(c.args);
        EXPECT_EQ(d.Kind, c.kind) << testing::PrintToString(c.args);
        EXPECT_EQ(d.Path, c.path) << testing::PrintToString(c.args);
    }
}
