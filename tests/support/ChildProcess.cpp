/*
 * Starts a program with fork and execvp, optionally redirecting its standard descriptors and
 * giving it its own process group, and keeps its pid until Reap collects it. Running, WaitExit and
 * Stop build on Reap, which stores the exit status and clears pid_; the destructor calls Stop.
 */
#include "ChildProcess.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace ombrix::test {

namespace {

// Sleep between non-blocking reaps in WaitExit; a 1000 ms limit allows about 50 checks.
constexpr auto PollStep = std::chrono::milliseconds(20);
// How long a child gets between SIGTERM and SIGKILL.
constexpr auto TermGrace = std::chrono::seconds(5);

}  // namespace

ChildProcess::~ChildProcess()
{
    Stop();
}

bool ChildProcess::Start(const std::vector<std::string>& argv, ChildIo io, bool ownGroup)
{
    if (pid_ > 0 || argv.empty())
        return false;
    // Everything the child needs is prepared before fork: only exec-safe calls after it.
    std::vector<std::string> args = argv;
    std::vector<char*> ptrs;
    for (auto& a : args)
        ptrs.push_back(a.data());
    ptrs.push_back(nullptr);

    pid_t pid = ::fork();
    if (pid < 0)
        return false;
    // Child side: if execvp returns, the child leaves with _exit(127), which skips the parent's
    // exit handlers.
    if (pid == 0) {
        if (ownGroup)
            ::setpgid(0, 0);
        // Descriptors made by dup2 lack O_CLOEXEC, so pipe ends passed in here survive the exec.
        if (io.In >= 0)
            ::dup2(io.In, 0);
        if (io.Out >= 0)
            ::dup2(io.Out, 1);
        if (io.Err >= 0)
            ::dup2(io.Err, 2);
        ::execvp(ptrs[0], ptrs.data());
        ::_exit(127);
    }
    // Also here, so that the group exists before Stop() could signal it.
    if (ownGroup)
        ::setpgid(pid, pid);
    pid_ = pid;
    group_ = ownGroup;
    status_ = -1;
    return true;
}

bool ChildProcess::StartPiped(const std::vector<std::string>& argv, int& toChild, int& fromChild, int err)
{
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0)
        return false;
    if (::pipe2(out, O_CLOEXEC) != 0) {
        ::close(in[0]);
        ::close(in[1]);
        return false;
    }
    // The child reads stdin from in[0] and writes stdout to out[1]; the parent closes its copies
    // of both, so fromChild reaches EOF once the child side closes it.
    const bool started = Start(argv, {in[0], out[1], err});
    ::close(in[0]);
    ::close(out[1]);
    if (!started) {
        ::close(in[1]);
        ::close(out[0]);
        return false;
    }
    toChild = in[1];
    fromChild = out[0];
    return true;
}

bool ChildProcess::Reap(int flags)
{
    if (pid_ <= 0)
        return true;
    int status = 0;
    pid_t r;
    do {
        r = ::waitpid(pid_, &status, flags);
    } while (r < 0 && errno == EINTR);
    // Only possible with WNOHANG, while the child still runs.
    if (r == 0)
        return false;
    // A child ended by a signal records -1.
    if (r == pid_)
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    // r < 0 (ECHILD): someone else reaped it; either way it is gone.
    pid_ = -1;
    return true;
}

bool ChildProcess::Running()
{
    return !Reap(WNOHANG);
}

bool ChildProcess::WaitExit(std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!Reap(WNOHANG)) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(PollStep);
    }
    return true;
}

void ChildProcess::Signal(int sig) const
{
    // With a group, the negative pid signals the child and every process in its group.
    if (pid_ > 0)
        ::kill(group_ ? -pid_ : pid_, sig);
}

void ChildProcess::Stop(std::chrono::milliseconds grace)
{
    if (pid_ <= 0 || WaitExit(grace))
        return;
    Signal(SIGTERM);
    // The five-second TermGrace becomes 5000 ms; Reap(0) below then blocks until SIGKILL has taken
    // effect.
    if (WaitExit(std::chrono::duration_cast<std::chrono::milliseconds>(TermGrace)))
        return;
    Signal(SIGKILL);
    Reap(0);
}

}  // namespace ombrix::test
