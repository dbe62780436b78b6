/*
 * Runs a SOCKS4 or SOCKS5 CONNECT exchange over a TSvrSocket that is already connected to the
 * proxy. Negotiation holds the socket and one deadline for the whole exchange. Its Fill reads
 * exactly the number of bytes each reply needs, so no byte of the destination's stream is
 * consumed. Failures that have a specific cause set 'status' to a TProxyStatus value; a time-out
 * or a refusal also closes the socket.
 */
#include "net/Socks.h"

#include "core/Log.h"
#include "net/SvrSocket.h"

#include <algorithm>
#include <cstdint>
#include <sys/socket.h>

namespace ombrix {

namespace {

enum class Phase { Method, Auth, Reply };

class Negotiation {
public:
    // The deadline is fixed once here and shared by every read of the exchange.
    Negotiation(TSvrSocket& s, std::chrono::milliseconds limit)
        : S(s), Deadline(std::chrono::steady_clock::now() + limit)
    {
    }

    // Reads until 'buf' holds 'need' bytes, taking no byte beyond them.
    bool Fill(std::string& buf, std::size_t need, int status, Phase phase)
    {
        while (buf.size() < need) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                Deadline - std::chrono::steady_clock::now());
            // Once the deadline passes, the socket is closed, and the caller sees status
            // ProxyStatusNone.
            if (left <= std::chrono::milliseconds::zero()) {
                DebugText("The proxy negotiation timed out.");
                S.Close();
                return false;
            }
            if (!S.Connected())
                return false;
            char tmp[255];
            // Never asks for more than the bytes still needed, up to the 255-byte temporary
            // buffer. ReceiveTimeout replaces len with the number of bytes actually read.
            std::size_t len = std::min(need - buf.size(), sizeof tmp);
            // Each wait lasts at most 2 s or the time left. An expired wait just loops, so the
            // deadline and the connection are checked again.
            if (!S.ReceiveTimeout(tmp, len, std::min(left, std::chrono::milliseconds(2000))))
                continue;
            DebugText("Read " + std::to_string(len) + " bytes from the proxy (status " + std::to_string(status) +
                      (S.Connected() ? ", still connected)." : ", disconnected)."));
            if (len == 0)
                return false; // the proxy closed the connection
            buf.append(tmp, len);
            // Logs when a read leaves the two-byte method reply incomplete.
            if (phase == Phase::Method && buf.size() != 2)
                DebugText("Invalid Auth Negotiation packet from server");
        }
        return true;
    }

    bool Send(const std::string& packet)
    {
        S.SendText(packet);
        // Succeeds only if the whole packet went out and the socket is still connected; SendText
        // reports the count through LastResult.
        return S.Connected() && S.LastResult() == static_cast<int>(packet.size());
    }

    TSvrSocket& S;
    std::chrono::steady_clock::time_point Deadline;
};

std::string PortBytes(int port)
{
    // Big-endian: port 8080 gives the bytes 0x1F, 0x90.
    return {static_cast<char>((port >> 8) & 0xFF), static_cast<char>(port & 0xFF)};
}

bool Socks4(Negotiation& n, const std::string& host, int port, int& status)
{
    int err = 0;
    std::string ip;
    // SOCKS4 carries only a four-byte address, so the name is resolved locally and the first IPv4
    // result is used.
    for (const auto& a : n.S.ResolveCancellable(host, &err)) {
        if (a.Family == AF_INET) {
            ip.assign(reinterpret_cast<const char*>(a.Bytes.data()), 4);
            break;
        }
    }
    if (ip.empty()) {
        DebugText("SOCKS4 needs an IPv4 address, and the destination has none.");
        return false;
    }
    std::string packet = std::string("\x04\x01", 2) + PortBytes(port) + ip + std::string(1, '\0');
    if (!n.Send(packet))
        return false;
    std::string buf;
    if (!n.Fill(buf, 2, status, Phase::Reply))
        return false;
    // The reply is 8 bytes. Its second byte is 90 when the request is granted, and the rest is
    // read so the socket is left at the destination's data.
    if (static_cast<std::uint8_t>(buf[1]) != 90) {
        DebugText("The proxy refused the connection request.");
        n.S.Close();
        status = ProxyStatusRefused;
        return false;
    }
    if (!n.Fill(buf, 8, status, Phase::Reply))
        return false;
    DebugText("Request was authorized!");
    return true;
}

bool Socks5Connect(Negotiation& n, const std::string& host, int port, int& status)
{
    if (host.size() > 255) {
        DebugText("The destination name is too long for SOCKS5.");
        return false;
    }
    // Address type 3 sends the name itself, so the proxy resolves it; the single length byte is
    // why names are limited to 255.
    std::string packet = std::string("\x05\x01\x00\x03", 4) +
                         static_cast<char>(host.size()) + host + PortBytes(port);
    if (!n.Send(packet))
        return false;
    std::string buf;
    if (!n.Fill(buf, 2, status, Phase::Reply))
        return false;
    if (buf[1] != 0) {
        DebugText("The proxy refused the connection request.");
        n.S.Close();
        status = ProxyStatusRefused;
        return false;
    }
    // The bound address and port follow; all of it belongs to the negotiation.
    if (!n.Fill(buf, 5, status, Phase::Reply))
        return false;
    std::size_t total;
    switch (buf[3]) {
    case 1: total = 4 + 4 + 2; break;
    case 4: total = 4 + 16 + 2; break;
    // Four header bytes plus the address plus a two-byte port: 10 bytes for IPv4, 22 for IPv6, and
    // for a name 5 + length + 2, so an 11-byte name gives 18.
    case 3: total = 5 + static_cast<std::uint8_t>(buf[4]) + 2; break;
    default:
        DebugText("The SOCKS5 reply has an unknown address type.");
        n.S.Close();
        return false;
    }
    if (!n.Fill(buf, total, status, Phase::Reply))
        return false;
    DebugText("Request was authorized!");
    return true;
}

bool Socks5(Negotiation& n, const std::string& host, int port, const std::string& user,
            const std::string& password, int& status)
{
    // Offers two methods, 0 (none) and 2 (user name and password). A reply choosing 1 is still
    // recognised and reported as GSS-API.
    if (!n.Send(std::string("\x05\x02\x00\x02", 4)))
        return false;
    std::string buf;
    if (!n.Fill(buf, 2, status, Phase::Method))
        return false;
    switch (static_cast<std::uint8_t>(buf[1])) {
    case 0:
        DebugText("SOCKS is telling us to do no auth");
        return Socks5Connect(n, host, port, status);
    case 1:
        status = ProxyStatusGssApi;
        n.S.Close();
        return false;
    case 2: {
        DebugText("SOCKS is telling us to auth with username/pass");
        if (user.size() > 255 || password.size() > 255) {
            DebugText("The proxy user name or password is too long for SOCKS5.");
            n.S.Close();
            return false;
        }
        DebugText("Sending the user name and password to the proxy.");
        // Sub-negotiation version 1, then a length byte and the user name, then a length byte and
        // the password.
        std::string packet = std::string(1, '\x01') + static_cast<char>(user.size()) + user +
                             static_cast<char>(password.size()) + password;
        if (!n.Send(packet))
            return false;
        buf.clear();
        if (!n.Fill(buf, 2, status, Phase::Auth))
            return false;
        if (buf[1] != 0) {
            DebugText("Authentication Failed!");
            status = ProxyStatusAuthFailed;
            return false;
        }
        DebugText("Authenticated OK");
        return Socks5Connect(n, host, port, status);
    }
    case 255:
        DebugText("The SOCKS proxy accepts none of the offered methods.");
        status = ProxyStatusRefused;
        n.S.Close();
        return false;
    default:
        status = ProxyStatusRefused;
        n.S.Close();
        return false;
    }
}

} // namespace

bool NegotiateProxy(TSvrSocket& socket, int kind, const std::string& host, int port,
                    const std::string& user, const std::string& password, int& status,
                    std::chrono::milliseconds limit)
{
    DebugText("Proxy communication started.");
    // Status starts as ProxyStatusNone, so any failure without a specific cause reports 0. An
    // unknown kind returns false without reading.
    status = ProxyStatusNone;
    Negotiation n(socket, limit);
    if (kind == 1)
        return Socks4(n, host, port, status);
    if (kind == 2)
        return Socks5(n, host, port, user, password, status);
    return false;
}

} // namespace ombrix
