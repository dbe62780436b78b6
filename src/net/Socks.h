#pragma once
// SOCKS4 / SOCKS5 (RFC 1928, RFC 1929) CONNECT negotiation on a socket that is
// already connected to the proxy.

#include <chrono>
#include <string>

namespace ombrix {

class TSvrSocket;

// Proxy status reported to the user through WM_CONNERR.
enum TProxyStatus : int {
    ProxyStatusNone = 0,       // connection lost, name not resolved, time-out
    ProxyStatusAuthFailed = 2, // user name and password refused
    ProxyStatusRefused = 3,    // method offer or connection refused
    ProxyStatusGssApi = 4,     // proxy wants GSS-API, which is not supported
};

// kind 1 = SOCKS4, 2 = SOCKS5. True when the proxy connected us to
// host:port; the whole reply has then been read, so the socket carries only
// the destination's bytes. The negotiation gives up with status 0 once
// 'limit' has passed.
bool NegotiateProxy(TSvrSocket& socket, int kind, const std::string& host, int port,
                    const std::string& user, const std::string& password, int& status,
                    std::chrono::milliseconds limit = std::chrono::seconds(30));

} // namespace ombrix
