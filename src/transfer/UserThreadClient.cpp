/*
 * Carries out the connecting side of a transfer on its own thread. A null socket_ at the start
 * means a direct connection, which Execute opens through the proxy; otherwise the joined tunnel
 * socket handed to the constructor is used as it is. After the header goes out, Exchange waits for
 * the one-byte answer, then either receives the host's file or attaches the socket to the record
 * and gives it to the plug-in owner. Execute then detaches the socket if the record still holds
 * it, closes it, releases the record and posts its messages.
 */
#include "transfer/UserThreadClient.h"

#include "net/SvrSocket.h"
#include "transfer/HostFile.h"
#include "transfer/TransferFolder.h"
#include "transfer/TransferHeader.h"

namespace ombrix {

TUserThreadClient::TUserThreadClient(std::shared_ptr<TTransferContext> context, TransferPtr record,
                                     TDirectTarget target, TProxySettings proxy)
    : TSocketWorker(std::move(context)), record_(std::move(record)), target_(std::move(target)),
      proxy_(std::move(proxy))
{
}

TUserThreadClient::TUserThreadClient(std::shared_ptr<TTransferContext> context, TransferPtr record,
                                     std::shared_ptr<TSvrSocket> tunnel)
    : TSocketWorker(std::move(context)), record_(std::move(record)), socket_(std::move(tunnel))
{
    // Setting socket_ here is what makes Execute treat the record as a tunnel rather than a direct
    // connection.
    SetSocket(socket_);
}

bool TUserThreadClient::Exchange(bool direct, TTransferOutcome& outcome)
{
    // The answer may take up to AnswerPolls waits of AnswerPoll each: with 20 waits of 500 ms the
    // thread gives up after about 10 s without a byte.
    int emptyWaits = 0;
    for (;;) {
        if (!socket_->Connected() || StopRequested() || emptyWaits >= Context->Limits.AnswerPolls)
            return false;
        std::uint8_t b = 0;
        if (!socket_->ReadByteTimeout(b, Context->Limits.AnswerPoll)) {
            ++emptyWaits;
            continue;
        }
        // Any byte but the accepted letter ends the exchange as a failure, the refused letter
        // included.
        if (!socket_->Connected() || b != static_cast<std::uint8_t>(AnswerAccepted))
            return false;
        if (record_->PluginId == HostPluginId) {
            // The socket is attached only when the record has none, and Execute detaches only a
            // socket that is still this one, so a connection already set there is left alone.
            Context->Transfers.Locked([&] {
                if (!record_->Socket) {
                    record_->Socket = socket_;
                    record_->SocketHandle = socket_->Handle();
                }
            });
            std::string why;
            auto folder = TTransferFolder::Open(Context->Folder, &why);
            if (!folder) {
                Context->Trace("Thread client - no transfer folder: " + why);
                return false;
            }
            std::string path;
            if (ReceiveHostFile(*socket_, *folder, record_->TransferKey, Context->Limits, record_->Progress, this,
                                path) != THostFileResult::Done)
                return false;
            outcome = TTransferOutcome::FileReceived;
            return true;
        }
        if (Context->HasOwner(record_->PluginId)) {
            Context->Transfers.Locked([&] {
                if (!record_->Socket) {
                    record_->Socket = socket_;
                    record_->SocketHandle = socket_->Handle();
                }
            });
            Context->WithOwner(record_->PluginId, [&](ITransferOwner& owner) {
                // Only a direct connection knows the peer's address and port; through a tunnel the
                // owner gets an empty address and 0.
                owner.ClientConnected(*record_, direct ? target_.Ip : std::string(), direct ? peerPort_ : 0);
            });
            Context->Servers.UnregisterServer(record_.get());
            return true;
        }
        // An "A" for a plug-in that is gone: keep reading until the wait ends.
    }
}

void TUserThreadClient::Execute()
{
    const bool direct = !socket_;
    if (direct) {
        // Without a stanza nothing is posted: the record is only released.
        if (!target_.HasStanza) {
            ReleaseRecord(*record_);
            return;
        }
        // A port that is not a number: our own listening port, as ever.
        if (!ParsePort(target_.Port, peerPort_))
            peerPort_ = Context->LocalPort.load();
        socket_ = std::make_shared<TSvrSocket>();
        SetSocket(socket_);
    }
    const bool connected =
        direct ? !StopRequested() && socket_->Open(target_.Ip, peerPort_, proxy_.Kind, proxy_.Host, proxy_.Port,
                                                   proxy_.User, proxy_.Pass) && socket_->Connected()
               : socket_->Connected();
    bool ok = false;
    TTransferOutcome outcome = TTransferOutcome::None;
    if (connected) {
        // The last header field is -1; the answering side stores it in its record's PeerValue.
        const TTransferHeaderBytes header = EncodeTransferHeader({record_->TransferId, record_->TransferKey, -1});
        if (socket_->SendBufIdle(header.data(), header.size(), Context->Limits.IdleWait))
            ok = Exchange(direct, outcome);
    }

    Context->Transfers.Locked([&] {
        if (record_->Socket == socket_) {
            record_->Socket.reset();
            record_->SocketHandle = -1;
        }
    });
    socket_->Close();
    ReleaseRecord(*record_);
    // A stop means the record was killed, so no error is reported; the kill message always
    // follows, with outcome None on failure.
    if (!ok && !StopRequested())
        Context->Post(TUserConnErrMsg(record_->Serial));
    Context->Post(TKillTunnelMsg(record_->Serial, outcome));
}

} // namespace ombrix
