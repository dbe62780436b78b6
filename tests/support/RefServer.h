#pragma once

// Runs the reference Jabber service (tools/refserver) for end-to-end tests:
// starts it on free loopback ports with the given accounts, and wraps its
// control channel. Standard C++ and POSIX only.

#include "ChildProcess.h"

#include <string>
#include <vector>

namespace ombrix::test {

class RefServer {
public:
    struct Reply {
        bool ok = false;                 // "OK ..." or "LIST n"
        std::string value;               // the text after "OK " / "ERR ", or the whole line
        std::vector<std::string> items;  // the decoded lines of a LIST
    };

    // accountsText: the accounts file's content (user / item lines, see
    // tools/refserver/README.md). extraArgs go to the service's command line.
    explicit RefServer(const std::string& accountsText, const std::vector<std::string>& extraArgs = {});
    ~RefServer();
    RefServer(const RefServer&) = delete;
    RefServer& operator=(const RefServer&) = delete;

    bool started() const { return started_; }
    const std::string& error() const { return error_; }

    int port() const { return port_; }
    int tlsPort() const { return tlsPort_; }
    int controlPort() const { return controlPort_; }
    const std::string& certPath() const { return certPath_; }  // PEM, self-signed for "localhost"
    const std::string& sha256() const { return sha256_; }      // "AA:BB:..." of the DER certificate
    const std::string& md5() const { return md5_; }

    // One control command, e.g. "SENT alice"; waits for the whole answer.
    Reply command(const std::string& line) const;

    // Exact raw units the user's connections sent since the last clear():
    // stream header, stanzas, keep-alive blanks, "</stream:stream>".
    std::vector<std::string> sent(const std::string& user) const;
    std::vector<std::string> chunks(const std::string& user) const;    // one per read
    std::vector<std::string> received(const std::string& user) const;  // what the service sent
    bool clear(const std::string& user = {}) const;

    bool inject(const std::string& user, const std::string& raw) const;
    // kind: "drop", "silent", "normal" or "end".
    bool fault(const std::string& user, const std::string& kind) const;
    bool refuseConnections(bool on) const;

    // count 0: until the user is online; otherwise until the user has logged in count times.
    bool waitLogin(const std::string& user, double seconds, int count = 0) const;
    // Index in sent(user) of the first unit equal to or containing text, or -1 after the time-out.
    int waitSent(const std::string& user, const std::string& text, double seconds) const;
    int logins(const std::string& user) const;
    std::vector<std::string> online() const;                // "user/resource"
    std::string echo(const std::string& user, const std::string& id = {}) const;  // the id sent
    std::vector<std::string> stored(const std::string& user) const;  // unconfirmed messages
    std::vector<std::string> roster(const std::string& user) const;

    // Ends the service (also done by the destructor).
    void stop();

    // Bytes <-> the JSON strings of the control channel (bytes are latin-1 characters).
    static std::string toJson(const std::string& bytes);
    static bool fromJson(const std::string& json, std::string& bytes);

private:
    void start(const std::string& accountsText, const std::vector<std::string>& extraArgs);
    bool readReady();

    bool started_ = false;
    std::string error_;
    ChildProcess child_;
    int stdinFd_ = -1;
    int stdoutFd_ = -1;
    std::string accountsPath_;
    int port_ = 0;
    int tlsPort_ = 0;
    int controlPort_ = 0;
    std::string certPath_;
    std::string sha256_;
    std::string md5_;

    // ---- Service features beyond the core session: registration, stored
    // documents, history, vCards, modules, tunnel relay, banners, hostile
    // input. The commands are described in tools/refserver/README.md.
public:
    std::vector<std::string> accounts() const;
    // The registration query exactly as the client sent it (none for seeded accounts).
    std::vector<std::string> registered(const std::string& user) const;
    std::vector<std::string> privateDocuments(const std::string& user) const;
    // The kept messages between user and peer (a name or an address), oldest first.
    std::vector<std::string> history(const std::string& user, const std::string& peer) const;
    std::string vcard(const std::string& user) const;  // as stored; empty when none
    // feature "register": "off", "on", "silent", "error"; "private", "history",
    // "search", "vcard": "silent", "error", "normal"; "banner": "404", "header",
    // "body", "trickle" (optionally "trickle MS"), "normal".
    bool serviceFault(const std::string& feature, const std::string& mode) const;
    // The service answers module messages to user with <notsupported/>.
    bool answerNotSupported(const std::string& user, bool on) const;

    int relayPort() const;  // 0 when the service cannot tell
    int httpPort() const;
    bool forceRelay(bool on) const;
    bool relayFault(const std::string& kind) const;  // "hold", "refuse", "cut N", "normal"
    std::vector<std::string> relays() const;         // "key=.. requester=.. state=.. ..." per join
    std::string issueRelayKey() const;               // a fresh relay key without sessions; empty on failure
    // kind: "gif", "anim", "small" (a 900-byte GIF) or "notgif".
    bool setBanner(const std::string& click, const std::string& hint, const std::string& kind) const;
    std::vector<std::string> bannerRequests() const;  // raw request heads

    // Hostile input (kind: "messages", "presence", "pushes", "errors", "random",
    // "text", "bigunit", "nested"); the bytes sent to each session, or -1.
    long long flood(const std::string& user, const std::string& kind, long long count,
                    const std::string& extra = {}) const;
    bool streamError(const std::string& user, const std::string& condition,
                     const std::string& text = {}) const;
    // Sends an echo request and waits for the client's answer.
    bool probe(const std::string& user, double seconds) const;

private:
    int portNamed(const std::string& key) const;
};

}  // namespace ombrix::test
