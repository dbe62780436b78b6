#pragma once
// Addresses of hosts and their look-up.

#include <array>
#include <cstdint>
#include <string>
#include <sys/socket.h>
#include <vector>

namespace ombrix {

// One resolved address (IPv4 or IPv6) in network byte order.
struct TNetAddress {
    int Family = 0; // AF_INET or AF_INET6
    std::array<std::uint8_t, 16> Bytes{};
    std::uint32_t ScopeId = 0;
    std::string ToString() const;

    static TNetAddress FromSockaddr(const sockaddr* sa);
    // Fills ss with this address and the port; returns the length used.
    socklen_t ToSockaddr(int port, sockaddr_storage& ss) const;
};

// Every address of a host. A host made only of digits and dots must be four
// decimal numbers 0..255 and is never looked up; IPv6 literals are accepted.
// Thread-safe. 'error' receives a WinSock code when the result is empty.
std::vector<TNetAddress> ResolveAddress(const std::string& host, int* error = nullptr);

// False for an address literal and for an empty host: ResolveAddress answers
// those without asking the name service.
bool NeedsLookup(const std::string& host);

} // namespace ombrix
