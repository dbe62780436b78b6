#pragma once
// What the transfer threads share with the main thread: the two registries,
// the running threads, the owners, the limits and the way to post back.
// Held by shared_ptr; TTransfers joins every thread before letting it go.

#include "core/WindowMessages.h"
#include "transfer/TransferMessages.h"
#include "core/Worker.h"
#include "transfer/ServerRecords.h"
#include "transfer/TransferLimits.h"
#include "transfer/TransferList.h"
#include "transfer/TransferOwner.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <shared_mutex>
#include <string>

namespace ombrix {

class TTransferContext {
public:
    TTransferContext(std::unique_ptr<IMessagePoster> poster, TTransferLimits limits, std::string folder)
        : Limits(limits), Folder(std::move(folder)), poster_(std::move(poster)) {}

    TTransferList Transfers;
    TServerRecords Servers;
    TWorkerSet Workers;
    const TTransferLimits Limits;
    const std::string Folder;
    // The port the listener has, -1 when none.
    std::atomic<int> LocalPort{-1};
    // Incoming connections being served now.
    std::atomic<int> Connections{0};

    // A trace line for the debug log, carried to the main thread (WMDEBUG).
    void Trace(const std::string& text) const;
    template <class M>
    void Post(M message) const
    {
        if (poster_)
            poster_->Post(std::move(message));
    }

    // Owners by PluginId. A call holds the owner registered until it returns.
    void SetOwner(int pluginId, ITransferOwner* owner);
    template <class F>
    bool WithOwner(int pluginId, F&& f) const
    {
        std::shared_lock<std::shared_mutex> g(ownersLock_);
        auto it = owners_.find(pluginId);
        if (it == owners_.end() || !it->second)
            return false;
        f(*it->second);
        return true;
    }
    bool HasOwner(int pluginId) const;

private:
    std::unique_ptr<IMessagePoster> poster_;
    mutable std::shared_mutex ownersLock_;
    std::map<int, ITransferOwner*> owners_;
};

} // namespace ombrix
