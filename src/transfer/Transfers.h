#pragma once
// TTransfers: tunnels and direct transfers on the main thread — the API of
// ITransferApi, the listener, the answers of the server (ombrix:iq:ip and
// ombrix:iq:tunnel) and the messages the transfer threads post
// (WM_TUNNELOK, WM_TUNNELERR, WM_KILLTUNNEL, WM_USERCONNERR).
//
// Threads are stopped by closing their connection, never waited for while
// the client runs; the destructor stops and joins them, which takes as long
// as the slowest of them needs to notice a closed socket.

#include "session/ParserPtr.h"
#include "transfer/TransferApi.h"
#include "transfer/TransferContext.h"
#include "transfer/TransferLimits.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace ombrix {

namespace platform {
class MessageTarget;
}

class ITransferSite;
class TSvrSocket;
class TUserThreadListen;

// Where the listener binds: the ListenAddress setting, or, when it is empty,
// the session socket's local address (the one the login announces).
std::string ListenAddressFor(const std::string& setting, const std::string& sessionAddress);

class TTransfers final : public ITransferApi {
public:
    // poster: where the threads post (the main window). folder: LocalTempDir.
    TTransfers(ITransferSite& site, std::unique_ptr<IMessagePoster> poster, std::string folder,
               TTransferLimits limits = {});
    ~TTransfers() override;
    TTransfers(const TTransfers&) = delete;
    TTransfers& operator=(const TTransfers&) = delete;

    // ITransferApi
    void SetOwner(int pluginId, ITransferOwner* owner) override;
    TransferPtr CreateTransfer(int pluginId) override;
    bool CreateServer(const TransferPtr& record, int pluginId) override;
    void KillServer() override;
    bool RequestConnection(const TransferPtr& record) override;
    TransferPtr ServeFile(const std::string& key, const std::string& contact) override;
    TransferPtr ReceiveFile(const std::string& key, const std::string& contact, int userValue) override;
    std::string TransferHint(const std::string& contact) const override;

    // Binds the listening port on address (a numeric address; "0.0.0.0" or
    // "::" for every interface): firstPort, then the next 20 ports. Returns
    // the port ("My listen port: %d"), or -1 when none was free. Kept while
    // the address stays the same. firstPort 0 takes any free port.
    int StartListener(const std::string& address, int firstPort);
    void StopListener();
    int LocalPort() const { return context_->LocalPort.load(); }
    bool ListenerRunning() const;

    // The server's answers; each takes the stanza. Only stanzas from the
    // server belong here (the router checks the sender).
    void IpReply(ParserPtr stanza);
    void TunnelStanza(ParserPtr stanza);
    // An error answer without a namespace: true (and handled) when its id is
    // one of a transfer's requests.
    bool RequestError(const TXMLParser& stanza);

    // The four messages of the transfer threads, handled on the target's thread.
    void AttachTo(platform::MessageTarget& target);
    void OnTunnelOk(const TTunnelOkMsg& m);
    void OnTunnelErr(const TTunnelErrMsg& m);
    void OnKillTunnel(const TKillTunnelMsg& m);
    void OnUserConnErr(const TUserConnErrMsg& m);
    // Whichever of the four it is; false for any other message.
    bool Deliver(MessagePayload& message);

    // Where threads connect through; read on the main thread for each connection.
    void SetProxySource(std::function<TProxySettings()> source) { proxy_ = std::move(source); }

    TTransferList& Transfers() { return context_->Transfers; }
    TServerRecords& Servers() { return context_->Servers; }
    const TTransferLimits& Limits() const { return context_->Limits; }

private:
    void StartWorker(const TransferPtr& record, std::shared_ptr<TWorker> worker);
    void EnsureListener();
    void CloseListener();
    // Texts boxText (a notice) and lineText (a status line), the owner's
    // failure event, then the record goes.
    void Fail(const TransferPtr& record, int boxText, int lineText);

    ITransferSite& site_;
    std::shared_ptr<TTransferContext> context_;
    std::function<TProxySettings()> proxy_;
    std::shared_ptr<TSvrSocket> listening_;
    std::shared_ptr<TUserThreadListen> listener_;
    std::string listenAddress_;
    int wantedPort_ = -1;
};

} // namespace ombrix
