#pragma once
// How long the transfer threads wait and how much they take on. Tests make
// the waits short; the client uses the defaults.

#include <chrono>
#include <cstddef>
#include <string>

namespace ombrix {

struct TTransferLimits {
    // The whole 265-byte header, from the connection's start.
    std::chrono::milliseconds HeaderWait{10000};
    // The 4-byte size of a host file after "A".
    std::chrono::milliseconds SizeWait{10000};
    // A file's bytes, or the answer after them, not moving.
    std::chrono::milliseconds IdleWait{30000};
    // One empty wait for the relay's or the peer's answer letter, and how
    // many of them end the attempt.
    std::chrono::milliseconds AnswerPoll{2000};
    int AnswerPolls = 15;
    // Incoming connections served at once; more are closed.
    int MaxConnections = 8;
    // Bytes per read and write of a host file.
    std::size_t Chunk = 64 * 1024;
};

// The proxy of the session, copied on the main thread for one connection.
struct TProxySettings {
    int Kind = 0; // 0 direct, 1 SOCKS4, 2 SOCKS5
    std::string Host;
    int Port = 1080;
    std::string User;
    std::string Pass;

    static TProxySettings FromSettings();
};

} // namespace ombrix
