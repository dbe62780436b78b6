#pragma once

// danted, the SOCKS proxy, with a configuration of its own on a free loopback
// port: started by the test and ended by its process id. Standard C++ and
// POSIX only.

#include "ChildProcess.h"

#include <chrono>
#include <memory>
#include <string>

namespace ombrix::test {

// Waits until something accepts connections on 127.0.0.1:port; false as soon
// as 'server' has ended instead. The limit is only a backstop.
bool WaitForPort(int port, ChildProcess& server, std::chrono::milliseconds backstop = std::chrono::minutes(2));

class Danted {
public:
    // Whether danted is installed at all.
    static bool Installed();

    // socksMethod: "none", or "username" (system users and their passwords).
    explicit Danted(const std::string& socksMethod = "none");
    ~Danted();
    Danted(const Danted&) = delete;
    Danted& operator=(const Danted&) = delete;

    bool Up() const { return up_; }
    int Port() const { return port_; }
    // What it wrote to its log (stderr).
    std::string Log() const;

private:
    std::string dir_;
    int port_ = 0;
    bool up_ = false;
    std::unique_ptr<ChildProcess> proc_;
};

}  // namespace ombrix::test
