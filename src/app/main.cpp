#include "app/CommandLine.h"
#include "app/MainForm.h"
#include "core/Settings.h"
#include "platform/Logging.h"
#include "platform/ModuleActionHandOver.h"
#include "platform/TerminationSignals.h"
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

    TMainForm mainForm;
    mainForm.show();
    platform::HandleTerminationSignals([&mainForm] { mainForm.OnQuit(); });
    TInfoForm status;
    return app.exec();
}
