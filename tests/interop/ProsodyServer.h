#pragma once

// Runs a throwaway Prosody (tools/prosody/start-prosody) on free loopback
// ports for interoperability tests: its own folder, a test CA, a certificate
// for "localhost" signed by it, and the given accounts. Stops it and removes
// the folder in the destructor; if this process dies first, the server stops
// by itself (the script watches our end of a pipe). Standard C++ and POSIX.

#include <chrono>
#include <string>
#include <vector>

namespace ombrix::test {

class ProsodyServer {
public:
    struct User {
        std::string name;
        std::string password;
    };

    // Default accounts: alice / "alice-pw" and bob / "bob-pw".
    static std::vector<User> defaultUsers();

    explicit ProsodyServer(std::vector<User> users = defaultUsers());
    ~ProsodyServer();
    ProsodyServer(const ProsodyServer&) = delete;
    ProsodyServer& operator=(const ProsodyServer&) = delete;

    bool started() const { return started_; }
    // Why the start failed, with the script's standard error.
    const std::string& error() const { return error_; }

    static const char* host() { return "127.0.0.1"; }
    static const char* domain() { return "localhost"; }  // server part of addresses; the certificate's name
    int port() const { return port_; }                   // plain c2s
    int tlsPort() const { return tlsPort_; }             // TLS from the first byte (legacy SSL port)
    const std::string& caPath() const { return caPath_; }      // PEM of the CA that signed the server certificate
    const std::string& certPath() const { return certPath_; }  // PEM of the server certificate
    const std::string& sha256() const { return sha256_; }      // 64 lowercase hex digits of its DER form
    const std::string& md5() const { return md5_; }            // lowercase hex pairs joined by ":"
    const std::string& folder() const { return folder_; }
    const std::vector<User>& users() const { return users_; }
    // The password of a configured user, or "".
    std::string password(const std::string& name) const;

    // The server's log so far, for failure messages.
    std::string log() const;

    // Ends the server (also done by the destructor); the folder is removed
    // unless OMBRIX_KEEP_PROSODY is set in the environment.
    void stop();

private:
    void start();
    // Runs the script with 'args' to its end; its exit status, or -1.
    int runScript(const std::vector<std::string>& args, int stderrFd, std::chrono::seconds limit);

    std::vector<User> users_;
    bool started_ = false;
    std::string error_;
    std::string folder_;
    int stdinWrite_ = -1;
    int port_ = 0;
    int tlsPort_ = 0;
    std::string caPath_;
    std::string certPath_;
    std::string sha256_;
    std::string md5_;
};

}  // namespace ombrix::test
