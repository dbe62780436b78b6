/*
 * Converts host names and addresses to address lists for connecting. Dotted IPv4 text is parsed
 * locally, and any other non-empty host goes to getaddrinfo with a second try without
 * AI_ADDRCONFIG. Failures come back as WinSock-style codes through the optional error pointer.
 * TNetAddress stores an IPv4 or IPv6 address as raw bytes and writes it back into a
 * sockaddr_storage with a port.
 */
#include "net/NetAddress.h"

#include "net/WinSockErrors.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netdb.h>

namespace ombrix {

namespace {

bool IsDigitsAndDots(const std::string& host)
{
    return !host.empty() && host.find_first_not_of("0123456789.") == std::string::npos;
}

// Four decimal numbers 0..255; anything else is not an address.
bool ParseDotted(const std::string& host, std::array<std::uint8_t, 4>& out)
{
    std::size_t pos = 0;
    for (int i = 0; i < 4; ++i) {
        std::size_t end = host.find('.', pos);
        if (i < 3 && end == std::string::npos)
            return false;
        if (i == 3)
            end = host.size();
        std::string part = host.substr(pos, end - pos);
        if (part.empty() || part.size() > 3)
            return false;
        int v = std::stoi(part);
        if (v > 255)
            return false;
        out[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v);
        pos = end + 1;
    }
    return true;
}

// Maps getaddrinfo errors to the fixed codes shown; EAI_SYSTEM uses errno instead.
int GaiToWinSock(int rc)
{
    switch (rc) {
    case EAI_NONAME:
#ifdef EAI_NODATA
    case EAI_NODATA:
#endif
        return WSAHOST_NOT_FOUND;
    case EAI_AGAIN:
        return 11002;
    case EAI_FAIL:
        return 11003;
    case EAI_SYSTEM:
        return WinSockErrorFromErrno(errno);
    default:
        return 11003;
    }
}

} // namespace

// False for empty hosts, for hosts of only digits and dots, and for anything with a colon such as
// an IPv6 literal.
bool NeedsLookup(const std::string& host)
{
    return !host.empty() && !IsDigitsAndDots(host) && host.find(':') == std::string::npos;
}

TNetAddress TNetAddress::FromSockaddr(const sockaddr* sa)
{
    TNetAddress a;
    // Any other family returns a default-constructed address.
    if (sa->sa_family == AF_INET) {
        const auto* in = reinterpret_cast<const sockaddr_in*>(sa);
        a.Family = AF_INET;
        std::memcpy(a.Bytes.data(), &in->sin_addr, 4);
    } else if (sa->sa_family == AF_INET6) {
        const auto* in6 = reinterpret_cast<const sockaddr_in6*>(sa);
        a.Family = AF_INET6;
        std::memcpy(a.Bytes.data(), &in6->sin6_addr, 16);
        a.ScopeId = in6->sin6_scope_id;
    }
    return a;
}

socklen_t TNetAddress::ToSockaddr(int port, sockaddr_storage& ss) const
{
    std::memset(&ss, 0, sizeof ss);
    // Any family other than AF_INET6 is written as IPv4. The port is narrowed to 16 bits and put
    // in network byte order.
    if (Family == AF_INET6) {
        auto* in6 = reinterpret_cast<sockaddr_in6*>(&ss);
        in6->sin6_family = AF_INET6;
        in6->sin6_port = htons(static_cast<std::uint16_t>(port));
        std::memcpy(&in6->sin6_addr, Bytes.data(), 16);
        in6->sin6_scope_id = ScopeId;
        return sizeof(sockaddr_in6);
    }
    auto* in = reinterpret_cast<sockaddr_in*>(&ss);
    in->sin_family = AF_INET;
    in->sin_port = htons(static_cast<std::uint16_t>(port));
    std::memcpy(&in->sin_addr, Bytes.data(), 4);
    return sizeof(sockaddr_in);
}

std::string TNetAddress::ToString() const
{
    char buf[INET6_ADDRSTRLEN] = {};
    // An address of any other family leaves the zeroed buffer as it is, so the result is empty.
    if (Family == AF_INET)
        ::inet_ntop(AF_INET, Bytes.data(), buf, sizeof buf);
    else if (Family == AF_INET6)
        ::inet_ntop(AF_INET6, Bytes.data(), buf, sizeof buf);
    return buf;
}

std::vector<TNetAddress> ResolveAddress(const std::string& host, int* error)
{
    std::vector<TNetAddress> out;
    int err = 0;
    // Text of only digits and dots never reaches the resolver, so a malformed dotted address fails
    // here without a lookup.
    if (IsDigitsAndDots(host)) {
        std::array<std::uint8_t, 4> v4{};
        if (ParseDotted(host, v4)) {
            TNetAddress a;
            a.Family = AF_INET;
            std::copy(v4.begin(), v4.end(), a.Bytes.begin());
            out.push_back(a);
        } else {
            err = 10051; // fails like an unreachable host
        }
    } else if (host.empty()) {
        err = 10051;
    } else {
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        hints.ai_flags = AI_ADDRCONFIG;
        addrinfo* res = nullptr;
        int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &res);
        if (rc == EAI_NONAME || rc == EAI_ADDRFAMILY) {
            // AI_ADDRCONFIG hides loopback-only set-ups; ask once more without it.
            hints.ai_flags = 0;
            rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &res);
        }
        if (rc != 0) {
            err = GaiToWinSock(rc);
        } else {
            // Only IPv4 and IPv6 entries are kept. Repeats with the same family and bytes are
            // dropped, and resolver order is kept.
            for (addrinfo* p = res; p; p = p->ai_next) {
                if (p->ai_family != AF_INET && p->ai_family != AF_INET6)
                    continue;
                TNetAddress a = TNetAddress::FromSockaddr(p->ai_addr);
                bool dup = false;
                for (const auto& o : out)
                    dup = dup || (o.Family == a.Family && o.Bytes == a.Bytes);
                if (!dup)
                    out.push_back(a);
            }
            ::freeaddrinfo(res);
            // A lookup that succeeds but yields no usable address still counts as a failure.
            if (out.empty())
                err = 11004;
        }
    }
    // The error is 0 whenever at least one address is returned, and err otherwise.
    if (error)
        *error = out.empty() ? err : 0;
    return out;
}

} // namespace ombrix
