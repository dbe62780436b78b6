/*
 * Worker thread that connects to a relay for one record, sends a side letter, a key length byte
 * and the key, then waits for one-letter answers. "A" keeps it waiting; "C" means both sides
 * joined, and a TTunnelOkMsg tells the main thread to start the transfer worker on this same
 * socket. "D", a closed connection, a stop request, too many empty waits or a bad target end in
 * Fail, which posts TTunnelErrMsg so the main thread's Fail reports it. The socket is put in the
 * record under the list lock, so the main thread's KillTransfer can close it.
 */
#include "transfer/TunnelConn.h"

#include "net/SvrSocket.h"
#include "transfer/TransferHeader.h"

namespace ombrix {

TTunnelConn::TTunnelConn(std::shared_ptr<TTransferContext> context, TransferPtr record, TTunnelTarget target,
                         TProxySettings proxy)
    : TSocketWorker(std::move(context)), record_(std::move(record)), target_(std::move(target)),
      proxy_(std::move(proxy))
{
}

void TTunnelConn::Fail()
{
    ReleaseRecord(*record_);
    Context->Post(TTunnelErrMsg(record_->Serial));
}

void TTunnelConn::Execute()
{
    // The key must be at most 255 bytes because its length goes in one byte of the hello.
    int port = 0;
    if (!target_.HasStanza || target_.Host.empty() || target_.Key.empty() ||
        target_.Key.size() > MaxTransferKeyLength || !ParsePort(target_.Port, port))
        return Fail();
    // 'S' is sent by the asking side, 'R' by the answering side.
    const char letter = record_->IsClient ? 'S' : 'R';

    auto socket = std::make_shared<TSvrSocket>();
    SetSocket(socket);
    // The socket sits in the record before Open, so a KillTransfer during a slow connect closes
    // it.
    Context->Transfers.Locked([&] { record_->Socket = socket; });
    if (StopRequested() ||
        !socket->Open(target_.Host, port, proxy_.Kind, proxy_.Host, proxy_.Port, proxy_.User, proxy_.Pass) ||
        !socket->Connected())
        return Fail();
    Context->Trace("Tunnel: connected OK to socket");
    Context->Transfers.Locked([&] { record_->SocketHandle = socket->Handle(); });

    std::string hello;
    hello += letter;
    // A 10-byte key with the asking side gives 'S', the byte 10 and the 10 key bytes: a 12-byte
    // hello.
    hello += static_cast<char>(target_.Key.size());
    hello += target_.Key;
    if (!socket->SendBufIdle(hello.data(), hello.size(), Context->Limits.IdleWait))
        return Fail();
    // The key itself never goes to the log.
    Context->Trace("Tunnel: key sended OK");

    // Only empty waits count: with the defaults, 15 waits of 2000 ms end the attempt after about
    // 30 s of silence, while any received byte leaves the count as it was.
    int emptyWaits = 0;
    for (;;) {
        if (!socket->Connected() || StopRequested() || emptyWaits >= Context->Limits.AnswerPolls)
            return Fail();
        std::uint8_t b = 0;
        if (!socket->ReadByteTimeout(b, Context->Limits.AnswerPoll)) {
            ++emptyWaits;
            continue;
        }
        if (!socket->Connected()) // the relay closed
            return Fail();
        if (b == 'A') {
            Context->Trace("Tunnel: recived A - waiting");
        } else if (b == AnswerJoined) {
            Context->Trace("Tunnel: recived C - OK, connected");
            // The record is released before the message goes, so the main thread finds it ready
            // for the next worker.
            ReleaseRecord(*record_);
            Context->Post(TTunnelOkMsg(record_->Serial));
            return;
        } else if (b == AnswerRefused) {
            Context->Trace("Tunnel: recived D - ERR");
            return Fail();
        }
    }
}

} // namespace ombrix
