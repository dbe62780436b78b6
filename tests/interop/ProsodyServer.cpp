#include "ProsodyServer.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <poll.h>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#ifndef OMBRIX_PROSODY_SCRIPT
#define OMBRIX_PROSODY_SCRIPT "tools/prosody/start-prosody"
#endif
#ifndef OMBRIX_PYTHON
#define OMBRIX_PYTHON "python3"
#endif

namespace ombrix::test {

namespace {

constexpr auto StartTimeout = std::chrono::seconds(30);
constexpr auto StopTimeout = std::chrono::seconds(15);
// A backstop in case both this process and its pipe outlive the test run.
constexpr const char* MaxLifetimeSeconds = "1800";

std::string envOr(const char* name, const char* fallback)
{
    const char* v = std::getenv(name);
    return v && *v ? v : fallback;
}

std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Waits for a child with a deadline; kills it when the deadline passes.
int waitChild(pid_t pid, std::chrono::steady_clock::duration limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    for (;;) {
        pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        if (r < 0 && errno != EINTR)
            return -1;
        if (std::chrono::steady_clock::now() >= deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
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

std::string ProsodyServer::password(const std::string& name) const
{
    for (const auto& u : users_)
        if (u.name == name)
            return u.password;
    return {};
}

std::string ProsodyServer::log() const
{
    return folder_.empty() ? std::string() : readFile(folder_ + "/prosody.log");
}

bool ProsodyServer::runScript(const std::vector<std::string>& args, int stdinFd, int stdoutFd, int stderrFd,
                              pid_t& pid)
{
    // Everything the child needs is prepared before fork: only exec-safe calls after it.
    std::vector<std::string> all{envOr("OMBRIX_PYTHON", OMBRIX_PYTHON),
                                 envOr("OMBRIX_PROSODY_SCRIPT", OMBRIX_PROSODY_SCRIPT)};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    pid = ::fork();
    if (pid < 0)
        return false;
    if (pid == 0) {
        ::dup2(stdinFd, 0);
        ::dup2(stdoutFd, 1);
        ::dup2(stderrFd, 2);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    return true;
}

void ProsodyServer::start()
{
    std::string pattern = envOr("TMPDIR", "/tmp") + "/ombrix-prosody-XXXXXX";
    if (!::mkdtemp(pattern.data())) {
        error_ = "mkdtemp failed: " + std::string(std::strerror(errno));
        return;
    }
    folder_ = pattern;

    std::string userList;
    for (const auto& u : users_)
        userList += (userList.empty() ? "" : ",") + u.name + ":" + u.password;

    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0)
        return void(error_ = "pipe failed");
    if (::pipe2(out, O_CLOEXEC) != 0) {
        ::close(in[0]);
        ::close(in[1]);
        return void(error_ = "pipe failed");
    }
    const std::string errPath = folder_ + "/start.err";
    int errFd = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);

    pid_t pid = -1;
    const bool forked = errFd >= 0 && runScript({folder_, "--users", userList, "--stop-on-stdin-eof",
                                                 "--max-lifetime", MaxLifetimeSeconds},
                                                in[0], out[1], errFd, pid);
    ::close(in[0]);
    ::close(out[1]);
    if (errFd >= 0)
        ::close(errFd);
    stdinWrite_ = in[1];
    if (!forked) {
        ::close(out[0]);
        return void(error_ = "could not run the start script");
    }

    // The script prints one READY line, then exits; the server and its
    // watcher stay behind.
    std::string buffer;
    const auto deadline = std::chrono::steady_clock::now() + StartTimeout;
    while (buffer.find('\n') == std::string::npos) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            break;
        pollfd p{out[0], POLLIN, 0};
        int r = ::poll(&p, 1, int(left.count()));
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            break;
        char chunk[1024];
        ssize_t n = ::read(out[0], chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        buffer.append(chunk, size_t(n));
    }
    ::close(out[0]);
    const int status = waitChild(pid, std::chrono::seconds(5));

    std::istringstream line(buffer.substr(0, buffer.find('\n')));
    std::string word;
    line >> word;
    if (word != "READY" || status != 0) {
        error_ = "start-prosody did not report READY (status " + std::to_string(status) + "): " + buffer +
                 readFile(errPath);
        return;
    }
    std::map<std::string, std::string> values;
    while (line >> word) {
        auto eq = word.find('=');
        if (eq != std::string::npos)
            values[word.substr(0, eq)] = word.substr(eq + 1);
    }
    port_ = std::atoi(values["port"].c_str());
    tlsPort_ = std::atoi(values["tls_port"].c_str());
    caPath_ = values["ca"];
    certPath_ = values["cert"];
    sha256_ = values["sha256"];
    md5_ = values["md5"];
    if (port_ <= 0 || tlsPort_ <= 0 || caPath_.empty() || sha256_.size() != 64) {
        error_ = "incomplete READY line: " + buffer;
        return;
    }
    started_ = true;
}

void ProsodyServer::stop()
{
    if (folder_.empty())
        return;
    int devnull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    pid_t pid = -1;
    if (devnull >= 0 && runScript({"--stop", folder_}, devnull, devnull, devnull, pid))
        waitChild(pid, StopTimeout);
    if (devnull >= 0)
        ::close(devnull);
    // Also ends the watcher, and the server with it if --stop could not.
    if (stdinWrite_ >= 0) {
        ::close(stdinWrite_);
        stdinWrite_ = -1;
    }
    if (!std::getenv("OMBRIX_KEEP_PROSODY")) {
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }
    folder_.clear();
    started_ = false;
}

}  // namespace ombrix::test
