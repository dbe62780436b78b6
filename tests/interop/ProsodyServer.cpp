/*
 * Runs a throwaway Prosody through a Python start script and tears it down again. The constructor
 * calls start, which makes a temporary folder, runs the script with the account list, and reads
 * the first line from its output. That line must be a READY line giving the ports, the CA path,
 * the certificate path and its fingerprints. stop runs the script with --stop and then closes the
 * kept pipe end. The members hold the state shared by start, stop and the accessors, and started_
 * becomes true only after every check passes.
 */
#include "ProsodyServer.h"

#include "support/ChildProcess.h"
#include "support/Descriptors.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <unistd.h>

#ifndef OMBRIX_PROSODY_SCRIPT
// Build-time defaults; EnvOr lets the environment override both at run time.
#define OMBRIX_PROSODY_SCRIPT "tools/prosody/start-prosody"
#endif
#ifndef OMBRIX_PYTHON
#define OMBRIX_PYTHON "python3"
#endif

namespace ombrix::test {

namespace {

// StartTimeout bounds the wait for the READY line; StopTimeout bounds a --stop run.
constexpr auto StartTimeout = std::chrono::seconds(30);
constexpr auto StopTimeout = std::chrono::seconds(15);
// A backstop in case both this process and its pipe outlive the test run.
constexpr const char* MaxLifetimeSeconds = "1800";

// Builds the argument vector as interpreter, script, then args, e.g. {"python3", script, "--stop",
// folder}.
std::vector<std::string> ScriptCommand(const std::vector<std::string>& args)
{
    std::vector<std::string> all{EnvOr("OMBRIX_PYTHON", OMBRIX_PYTHON),
                                 EnvOr("OMBRIX_PROSODY_SCRIPT", OMBRIX_PROSODY_SCRIPT)};
    all.insert(all.end(), args.begin(), args.end());
    return all;
}

}  // namespace

std::vector<ProsodyServer::User> ProsodyServer::defaultUsers()
{
    return {{"alice", "alice-pw"}, {"bob", "bob-pw"}};
}

ProsodyServer::ProsodyServer(std::vector<User> users) : users_(std::move(users))
{
    start();
}

ProsodyServer::~ProsodyServer()
{
    stop();
}

// Linear search: the first user with that name wins, and an unknown name gives "".
std::string ProsodyServer::password(const std::string& name) const
{
    for (const auto& u : users_)
        if (u.name == name)
            return u.password;
    return {};
}

// Empty when there is no folder, either because mkdtemp failed or because stop has already run.
std::string ProsodyServer::log() const
{
    return folder_.empty() ? std::string() : ReadFile(folder_ + "/prosody.log");
}

// The script's standard input and output go to /dev/null, and its standard error goes to stderrFd
// or also to /dev/null. The result is -1 if /dev/null cannot be opened, the start fails, or the
// limit passes.
int ProsodyServer::runScript(const std::vector<std::string>& args, int stderrFd, std::chrono::seconds limit)
{
    ChildProcess script;
    int devnull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    const bool started =
        devnull >= 0 && script.Start(ScriptCommand(args), {devnull, devnull, stderrFd >= 0 ? stderrFd : devnull});
    if (devnull >= 0)
        ::close(devnull);
    if (!started)
        return -1;
    // A script still running at the limit is stopped before returning -1.
    if (!script.WaitExit(limit)) {
        script.Stop();
        return -1;
    }
    return script.ExitStatus();
}

void ProsodyServer::start()
{
    std::string pattern = EnvOr("TMPDIR", "/tmp") + "/ombrix-prosody-XXXXXX";
    // mkdtemp rewrites the XXXXXX in place, hence the writable buffer.
    if (!::mkdtemp(pattern.data())) {
        error_ = "mkdtemp failed: " + std::string(std::strerror(errno));
        return;
    }
    folder_ = pattern;

    // Two users give "alice:alice-pw,bob:bob-pw".
    std::string userList;
    for (const auto& u : users_)
        userList += (userList.empty() ? "" : ",") + u.name + ":" + u.password;

    const std::string errPath = folder_ + "/start.err";
    // The script's standard error is kept in start.err so that a failed start can quote it.
    int errFd = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (errFd < 0)
        return void(error_ = "cannot create " + errPath);

    // The script prints one READY line, then exits; the server and its
    // watcher stay behind, the watcher holding our end of its standard input.
    ChildProcess script;
    int out = -1;
    // stdinWrite_ stays open after this call; the script's --stop-on-stdin-eof ties the server's
    // life to it.
    const bool forked = script.StartPiped(
        ScriptCommand({folder_, "--users", userList, "--stop-on-stdin-eof", "--max-lifetime", MaxLifetimeSeconds}),
        stdinWrite_, out, errFd);
    ::close(errFd);
    if (!forked)
        return void(error_ = "could not run the start script");
    // Only the first line matters, so the output pipe is closed right after it is read or
    // StartTimeout passes.
    const auto line = ReadFirstLine(out, StartTimeout);
    CloseFd(out);
    // The script should exit right after printing READY; an exit not seen within 5 s counts as
    // status -1.
    const int status = script.WaitExit(std::chrono::seconds(5)) ? script.ExitStatus() : -1;
    script.Stop();

    const auto ready = line ? ParseReadyLine(*line) : std::nullopt;
    // Both a parsable READY line and a zero exit status are required.
    if (!ready || status != 0) {
        error_ = "start-prosody did not report READY (status " + std::to_string(status) + "): " +
                 line.value_or("") + "\n" + ReadFile(errPath);
        return;
    }
    // operator[] yields "" for a missing key, which atoi turns into 0, so the check below catches
    // absent values.
    std::map<std::string, std::string> values = *ready;
    port_ = std::atoi(values["port"].c_str());
    tlsPort_ = std::atoi(values["tls_port"].c_str());
    caPath_ = values["ca"];
    certPath_ = values["cert"];
    sha256_ = values["sha256"];
    md5_ = values["md5"];
    // The SHA-256 fingerprint must be exactly 64 characters; the certificate path and MD5 are not
    // checked.
    if (port_ <= 0 || tlsPort_ <= 0 || caPath_.empty() || sha256_.size() != 64) {
        error_ = "incomplete READY line: " + *line;
        return;
    }
    started_ = true;
}

void ProsodyServer::stop()
{
    // A second stop, or a destructor after an explicit stop, does nothing here.
    if (folder_.empty())
        return;
    runScript({"--stop", folder_}, -1, StopTimeout);
    // Also ends the watcher, and the server with it if --stop could not.
    CloseFd(stdinWrite_);
    // Setting OMBRIX_KEEP_PROSODY keeps the folder; errors from the removal are ignored.
    if (!std::getenv("OMBRIX_KEEP_PROSODY")) {
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }
    // Clearing the folder makes later stop calls no-ops and makes log() return "".
    folder_.clear();
    started_ = false;
}

}  // namespace ombrix::test
