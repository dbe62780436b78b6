// transfer-peer: one client session, logged in with the account of the
// settings folder DIR, that serves or receives one file through the client's
// transfers (directly, through a relay, through the configured proxy).
//   transfer-peer --home DIR --serve KEY FILE
//   transfer-peer --home DIR --receive KEY --from JID
// The received file is DIR/data/.../temp/local/KEY-income.tmp.

#include "PeerJob.h"

#include "app/Subsystems.h"
#include "core/OmbrixUtils.h"
#include "core/Settings.h"
#include "messaging/MessagingUi.h"
#include "platform/Logging.h"
#include "platform/MessageTarget.h"
#include "platform/RegistrySettings.h"
#include "roster/RosterModel.h"
#include "roster/RosterUi.h"
#include "session/Session.h"
#include "session/SessionUi.h"
#include "transfer/TransferFolder.h"
#include "transfer/Transfers.h"

#include <QCoreApplication>
#include <QDir>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace {

using namespace ombrix;

// Nobody to ask: the account comes from the settings folder.
struct PeerSessionUi final : ISessionUi {
    TLoginAnswer AskLogin(const std::string&, const std::string&) override { return {}; }
    void ShowConnectionError(const std::string& text) override { Failed = "connection: " + text; }
    bool AskTrustCertificate(const TCertInfo&, const std::string&) override { return false; }
    void ShowErrorWindow(const std::string& text) override { Failed = "server error: " + text; }
    std::string Failed;
};

struct PeerRosterUi final : IRosterUi {
    bool AskYesNo(const std::string&) override { return false; }
    std::optional<std::string> AskStatus(const std::string&) override { return std::nullopt; }
};

struct PeerMessagingUi final : IMessagingUi {
    IReadWindow* NewReadWindow() override { return nullptr; }
};

} // namespace

int main(int argc, char** argv)
{
    std::string error;
    const std::optional<TPeerOptions> options = ParsePeerOptions(argc, argv, error);
    if (!options) {
        std::fprintf(stderr, "transfer-peer: %s\n", error.c_str());
        return 2;
    }
    // Everything of this peer lives in its folder: settings and transfer files.
    const QString home = QDir(QString::fromStdString(options->Home)).absolutePath();
    qputenv("OMBRIX_HOME", home.toLocal8Bit());
    qputenv("XDG_DATA_HOME", (home + "/data").toLocal8Bit());

    InitDefaults();
    platform::InstallDebugSink();
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("ombrix"));
    platform::LoadRegistrySettings();

    platform::MessageTarget target;
    PeerSessionUi sessionUi;
    PeerRosterUi rosterUi;
    PeerMessagingUi messagingUi;
    int code = 1;
    {
        TSubsystems logic(target, TSubsystemUis{sessionUi, rosterUi, messagingUi});
        TPeerJob job(logic.Transfers(), *options, LocalTempDir());
        logic.Transfers().SetOwner(HostPluginId, &job);

        // Starts once logged in; a receive also waits for the sender in the roster.
        QTimer poll;
        poll.setInterval(50);
        QObject::connect(&poll, &QTimer::timeout, [&] {
            if (!sessionUi.Failed.empty())
                job.Fail(sessionUi.Failed);
            if (job.Done())
                return app.quit();
            TSession& session = logic.Session();
            if (!session.ContactListShown())
                return;
            if (!options->Serve) {
                std::lock_guard<std::recursive_mutex> g(logic.Model().RosterLock);
                if (!logic.Model().FindUser(BareJid(options->From)))
                    return;
            }
            job.Start();
        });
        poll.start();
        logic.Session().ConnectWithStoredLogin();
        app.exec();
        code = job.ExitCode();
        logic.Transfers().SetOwner(HostPluginId, nullptr);
        logic.Session().Disconnect();
    }
    return code;
}
