#include "app/CommandLine.h"
#include "app/InstallForm.h"
#include "app/MainForm.h"
#include "core/LangText.h"
#include "core/Log.h"
#include "core/Settings.h"
#include "platform/DataFolders.h"
#include "platform/Logging.h"
#include "platform/ModuleActionHandOver.h"
#include "platform/QtText.h"
#include "platform/RegistrySettings.h"
#include "platform/SettingsStore.h"
#include "platform/TerminationSignals.h"
#include "platform/gui/Icons.h"
#include "plugins/Associations.h"
#include "plugins/PluginFolders.h"
#include "plugins/forms/DownloadForm.h"
#include "session/forms/InfoForm.h"

#include <QApplication>
#include <QDir>
#include <QPointer>

#include <memory>
#include <string>
#include <vector>

namespace {

bool SettingsStored()
{
    ombrix::platform::SettingsStore store;
    return store.Load() && store.KeyExists(ombrix::platform::SettingsKey);
}

} // namespace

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
    if (start.Kind == StartKind::Installer) {
        // The installer speaks the user's language.
        platform::LoadRegistrySettings();
        SetLanguageRoot(StdString(platform::DataPath(QStringLiteral("lang"))));
        LoadLanguage();
        // Packages go into the user's folder only.
        TDownloadForm installer(start.Path, TPluginFolders::UserFolder());
        if (!installer.FormCreate())
            return 1;
        installer.show();
        return app.exec();
    }
    QApplication::setQuitOnLastWindowClosed(false);
    // Ties the windows to the launcher (Wayland app id, task bar grouping).
    QGuiApplication::setDesktopFileName(QStringLiteral("net.ombrix.Ombrix"));
    QApplication::setWindowIcon(platform::AppIcon());
    platform::ReportDataFolders();

    // Packages and action files open with this executable.
    if (!TAssociations::RegisterAssociations(StdString(QCoreApplication::applicationFilePath())))
        DebugText("The file associations could not be written.");
    TInfoForm status;
    std::unique_ptr<TMainForm> mainForm;
    QPointer<TInstallForm> wizard;
    const auto startMainWindow = [&mainForm] {
        mainForm = std::make_unique<TMainForm>();
        mainForm->show();
        qCDebug(lcOmbrix) << "main window ready";
    };
    bool terminating = false;
    platform::HandleTerminationSignals([&mainForm, &wizard, &terminating] {
        terminating = true;
        // A modal window's own event loop would keep the process alive.
        if (QWidget* modal = QApplication::activeModalWidget())
            modal->close();
        if (wizard)
            wizard->close();
        else if (mainForm)
            mainForm->OnQuit();
        else
            QCoreApplication::quit();
    });

    if (start.Kind == StartKind::SetupWizard || RunsWizardFirst(start, SettingsStored())) {
        // "/setup": the wizard is the main window and the process ends with
        // it; a first start carries on with the contact list afterwards.
        const bool thenMainWindow = start.Kind != StartKind::SetupWizard;
        wizard = new TInstallForm;
        wizard->setAttribute(Qt::WA_DeleteOnClose);
        QObject::connect(wizard, &TInstallForm::finished, &app, [&, thenMainWindow] {
            if (thenMainWindow)
                QMetaObject::invokeMethod(&app, startMainWindow, Qt::QueuedConnection);
            else
                QMetaObject::invokeMethod(&app, &QCoreApplication::quit, Qt::QueuedConnection);
        });
        wizard->Start(); // the connection settings first, then the choice
        if (terminating) {
            delete wizard.data();
            return 0;
        }
        wizard->show();
    } else {
        startMainWindow();
    }
    return app.exec();
}
