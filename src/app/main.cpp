#include "app/CommandLine.h"
#include "app/MainForm.h"
#include "core/Settings.h"
#include "platform/DataFolders.h"
#include "platform/Logging.h"
#include "platform/ModuleActionHandOver.h"
#include "platform/TerminationSignals.h"
#include "platform/gui/Icons.h"
#include "session/forms/InfoForm.h"

#include <QApplication>

#include <string>
#include <vector>

int main(int argc, char** argv)
{
    using namespace ombrix;
    InitDefaults();
    platform::InstallDebugSink();

    std::vector<std::string> args(argv + 1, argv + argc);
    const StartDecision start = DecideStart(args);
    if (start.Kind == StartKind::HandOver) {
        // Only hands the file to the running clients; no window of its own.
        platform::ModuleActionHandOver::Send(start.Path);
        return 0;
    }

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("ombrix"));
    QApplication::setQuitOnLastWindowClosed(false);
    // Ties the windows to the launcher (Wayland app id, task bar grouping).
    QGuiApplication::setDesktopFileName(QStringLiteral("net.ombrix.Ombrix"));
    QApplication::setWindowIcon(platform::AppIcon());
    platform::ReportDataFolders();

    TMainForm mainForm;
    mainForm.show();
    platform::HandleTerminationSignals([&mainForm] { mainForm.OnQuit(); });
    TInfoForm status;
    qCDebug(lcOmbrix) << "main window ready";
    return app.exec();
}
