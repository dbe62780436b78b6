/*
 * Accepts peer connections in a loop and gives each one to a new answering worker, counting it in
 * Context->Connections; that worker lowers the count when it ends.
 */
#include "transfer/UserThreadListen.h"

#include "net/SvrSocket.h"
#include "transfer/UserThreadSend.h"

#include <unistd.h>

namespace ombrix {

TUserThreadListen::TUserThreadListen(std::shared_ptr<TTransferContext> context,
                                     std::shared_ptr<TSvrSocket> listening)
    : TSocketWorker(std::move(context)), listening_(std::move(listening))
{
    SetSocket(listening_);
}

void TUserThreadListen::Execute()
{
    while (!StopRequested()) {
        const int fd = listening_->Accept();
        // A failed accept, as when the listening socket is closed, ends the thread.
        if (fd < 0) {
            listening_->Close();
            return;
        }
        if (Context->Connections.load() >= Context->Limits.MaxConnections) {
            ::close(fd);
            Context->Trace("Listener: too many connections, one closed");
            continue;
        }
        auto socket = std::make_shared<TSvrSocket>();
        socket->Attach(fd, true);
        Context->Connections.fetch_add(1);
        auto worker = std::make_shared<TUserThreadSend>(Context, socket, nullptr, true);
        // A worker that never starts cannot lower the count, so it is lowered here.
        if (!Context->Workers.Start(worker)) {
            Context->Connections.fetch_sub(1);
            socket->Close();
        }
    }
}

} // namespace ombrix
