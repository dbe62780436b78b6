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

namespace ombrix::platform {

// Names of the messages the clients exchange.
inline constexpr std::string_view QuitAllMessage = "Ombrix";
inline constexpr std::string_view ModuleActionMessage = "Obm";
inline constexpr std::string_view ShareMessageName = "OmbrixShare";

class InstanceChannel {
public:
    using Handler = std::function<void(const std::string& name, std::intptr_t wParam, std::intptr_t lParam)>;

    static constexpr std::size_t MaxNameLength = 64;
    static constexpr std::chrono::milliseconds DefaultTimeout{2000};

    // The handler runs on the thread that calls Listen, from its event loop.
    explicit InstanceChannel(Handler handler);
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
    static int Broadcast(std::string_view name, std::intptr_t wParam, std::intptr_t lParam,
                         std::chrono::milliseconds timeout = DefaultTimeout);

    // The per-user socket folder, created 0700 when missing; empty when it
    // cannot be used (wrong owner, loose permissions, not a folder).
    static std::string Folder();

    struct Impl;

private:
    std::shared_ptr<Impl> impl_;
};

} // namespace ombrix::platform
