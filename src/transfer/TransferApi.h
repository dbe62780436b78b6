#pragma once
// ITransferApi: what the plug-in host (commands 12-15, 17, 18) and the host's
// own tools ask of the transfers. Main thread only. Records are shared: a
// caller may keep its TransferPtr after the record has been killed, but the
// record then takes part in nothing.

#include "transfer/TransferOwner.h"
#include "transfer/TunnelRegList.h"

#include <string>

namespace ombrix {

class ITransferApi {
public:
    virtual ~ITransferApi() = default;

    // Owners by PluginId (HostPluginId: the host's file transfers). An owner
    // stays registered until replaced by null; unregistering waits for a
    // ClientConnected/ServerConnected call of that owner to return. Owners
    // must not register or unregister from inside their own calls.
    virtual void SetOwner(int pluginId, ITransferOwner* owner) = 0;

    // 15: a new record owned by pluginId, with a fresh RequestId. The caller
    // sets Contact, DisplayName, TransferKey, TransferId and UserValue.
    virtual TransferPtr CreateTransfer(int pluginId) = 0;
    // 12: the record answers incoming transfers (IsClient 0); the listener
    // runs (again, after KillServer). Text 1. False for a null record.
    virtual bool CreateServer(const TransferPtr& record, int pluginId) = 0;
    // 13: ends the listener when no server record is left.
    virtual void KillServer() = 0;
    // 14: asks the server for the contact's address; the connection follows
    // (directly or through a relay) and ends in ClientConnected/ClientFailed.
    // Text 2. False when the stanza could not be sent.
    virtual bool RequestConnection(const TransferPtr& record) = 0;
    // 17: serves the folder's "KEY.tmp" to whoever sends this key. Text 3.
    // Null for a key that cannot name a file ([A-Za-z0-9_-], up to 200).
    virtual TransferPtr ServeFile(const std::string& key, const std::string& contact) = 0;
    // 18: a record that receives "KEY-income.tmp" once RequestConnection is
    // made with it. Text 4. Null for an unsafe key.
    virtual TransferPtr ReceiveFile(const std::string& key, const std::string& contact, int userValue) = 0;

    // The running sends to the contact for the contact list's hint (text 235).
    virtual std::string TransferHint(const std::string& contact) const = 0;
};

} // namespace ombrix
