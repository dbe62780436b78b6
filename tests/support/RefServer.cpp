/*
 * Starts the reference service as a child process and talks to it. start writes the accounts to a
 * temporary file, launches the script with ports 0, and reads the READY line the service prints
 * first to learn the ports, certificate path and fingerprints it chose. Every query then opens a
 * fresh loopback connection to the control port, sends one command line and parses one status
 * line. When that status is "LIST n", n JSON-encoded lines follow it. stop closes the service's
 * stdin, stops the child and removes the accounts file; the destructor and a failed constructor
 * both call it.
 */
#include "RefServer.h"

#include "Descriptors.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#ifndef OMBRIX_REFSERVER_SCRIPT
#define OMBRIX_REFSERVER_SCRIPT "tools/refserver/refserver.py"
#endif
#ifndef OMBRIX_PYTHON
#define OMBRIX_PYTHON "python3"
#endif

namespace ombrix::test {

namespace {

using namespace std::chrono_literals;

// Reads one line (without "\n") from a socket, through a small buffer.
bool readLine(int fd, std::string& buffer, std::string& line)
{
    for (;;) {
        // buffer keeps whatever a recv brought beyond the current line, so the next call, for
        // example for the LIST items after the status, starts from those bytes instead of losing
        // them.
        auto nl = buffer.find('\n');
        if (nl != std::string::npos) {
            line = buffer.substr(0, nl);
            buffer.erase(0, nl + 1);
            return true;
        }
        char chunk[4096];
        // With the receive time-out that command sets, a stalled service makes recv fail here, and
        // the line counts as missing.
        ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        buffer.append(chunk, size_t(n));
    }
}

// Encodes a code point below 0x10000, the most that four hex digits can give, in one to three
// bytes; 0x20AC becomes E2 82 AC.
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
    // Three decimals, so 2.5 is sent as "2.500".
    std::snprintf(buf, sizeof buf, "%.3f", s);
    return buf;
}

}  // namespace

RefServer::RefServer(const std::string& accountsText, const std::vector<std::string>& extraArgs)
{
    start(accountsText, extraArgs);
    // A partial start can leave the accounts file or the child behind, and stopping here clears
    // both. stop can be called again, because it resets each descriptor and the path.
    if (!started_)
        stop();
}

RefServer::~RefServer()
{
    stop();
}

void RefServer::start(const std::string& accountsText, const std::vector<std::string>& extraArgs)
{
    // mkstemp replaces the six X with a unique name and creates the file, so two servers never
    // share an accounts file.
    char path[] = "/tmp/ombrix-accounts-XXXXXX";
    int fd = ::mkstemp(path);
    if (fd < 0) {
        error_ = "cannot create the accounts file";
        return;
    }
    accountsPath_ = path;
    // A short write counts as failure; the file already exists, and stop removes it.
    bool written = ::write(fd, accountsText.data(), accountsText.size()) == ssize_t(accountsText.size());
    ::close(fd);
    if (!written) {
        error_ = "cannot write the accounts file";
        return;
    }

    // Ports 0 let the service choose free ones and report them on its READY line. The environment
    // can override the interpreter and the script, and extraArgs come last.
    std::vector<std::string> args = {EnvOr("OMBRIX_PYTHON", OMBRIX_PYTHON),
                                     EnvOr("OMBRIX_REFSERVER_SCRIPT", OMBRIX_REFSERVER_SCRIPT),
                                     "--accounts", accountsPath_, "--port", "0", "--tls-port", "0",
                                     // Bounded even if this process is killed without a destructor.
                                     "--exit-on-stdin-eof", "--max-lifetime", "1800"};
    args.insert(args.end(), extraArgs.begin(), extraArgs.end());

    if (!child_.StartPiped(args, stdinFd_, stdoutFd_)) {
        error_ = "could not start the service";
        return;
    }
    // started_ is set only once all three ports are known, and command refuses to run without it.
    started_ = readReady();
}

bool RefServer::readReady()
{
    // The READY line must arrive within 30 seconds.
    const auto line = ReadFirstLine(stdoutFd_, 30s);
    if (!line) {
        error_ = "the service did not report READY (see its standard error)";
        return false;
    }
    const auto values = ParseReadyLine(*line);
    if (!values) {
        error_ = "unexpected first line: " + *line;
        return false;
    }
    auto value = [&](const char* key) {
        auto it = values->find(key);
        return it == values->end() ? std::string() : it->second;
    };
    // A missing or non-numeric value becomes 0 through atoi and is rejected below. The certificate
    // path and the fingerprints may stay empty.
    port_ = std::atoi(value("port").c_str());
    tlsPort_ = std::atoi(value("tls_port").c_str());
    controlPort_ = std::atoi(value("control_port").c_str());
    certPath_ = value("cert");
    sha256_ = value("sha256");
    md5_ = value("md5");
    if (port_ <= 0 || tlsPort_ <= 0 || controlPort_ <= 0) {
        error_ = "READY line without ports: " + *line;
        return false;
    }
    return true;
}

void RefServer::stop()
{
    CloseFd(stdinFd_);  // the service exits when its standard input closes
    // Because stdin is closed first, the service, started with --exit-on-stdin-eof, can end by
    // itself before the child is stopped.
    child_.Stop(3s);
    CloseFd(stdoutFd_);
    // An empty path means the file was already removed or never created.
    if (!accountsPath_.empty()) {
        ::unlink(accountsPath_.c_str());
        accountsPath_.clear();
    }
    started_ = false;
}

RefServer::Reply RefServer::command(const std::string& line) const
{
    Reply reply;
    // Failures come back as a Reply with ok false and a short reason in value; nothing is thrown.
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
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || !WriteAll(fd, line + "\n")
        || !readLine(fd, buffer, status)) {
        ::close(fd);
        reply.value = "control channel failed";
        return reply;
    }
    // "LIST 2" means two more lines follow, each one a JSON string that is decoded into items;
    // value keeps the whole status line.
    if (status.rfind("LIST ", 0) == 0) {
        int n = std::atoi(status.c_str() + 5);
        reply.ok = true;
        reply.value = status;
        for (int i = 0; i < n; ++i) {
            std::string item, bytes;
            // A missing or undecodable item ends the loop with ok false, and the items read so far
            // are kept.
            if (!readLine(fd, buffer, item) || !fromJson(item, bytes)) {
                reply.ok = false;
                reply.value = "truncated list";
                break;
            }
            reply.items.push_back(bytes);
        }
    } else if (status == "OK" || status.rfind("OK ", 0) == 0) {
        reply.ok = true;
        // "OK 17" gives the value "17", and a bare "OK" an empty value.
        reply.value = status.size() > 3 ? status.substr(3) : std::string();
    } else {
        // "ERR x" gives the value "x"; any other line is kept whole, with ok false.
        reply.value = status.rfind("ERR ", 0) == 0 ? status.substr(4) : status;
    }
    ::close(fd);
    return reply;
}

std::vector<std::string> RefServer::sent(const std::string& user) const
{
    // This and the other list queries return the decoded items, or an empty vector when the
    // command fails.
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
    // Without a user, the command is a bare CLEAR.
    return command(user.empty() ? "CLEAR" : "CLEAR " + user).ok;
}

bool RefServer::inject(const std::string& user, const std::string& raw) const
{
    // raw goes as one JSON string, so spaces, newlines and high bytes survive the line-based
    // channel.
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
    // The count is sent only when positive, so 0 leaves it off.
    if (count > 0)
        line += " " + std::to_string(count);
    return command(line).ok;
}

int RefServer::waitSent(const std::string& user, const std::string& text, double seconds) const
{
    Reply r = command("WAIT_SENT " + user + " " + fmtSeconds(seconds) + " " + toJson(text));
    // The service's OK value is the index; any failure, the time-out included, becomes -1.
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
    // The id is appended only when one is given; a failed command gives an empty string.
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
    // The text must be one quoted string; the loop below stops before the closing quote.
    if (json.size() < 2 || json.front() != '"' || json.back() != '"')
        return false;
    for (size_t i = 1; i + 1 < json.size(); ++i) {
        char c = json[i];
        if (c != '\\') {
            bytes += c;
            continue;
        }
        // A backslash just before the closing quote has nothing to escape.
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
        // Any escape not listed above makes the whole string fail.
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
    // The first LIST item, or empty when the command fails or lists nothing.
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
    // The service is asked anew on each call. For a word "relay_port=4100" the number after the
    // key and '=' is returned; the result is 0 when the command fails or no word matches.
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
    // The service's OK value is the byte total, parsed as long long; -1 on any failure.
    return r.ok ? std::atoll(r.value.c_str()) : -1;
}

bool RefServer::streamError(const std::string& user, const std::string& condition, const std::string& text) const
{
    std::string line = "STREAMERROR " + user + " " + condition;
    // The text is optional and JSON-encoded, so it may contain spaces.
    if (!text.empty())
        line += " " + toJson(text);
    return command(line).ok;
}

bool RefServer::probe(const std::string& user, double seconds) const
{
    // seconds goes in the same three-decimal form as in the waits.
    return command("PROBE " + user + " " + fmtSeconds(seconds)).ok;
}

}  // namespace ombrix::test
