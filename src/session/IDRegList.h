#pragma once
// The pending-request registry: results of requests sent with a registered id
// go back to whoever registered it. A result is handed to one record only,
// outside the lock, so a callback may register further requests. Records of
// requests that are never answered expire.

#include "session/ParserPtr.h"

#include <chrono>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace ombrix {

// Takes the result stanza; dropping the pointer releases it.
using ResultCallback = std::function<void(ParserPtr)>;

// A plug-in that sent a request of its own (the plug-in host implements it).
class IPluginRequestOwner {
public:
    virtual ~IPluginRequestOwner() = default;
    // Keep the parser by moving it out; whatever is left is released.
    virtual void PluginRequestResult(const std::string& id, ParserPtr& parser) = 0;
};

class TIDRegList {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::minutes DefaultLifetime{2};

    explicit TIDRegList(Clock::duration lifetime = DefaultLifetime) : lifetime_(lifetime) {}
    ~TIDRegList() = default;
    TIDRegList(const TIDRegList&) = delete;
    TIDRegList& operator=(const TIDRegList&) = delete;

    // owner: any address that Forget() can later name (the registering object).
    // peer: the address the request went to; empty for the server.
    void RegisterRequest(std::string id, ResultCallback callback, const void* owner = nullptr, std::string peer = {});
    void RegisterPluginRequest(IPluginRequestOwner* plugin, std::string id);

    // Hands the result to the oldest record with that id and removes it;
    // true when one took it. Otherwise the parser is released.
    bool DispatchResult(const std::string& id, ParserPtr parser);

    // The address the oldest request with this id went to ("" for the
    // server), or nothing when no request with it is waiting.
    std::optional<std::string> PendingPeer(const std::string& id) const;

    // Drops every record registered by this owner or plug-in (it is going away).
    void Forget(const void* owner);
    // Drops records older than the lifetime; also done by every register and dispatch.
    void Expire(Clock::time_point now);
    // DoneIDRegList: frees every record.
    void Clear();
    std::size_t Count() const;

private:
    struct Record {
        std::string RequestId;
        ResultCallback Callback;
        IPluginRequestOwner* PluginRec = nullptr;
        const void* Owner = nullptr;
        Clock::time_point Registered;
        std::string Peer;
    };
    void ExpireLocked(Clock::time_point now);

    const Clock::duration lifetime_;
    mutable std::mutex lock_;
    std::vector<Record> records_;
};

// The process-wide registry and its operations.
TIDRegList& IDRegList();
void RegisterRequest(std::string id, ResultCallback callback, const void* owner = nullptr, std::string peer = {});
void RegisterPluginRequest(IPluginRequestOwner* plugin, std::string id);
bool DispatchResult(const std::string& id, ParserPtr parser);
void DoneIDRegList();

// Requests the client sends on its own (after a login, the roster's name
// batch): an answer to one of them is nothing the user asked for, so an error
// goes to the debug log instead of the error window. The newest 256 are kept.
void RegisterBackgroundRequest(std::string id);
// True (and forgotten) when the id is one of them.
bool TakeBackgroundRequest(const std::string& id);

} // namespace ombrix
