#pragma once
// Messages between the running clients of one user: each client listens on a
// local socket in a private per-user folder, and a sender delivers a named
// message with two numbers to all of them and waits until each has handled it.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace ombrix::platform {

// Names of the messages the clients exchange.
inline constexpr std::string_view QuitAllMessage = "Ombrix";
inline constexpr std::string_view ModuleActionMessage = "Obm";
// The shared block exchange with an outside program.
inline constexpr std::string_view ShareMessageName = "OmbrixShare";

class InstanceChannel {
public:
    using Handler = std::function<void(const std::string& name, std::intptr_t wParam, std::intptr_t lParam)>;

    struct Message {
        std::string Name;
        std::intptr_t WParam = 0;
        std::intptr_t LParam = 0;
        int SenderPid = 0; // as the socket vouches for it
    };
    // Answers with the message's result, which goes back to the sender.
    using AnsweringHandler = std::function<std::intptr_t(const Message& message)>;

    static constexpr std::size_t MaxNameLength = 64;
    static constexpr std::chrono::milliseconds DefaultTimeout{2000};

    // The handler runs on the thread that calls Listen, from its event loop.
    explicit InstanceChannel(Handler handler);
    explicit InstanceChannel(AnsweringHandler handler);
    ~InstanceChannel();
    InstanceChannel(const InstanceChannel&) = delete;
    InstanceChannel& operator=(const InstanceChannel&) = delete;

    // Creates this client's socket; false when the folder or socket is unusable.
    bool Listen();
    bool IsListening() const;
    std::string SocketPath() const;

    // Delivers to every listening client of this user and returns how many
    // handled the message within the time limit. Listeners on the calling
    // thread are called directly, as their event loop is blocked here.
    // results, when given, gets each handler's answer.
    static int Broadcast(std::string_view name, std::intptr_t wParam, std::intptr_t lParam,
                         std::chrono::milliseconds timeout = DefaultTimeout,
                         std::vector<std::intptr_t>* results = nullptr);

    // The process ids of the other clients of this user that listen.
    static std::vector<int> OtherClients();
    // Waits until every one of the processes has ended (an unreaped child
    // counts as ended), at most timeout; true when all have.
    static bool WaitForExit(const std::vector<int>& pids, std::chrono::milliseconds timeout);

    // The per-user socket folder, created 0700 when missing; empty when it
    // cannot be used (wrong owner, loose permissions, not a folder).
    static std::string Folder();

    struct Impl;

private:
    std::shared_ptr<Impl> impl_;
};

} // namespace ombrix::platform
