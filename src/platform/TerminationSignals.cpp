/*
 * Turns SIGTERM, SIGINT and SIGHUP into a callback on the Qt event loop by way of a self-pipe. The
 * handler writes one byte into a non-blocking pipe. A QSocketNotifier on the read end drains the
 * pipe and runs the callback on the loop's thread.
 */
#include "platform/TerminationSignals.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace ombrix::platform {

namespace {
// Shared with the signal handler; once the pipe exists, any further HandleTerminationSignals call
// returns false.
int wakeFds[2] = {-1, -1};

extern "C" void onTerminationSignal(int)
{
    const char byte = 1;
    // Only async-signal-safe work here: the event loop does the rest.
    [[maybe_unused]] ssize_t n = ::write(wakeFds[1], &byte, 1);
}
} // namespace

bool HandleTerminationSignals(std::function<void()> onSignal)
{
    // O_NONBLOCK keeps the handler's write from blocking when the pipe is full, and lets the drain
    // loop stop when the pipe is empty.
    if (wakeFds[0] >= 0 || ::pipe2(wakeFds, O_CLOEXEC | O_NONBLOCK) != 0)
        return false;
    auto* notifier = new QSocketNotifier(wakeFds[0], QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [onSignal = std::move(onSignal)] {
        char buffer[16];
        // Drains every pending byte first, so several signals that arrived together lead to one
        // onSignal call.
        while (::read(wakeFds[0], buffer, sizeof buffer) > 0) {
        }
        onSignal();
    });
    struct sigaction action {};
    action.sa_handler = onTerminationSignal;
    sigemptyset(&action.sa_mask);
    // SA_RESTART makes system calls interrupted by the signal resume instead of failing with
    // EINTR.
    action.sa_flags = SA_RESTART;
    for (int sig : {SIGTERM, SIGINT, SIGHUP})
        ::sigaction(sig, &action, nullptr);
    return true;
}

} // namespace ombrix::platform
