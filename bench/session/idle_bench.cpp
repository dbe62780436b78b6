// How often an idle logged-in client wakes up: the voluntary context
// switches of all the process's threads over 60 s of idle, against the
// reference service. Only the 30-second keep-alive should wake it.

#include "app/Subsystems.h"
#include "core/Settings.h"
#include "platform/MessageTarget.h"
#include "session/Session.h"
#include "support/QuietMessagingUi.h"
#include "support/QuietRosterUi.h"
#include "support/QuietSessionUi.h"
#include "support/RefServer.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>

namespace {

using namespace ombrix;

// Sum of voluntary_ctxt_switches over every thread of this process.
long long VoluntarySwitches()
{
    long long total = 0;
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString& tid : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile status(tasks.filePath(tid + QStringLiteral("/status")));
        if (!status.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray& line : status.readAll().split('\n'))
            if (line.startsWith("voluntary_ctxt_switches:"))
                total += line.mid(24).trimmed().toLongLong();
    }
    return total;
}

void RunEvents(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// Arg 0: the seconds of idle; arg 1: the reader's read limit in ms, 0 for
// the client's default (none). A 2000 ms limit is the reference: a reader
// that looks at its stop flag every 2 s.
void BM_IdleLoggedIn(benchmark::State& state)
{
    const int idleMs = static_cast<int>(state.range(0)) * 1000;
    const auto readLimit = state.range(1) > 0 ? std::chrono::milliseconds(state.range(1))
                                              : std::chrono::milliseconds::max();
    test::RefServer server("user alice wonderland\nitem bob | Bob | both | Friends\nuser bob builder\n");
    if (!server.started()) {
        state.SkipWithError("the reference service did not start");
        return;
    }
    InitDefaults();
    Settings.ServerName = "localhost";
    Settings.ServerPort = server.port();
    Settings.UseSLL = false;
    Settings.DefaultUser = "alice";
    Settings.DefaultResource = "idle";
    Settings.AccountPassword = "wonderland";
    test::QuietSessionUi sessionUi;
    test::QuietRosterUi rosterUi;
    test::QuietMessagingUi messagingUi;
    platform::MessageTarget target;
    auto logic = std::make_unique<TSubsystems>(target, TSubsystemUis{sessionUi, rosterUi, messagingUi});
    logic->Session().SetReaderReadLimit(readLimit);
    logic->Session().ConnectWithStoredLogin();
    // The client runs on this thread: wait with its events going.
    for (int i = 0; i < 600 && server.online().empty(); ++i)
        RunEvents(50);
    if (server.online().empty()) {
        state.SkipWithError("no login");
        return;
    }
    RunEvents(2000); // the roster, the presence and the requests settle
    for (auto _ : state) {
        const long long before = VoluntarySwitches();
        RunEvents(idleMs);
        const long long after = VoluntarySwitches();
        state.counters["wakeups_per_min"] = double(after - before) * 60000.0 / idleMs;
    }
    logic.reset();
}
BENCHMARK(BM_IdleLoggedIn)
    ->Args({60, 2000})
    ->Args({60, 0})
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
