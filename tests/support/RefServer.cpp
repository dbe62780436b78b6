#include "RefServer.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#ifndef OMBRIX_REFSERVER_SCRIPT
#define OMBRIX_REFSERVER_SCRIPT "tools/refserver/refserver.py"
#endif
#ifndef OMBRIX_PYTHON
#define OMBRIX_PYTHON "python3"
#endif

namespace ombrix::test {

namespace {

std::string envOr(const char* name, const char* fallback)
{
    const char* v = std::getenv(name);
    return v && *v ? v : fallback;
}

bool writeAll(int fd, const std::string& data)
{
    size_t done = 0;
    while (done < data.size()) {
        ssize_t n = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += size_t(n);
    }
    return true;
}

// Reads one line (without "\n") from a socket, through a small buffer.
bool readLine(int fd, std::string& buffer, std::string& line)
{
    for (;;) {
        auto nl = buffer.find('\n');
        if (nl != std::string::npos) {
            line = buffer.substr(0, nl);
            buffer.erase(0, nl + 1);
            return true;
        }
        char chunk[4096];
        ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        buffer.append(chunk, size_t(n));
    }
}

void appendUtf8(std::string& out, unsigned cp)
{
    if (cp < 0x80) {
        out += char(cp);
    } else if (cp < 0x800) {
        out += char(0xC0 | (cp >> 6));
        out += char(0x80 | (cp & 0x3F));
    } else {
        out += char(0xE0 | (cp >> 12));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    }
}

std::string fmtSeconds(double s)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.3f", s);
    return buf;
}

}  // namespace

RefServer::RefServer(const std::string& accountsText, const std::vector<std::string>& extraArgs)
{
    start(accountsText, extraArgs);
    if (!started_)
        stop();
}

RefServer::~RefServer()
{
    stop();
}

void RefServer::start(const std::string& accountsText, const std::vector<std::string>& extraArgs)
{
    char path[] = "/tmp/ombrix-accounts-XXXXXX";
    int fd = ::mkstemp(path);
    if (fd < 0) {
        error_ = "cannot create the accounts file";
        return;
    }
    accountsPath_ = path;
    bool written = ::write(fd, accountsText.data(), accountsText.size()) == ssize_t(accountsText.size());
    ::close(fd);
    if (!written) {
        error_ = "cannot write the accounts file";
        return;
    }

    std::vector<std::string> args = {envOr("OMBRIX_PYTHON", OMBRIX_PYTHON),
                                     envOr("OMBRIX_REFSERVER_SCRIPT", OMBRIX_REFSERVER_SCRIPT),
                                     "--accounts", accountsPath_, "--port", "0", "--tls-port", "0",
                                     // Bounded even if this process is killed without a destructor.
                                     "--exit-on-stdin-eof", "--max-lifetime", "1800"};
    args.insert(args.end(), extraArgs.begin(), extraArgs.end());
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0)
        return void(error_ = "pipe failed");
    if (::pipe2(out, O_CLOEXEC) != 0) {
        ::close(in[0]);
        ::close(in[1]);
        return void(error_ = "pipe failed");
    }
    pid_ = ::fork();
    if (pid_ == 0) {
        // Only async-signal-safe calls until exec.
        ::dup2(in[0], 0);
        ::dup2(out[1], 1);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    stdinFd_ = in[1];
    stdoutFd_ = out[0];
    if (pid_ < 0) {
        error_ = "fork failed";
        return;
    }
    started_ = readReady(30000);
}

bool RefServer::readReady(int timeoutMs)
{
    std::string buffer;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (buffer.find('\n') == std::string::npos) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            error_ = "the service did not report READY in time";
            return false;
        }
        pollfd p{stdoutFd_, POLLIN, 0};
        int r = ::poll(&p, 1, int(left.count()));
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            continue;
        char chunk[1024];
        ssize_t n = ::read(stdoutFd_, chunk, sizeof chunk);
        if (n <= 0) {
            error_ = "the service ended before READY (see its standard error)";
            return false;
        }
        buffer.append(chunk, size_t(n));
    }
    std::istringstream words(buffer.substr(0, buffer.find('\n')));
    std::string word;
    words >> word;
    if (word != "READY") {
        error_ = "unexpected first line: " + buffer;
        return false;
    }
    while (words >> word) {
        auto eq = word.find('=');
        if (eq == std::string::npos)
            continue;
        std::string key = word.substr(0, eq), value = word.substr(eq + 1);
        if (key == "port")
            port_ = std::atoi(value.c_str());
        else if (key == "tls_port")
            tlsPort_ = std::atoi(value.c_str());
        else if (key == "control_port")
            controlPort_ = std::atoi(value.c_str());
        else if (key == "cert")
            certPath_ = value;
        else if (key == "sha256")
            sha256_ = value;
        else if (key == "md5")
            md5_ = value;
    }
    if (port_ <= 0 || tlsPort_ <= 0 || controlPort_ <= 0) {
        error_ = "READY line without ports: " + buffer;
        return false;
    }
    return true;
}

void RefServer::stop()
{
    if (stdinFd_ >= 0) {
        ::close(stdinFd_);  // the service exits when its standard input closes
        stdinFd_ = -1;
    }
    if (pid_ > 0) {
        auto reaped = [this](int waitMs) {
            for (int waited = 0; waited <= waitMs; waited += 20) {
                pid_t r = ::waitpid(pid_, nullptr, WNOHANG);
                if (r == pid_ || (r < 0 && errno == ECHILD))
                    return true;
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            return false;
        };
        if (!reaped(3000)) {
            ::kill(pid_, SIGTERM);
            if (!reaped(2000)) {
                ::kill(pid_, SIGKILL);
                ::waitpid(pid_, nullptr, 0);
            }
        }
        pid_ = -1;
    }
    if (stdoutFd_ >= 0) {
        ::close(stdoutFd_);
        stdoutFd_ = -1;
    }
    if (!accountsPath_.empty()) {
        ::unlink(accountsPath_.c_str());
        accountsPath_.clear();
    }
    started_ = false;
}

RefServer::Reply RefServer::command(const std::string& line) const
{
    Reply reply;
    if (!started_) {
        reply.value = "service not running";
        return reply;
    }
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        reply.value = "socket failed";
        return reply;
    }
    // Longer than any wait a test asks the service for.
    timeval tv{300, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(uint16_t(controlPort_));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string buffer, status;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || !writeAll(fd, line + "\n")
        || !readLine(fd, buffer, status)) {
        ::close(fd);
        reply.value = "control channel failed";
        return reply;
    }
    if (status.rfind("LIST ", 0) == 0) {
        int n = std::atoi(status.c_str() + 5);
        reply.ok = true;
        reply.value = status;
        for (int i = 0; i < n; ++i) {
            std::string item, bytes;
            if (!readLine(fd, buffer, item) || !fromJson(item, bytes)) {
                reply.ok = false;
                reply.value = "truncated list";
                break;
            }
            reply.items.push_back(bytes);
        }
    } else if (status == "OK" || status.rfind("OK ", 0) == 0) {
        reply.ok = true;
        reply.value = status.size() > 3 ? status.substr(3) : std::string();
    } else {
        reply.value = status.rfind("ERR ", 0) == 0 ? status.substr(4) : status;
    }
    ::close(fd);
    return reply;
}

std::vector<std::string> RefServer::sent(const std::string& user) const
{
    return command("SENT " + user).items;
}

std::vector<std::string> RefServer::chunks(const std::string& user) const
{
    return command("CHUNKS " + user).items;
}

std::vector<std::string> RefServer::received(const std::string& user) const
{
    return command("RECEIVED " + user).items;
}

bool RefServer::clear(const std::string& user) const
{
    return command(user.empty() ? "CLEAR" : "CLEAR " + user).ok;
}

bool RefServer::inject(const std::string& user, const std::string& raw) const
{
    return command("INJECT " + user + " " + toJson(raw)).ok;
}

bool RefServer::fault(const std::string& user, const std::string& kind) const
{
    return command("FAULT " + user + " " + kind).ok;
}

bool RefServer::refuseConnections(bool on) const
{
    return command(std::string("FAULT refuse ") + (on ? "on" : "off")).ok;
}

bool RefServer::waitLogin(const std::string& user, double seconds, int count) const
{
    std::string line = "WAIT_LOGIN " + user + " " + fmtSeconds(seconds);
    if (count > 0)
        line += " " + std::to_string(count);
    return command(line).ok;
}

int RefServer::waitSent(const std::string& user, const std::string& text, double seconds) const
{
    Reply r = command("WAIT_SENT " + user + " " + fmtSeconds(seconds) + " " + toJson(text));
    return r.ok ? std::atoi(r.value.c_str()) : -1;
}

int RefServer::logins(const std::string& user) const
{
    Reply r = command("LOGINS " + user);
    return r.ok ? std::atoi(r.value.c_str()) : -1;
}

std::vector<std::string> RefServer::online() const
{
    return command("ONLINE").items;
}

std::string RefServer::echo(const std::string& user, const std::string& id) const
{
    Reply r = command(id.empty() ? "ECHO " + user : "ECHO " + user + " " + id);
    return r.ok ? r.value : std::string();
}

std::vector<std::string> RefServer::stored(const std::string& user) const
{
    return command("STORED " + user).items;
}

std::vector<std::string> RefServer::roster(const std::string& user) const
{
    return command("ROSTER " + user).items;
}

std::string RefServer::toJson(const std::string& bytes)
{
    std::string out = "\"";
    for (unsigned char c : bytes) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += char(c);
        } else if (c < 0x20 || c >= 0x7F) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", unsigned(c));
            out += buf;
        } else {
            out += char(c);
        }
    }
    return out + "\"";
}

bool RefServer::fromJson(const std::string& json, std::string& bytes)
{
    bytes.clear();
    if (json.size() < 2 || json.front() != '"' || json.back() != '"')
        return false;
    for (size_t i = 1; i + 1 < json.size(); ++i) {
        char c = json[i];
        if (c != '\\') {
            bytes += c;
            continue;
        }
        if (++i >= json.size() - 1)
            return false;
        switch (json[i]) {
        case '"': bytes += '"'; break;
        case '\\': bytes += '\\'; break;
        case '/': bytes += '/'; break;
        case 'b': bytes += '\b'; break;
        case 'f': bytes += '\f'; break;
        case 'n': bytes += '\n'; break;
        case 'r': bytes += '\r'; break;
        case 't': bytes += '\t'; break;
        case 'u': {
            if (i + 4 > json.size() - 2)
                return false;
            unsigned cp = 0;
            for (int k = 1; k <= 4; ++k) {
                char h = json[i + k];
                cp <<= 4;
                if (h >= '0' && h <= '9') cp |= unsigned(h - '0');
                else if (h >= 'a' && h <= 'f') cp |= unsigned(h - 'a' + 10);
                else if (h >= 'A' && h <= 'F') cp |= unsigned(h - 'A' + 10);
                else return false;
            }
            i += 4;
            // The service writes bytes as latin-1 characters, so each is one byte.
            if (cp <= 0xFF)
                bytes += char(cp);
            else
                appendUtf8(bytes, cp);
            break;
        }
        default: return false;
        }
    }
    return true;
}

}  // namespace ombrix::test

// ---- Service features beyond the core session --------------------------------

namespace ombrix::test {

std::vector<std::string> RefServer::accounts() const
{
    return command("ACCOUNTS").items;
}

std::vector<std::string> RefServer::registered(const std::string& user) const
{
    return command("REGISTERED " + user).items;
}

std::vector<std::string> RefServer::privateDocuments(const std::string& user) const
{
    return command("PRIVATE " + user).items;
}

std::vector<std::string> RefServer::history(const std::string& user, const std::string& peer) const
{
    return command("HISTORY " + user + " " + peer).items;
}

std::string RefServer::vcard(const std::string& user) const
{
    Reply r = command("VCARD " + user);
    return r.items.empty() ? std::string() : r.items.front();
}

bool RefServer::serviceFault(const std::string& feature, const std::string& mode) const
{
    return command("FAULT " + feature + " " + mode).ok;
}

bool RefServer::answerNotSupported(const std::string& user, bool on) const
{
    return command("NOTSUPPORTED " + user + (on ? " on" : " off")).ok;
}

int RefServer::portNamed(const std::string& key) const
{
    Reply r = command("PORTS");
    std::istringstream words(r.value);
    std::string word;
    while (r.ok && words >> word) {
        if (word.rfind(key + "=", 0) == 0)
            return std::atoi(word.c_str() + key.size() + 1);
    }
    return 0;
}

int RefServer::relayPort() const
{
    return portNamed("relay_port");
}

int RefServer::httpPort() const
{
    return portNamed("http_port");
}

bool RefServer::forceRelay(bool on) const
{
    return command(std::string("RELAY ") + (on ? "on" : "off")).ok;
}

bool RefServer::relayFault(const std::string& kind) const
{
    return command("RELAY " + kind).ok;
}

std::string RefServer::issueRelayKey() const
{
    const Reply r = command("RELAY issue");
    return r.ok ? r.value : std::string();
}

std::vector<std::string> RefServer::relays() const
{
    return command("RELAYS").items;
}

bool RefServer::setBanner(const std::string& click, const std::string& hint, const std::string& kind) const
{
    return command("BANNER " + toJson(click) + " " + toJson(hint) + " " + kind).ok;
}

std::vector<std::string> RefServer::bannerRequests() const
{
    return command("BANNERS").items;
}

long long RefServer::flood(const std::string& user, const std::string& kind, long long count,
                           const std::string& extra) const
{
    std::string line = "FLOOD " + user + " " + kind + " " + std::to_string(count);
    if (!extra.empty())
        line += " " + extra;
    Reply r = command(line);
    return r.ok ? std::atoll(r.value.c_str()) : -1;
}

bool RefServer::streamError(const std::string& user, const std::string& condition, const std::string& text) const
{
    std::string line = "STREAMERROR " + user + " " + condition;
    if (!text.empty())
        line += " " + toJson(text);
    return command(line).ok;
}

bool RefServer::probe(const std::string& user, double seconds) const
{
    return command("PROBE " + user + " " + fmtSeconds(seconds)).ok;
}

}  // namespace ombrix::test
