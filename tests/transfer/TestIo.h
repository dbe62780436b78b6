/*
 * Blocking send and receive helpers for loopback descriptors, each bounded by a byte count or a
 * time limit so a silent peer cannot hang a test.
 */
#pragma once
// Raw descriptor helpers for the transfer tests.

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace ombrix::test {

inline bool WriteAll(int fd, const std::string& data)
{
    std::size_t off = 0;
    while (off < data.size()) {
        // MSG_NOSIGNAL makes a send to a closed peer fail with an error instead of raising
        // SIGPIPE.
        ssize_t n = ::send(fd, data.data() + off, data.size() - off, MSG_NOSIGNAL);
        // A signal-interrupted send retries; zero or any other error gives up with false.
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        off += static_cast<std::size_t>(n);
    }
    return true;
}

inline std::string ReadN(int fd, std::size_t n, std::chrono::milliseconds limit)
{
    std::string out;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (out.size() < n) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            break;
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0)
            continue;
        char buf[65536];
        // Never asks for more than the bytes still wanted, so nothing past n is consumed from the
        // socket.
        ssize_t r = ::recv(fd, buf, std::min(sizeof buf, n - out.size()), 0);
        // End of stream or an error stops early; the caller gets whatever arrived, possibly fewer
        // than n bytes.
        if (r <= 0)
            break;
        out.append(buf, static_cast<std::size_t>(r));
    }
    return out;
}

inline std::string ReadAll(int fd, std::chrono::milliseconds limit)
{
    // The count is never reached, so this reads until the peer closes or the limit passes.
    return ReadN(fd, static_cast<std::size_t>(-1) / 2, limit);
}

inline void CloseFd(int& fd)
{
    if (fd >= 0)
        ::close(fd);
    // Resetting to -1 makes a second CloseFd, or one on a descriptor that never opened, do
    // nothing.
    fd = -1;
}

} // namespace ombrix::test
