/*
 * Copies the proxy options from Settings into a TProxySettings and posts trace lines to the main
 * thread as TDebugMsg. It also keeps the owners map under a shared_mutex: SetOwner locks it
 * exclusively, so it waits for any WithOwner call that holds it shared.
 */
#include "transfer/TransferContext.h"

#include "core/Settings.h"

namespace ombrix {

TProxySettings TProxySettings::FromSettings()
{
    TProxySettings p;
    p.Kind = Settings.ProxyEnabled;
    p.Host = Settings.ProxySvr;
    p.Port = Settings.ProxyPort;
    p.User = Settings.ProxyUser;
    p.Pass = Settings.ProxyPass;
    return p;
}

void TTransferContext::Trace(const std::string& text) const
{
    Post(TDebugMsg(text));
}

void TTransferContext::SetOwner(int pluginId, ITransferOwner* owner)
{
    std::unique_lock<std::shared_mutex> g(ownersLock_);
    // A null owner erases the entry rather than storing null.
    if (owner)
        owners_[pluginId] = owner;
    else
        owners_.erase(pluginId);
}

bool TTransferContext::HasOwner(int pluginId) const
{
    std::shared_lock<std::shared_mutex> g(ownersLock_);
    auto it = owners_.find(pluginId);
    return it != owners_.end() && it->second;
}

} // namespace ombrix
