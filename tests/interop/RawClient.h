#pragma once
// A plain standard client for interoperability tests: raw XML over a socket.

#include "ProsodyServer.h"

#include <arpa/inet.h>
#include <chrono>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace ombrix::test {

// The least a standard client does: a stream, a legacy login, a message.
class RawClient {
public:
    ~RawClient()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    bool Open(int port)
    {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(uint16_t(port));
        ::inet_pton(AF_INET, ProsodyServer::host(), &addr.sin_addr);
        return fd_ >= 0 && ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    }
    bool Send(const std::string& text)
    {
        std::size_t done = 0;
        while (done < text.size()) {
            const ssize_t n = ::send(fd_, text.data() + done, text.size() - done, MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            done += std::size_t(n);
        }
        return true;
    }
    // Reads until the text holds `part` (30 s at most: only silence fails).
    bool ReadUntil(const std::string& part)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (received_.find(part) == std::string::npos) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            pollfd p{fd_, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&p, 1, int(left.count())) <= 0)
                return false;
            char chunk[4096];
            const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
            if (n <= 0)
                return false;
            received_.append(chunk, std::size_t(n));
        }
        return true;
    }
    const std::string& Received() const { return received_; }
    // A stream, SASL PLAIN (credentials: base64 of "\0user\0password") and a
    // bound resource: the server then takes stanzas of its full size.
    bool LoginSasl(int port, const std::string& credentials, const std::string& resource)
    {
        const std::string header = "<?xml version='1.0'?><stream:stream to='localhost' xmlns='jabber:client' "
                                   "xmlns:stream='http://etherx.jabber.org/streams' version='1.0'>";
        const bool ok = Open(port) && Send(header) && ReadUntil("</stream:features>") &&
                        Send("<auth xmlns='urn:ietf:params:xml:ns:xmpp-sasl' mechanism='PLAIN'>" + credentials +
                             "</auth>") &&
                        ReadUntil("<success");
        received_.clear();
        return ok && Send(header) && ReadUntil("</stream:features>") &&
               Send("<iq type='set' id='bind1'><bind xmlns='urn:ietf:params:xml:ns:xmpp-bind'><resource>" + resource +
                    "</resource></bind></iq>") &&
               ReadUntil("</iq>") && received_.find("type='result'") != std::string::npos;
    }
    // A stream to the server and a legacy login; false when any step fails.
    bool Login(int port, const std::string& user, const std::string& password, const std::string& resource)
    {
        return Open(port) &&
               Send("<?xml version='1.0'?><stream:stream to='localhost' xmlns='jabber:client' "
                    "xmlns:stream='http://etherx.jabber.org/streams' version='1.0'>") &&
               ReadUntil("</stream:features>") &&
               Send("<iq type='set' id='auth1'><query xmlns='jabber:iq:auth'><username>" + user +
                    "</username><password>" + password + "</password><resource>" + resource + "</resource></query></iq>") &&
               ReadUntil("id='auth1'") && received_.find("type='result'") != std::string::npos;
    }

private:
    int fd_ = -1;
    std::string received_;
};

} // namespace ombrix::test
