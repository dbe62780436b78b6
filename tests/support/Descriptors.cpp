/*
 * Small blocking helpers that tests use to talk to sockets, pipes and files. Reads go through
 * WaitReadable, which polls against one deadline fixed when the call starts, and ReadSome, which
 * retries reads cut short by signals. ReadN, ReadAll and ReadFirstLine are built on that pair.
 * WriteAll handles sockets and pipes alike, and FreePort, ParseReadyLine and the file helpers
 * stand alone.
 */
#include "Descriptors.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <netinet/in.h>
#include <poll.h>
#include <sstream>
#include <sys/socket.h>
#include <unistd.h>

namespace ombrix::test {

namespace {

using Clock = std::chrono::steady_clock;

// Waits until fd is readable; false when 'deadline' passed first.
bool WaitReadable(int fd, Clock::time_point deadline)
{
    for (;;) {
        // Rounding up keeps a remainder of, say, 0.4 ms from counting as 0 and ending the wait
        // before the deadline.
        auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0)
            return false;
        pollfd p{fd, POLLIN, 0};
        // The wait is capped at a minute so it fits poll's int, and the loop polls again for
        // whatever time is left. A hung-up peer also makes poll return above zero, so the next
        // read sees the end.
        int r = ::poll(&p, 1, static_cast<int>(std::min<long long>(left, 60 * 1000)));
        if (r > 0)
            return true;
        // An interrupting signal only restarts the wait, with the time that remains.
        if (r < 0 && errno != EINTR)
            return false;
    }
}

ssize_t ReadSome(int fd, char* buffer, std::size_t size)
{
    ssize_t n;
    do {
        n = ::read(fd, buffer, size);
    } while (n < 0 && errno == EINTR);
    return n;
}

}  // namespace

std::string EnvOr(const char* name, const char* fallback)
{
    const char* v = std::getenv(name);
    return v && *v ? v : fallback;
}

int FreePort()
{
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return 0;
    // Binding to port 0 lets the kernel choose, and getsockname reports its choice. The result is
    // 0 when any step fails.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    ::close(fd);
    return port;
}

bool WriteAll(int fd, const std::string& data)
{
    std::size_t done = 0;
    while (done < data.size()) {
        // MSG_NOSIGNAL turns a closed peer into an error instead of SIGPIPE. A pipe is no socket,
        // so send fails with ENOTSOCK and write takes over.
        ssize_t n = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == ENOTSOCK)
            n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        // A write of zero bytes also counts as failure, so the loop cannot spin.
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

std::string ReadN(int fd, std::size_t n, std::chrono::milliseconds limit)
{
    std::string out;
    const auto deadline = Clock::now() + limit;
    char buffer[65536];
    while (out.size() < n && WaitReadable(fd, deadline)) {
        // Each read asks only for what is still missing, so no byte past the n-th is consumed.
        ssize_t r = ReadSome(fd, buffer, std::min(sizeof buffer, n - out.size()));
        if (r <= 0)
            break;
        out.append(buffer, static_cast<std::size_t>(r));
    }
    return out;
}

std::string ReadAll(int fd, std::chrono::milliseconds limit)
{
    // No stream reaches this count, so only the peer closing or the limit ends the read.
    return ReadN(fd, static_cast<std::size_t>(-1) / 2, limit);
}

std::optional<std::string> ReadFirstLine(int fd, std::chrono::milliseconds limit)
{
    std::string line;
    const auto deadline = Clock::now() + limit;
    while (WaitReadable(fd, deadline)) {
        char c;
        // Reading one byte at a time leaves the bytes after the newline in the descriptor for
        // later readers.
        if (ReadSome(fd, &c, 1) != 1)
            return std::nullopt;
        if (c == '\n')
            return line;
        line += c;
    }
    return std::nullopt;
}

void CloseFd(int& fd)
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

std::optional<std::map<std::string, std::string>> ParseReadyLine(const std::string& line)
{
    std::istringstream words(line);
    std::string word;
    if (!(words >> word) || word != "READY")
        return std::nullopt;
    std::map<std::string, std::string> values;
    // Words without '=' are skipped, and a repeated key keeps its last value: "READY port=5 x
    // port=7" gives {port: 7}.
    while (words >> word) {
        auto eq = word.find('=');
        if (eq != std::string::npos)
            values[word.substr(0, eq)] = word.substr(eq + 1);
    }
    return values;
}

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void WriteFile(const std::string& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary);
    out << text;
}

}  // namespace ombrix::test
