#pragma once

// A process a test starts and ends again by its own process id (never by
// name): the reference service, a throwaway Prosody, danted. Standard C++ and
// POSIX only.

#include <chrono>
#include <string>
#include <sys/types.h>
#include <vector>

namespace ombrix::test {

// Descriptors for a child's standard input, output and error; -1 keeps ours.
struct ChildIo {
    int In = -1;
    int Out = -1;
    int Err = -1;
};

class ChildProcess {
public:
    ChildProcess() = default;
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Runs argv[0], looked up in PATH. With ownGroup the child leads a process
    // group of its own, so that Stop() also ends the helpers it starts.
    bool Start(const std::vector<std::string>& argv, ChildIo io = {}, bool ownGroup = false);
    // Start() with a pipe to the child's standard input (toChild, ours to
    // write and close) and one from its standard output (fromChild).
    bool StartPiped(const std::vector<std::string>& argv, int& toChild, int& fromChild, int err = -1);

    pid_t Pid() const { return pid_; }
    // False once the child has ended (it is then reaped).
    bool Running();
    // Waits for the child to end by itself; false while it still runs after 'limit'.
    bool WaitExit(std::chrono::milliseconds limit);
    // Its exit status once it has ended normally, otherwise -1.
    int ExitStatus() const { return status_; }

    // Gives the child 'grace' to end by itself, then SIGTERM, then SIGKILL.
    void Stop(std::chrono::milliseconds grace = std::chrono::milliseconds(0));

private:
    void Signal(int sig) const;
    bool Reap(int flags);

    pid_t pid_ = -1;
    bool group_ = false;
    int status_ = -1;
};

}  // namespace ombrix::test
