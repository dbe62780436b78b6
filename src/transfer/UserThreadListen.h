#pragma once
// TUserThreadListen: accepts connections on the listening socket and starts
// a TUserThreadSend for each, at most Limits.MaxConnections at once (more
// are closed at once). Ends when the listening socket is closed.

#include "transfer/SocketWorker.h"

namespace ombrix {

class TUserThreadListen final : public TSocketWorker {
public:
    TUserThreadListen(std::shared_ptr<TTransferContext> context, std::shared_ptr<TSvrSocket> listening);

private:
    void Execute() override;

    std::shared_ptr<TSvrSocket> listening_;
};

} // namespace ombrix
