#pragma once
// ITransferOwner: who started a transfer and hears how it goes (a plug-in,
// through the plug-in host, or the host's own file transfers).

#include "transfer/TunnelRegList.h"

#include <string>

namespace ombrix {

class ITransferOwner {
public:
    virtual ~ITransferOwner() = default;

    // The peer accepted ("A") the header this side sent. Runs on the transfer
    // thread; the connection is record.Socket until the call returns, then it
    // is closed. Address and port of a direct connection; empty and 0 through
    // a relay.
    virtual void ClientConnected(TTunnelRegList2& record, const std::string& peerAddress, int peerPort) = 0;
    // A peer's header matched this server record. Transfer thread, as above.
    virtual void ServerConnected(TTunnelRegList2& record) = 0;
    // The transfer failed on the side that connects / that answers. Main
    // thread, just before the record is freed.
    virtual void ClientFailed(TTunnelRegList2& record) = 0;
    virtual void ServerFailed(TTunnelRegList2& record) = 0;

    // Host files only (PluginId -1), main thread. The receiver answered "O"
    // and the file is complete at path.
    virtual void FileReceived(TTunnelRegList2& /*record*/, const std::string& /*path*/) {}
    // The peer confirmed ("O") a served file.
    virtual void FileSent(TTunnelRegList2& /*record*/) {}
};

} // namespace ombrix
