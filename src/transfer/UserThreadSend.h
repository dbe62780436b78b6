#pragma once
// TUserThreadSend: the answering side of one connection (accepted by the
// listener, or a joined tunnel offered to this client). Reads the header
// within HeaderWait, takes the server record its key and id name, answers
// "A" and hands the connection to the record's owner (ServerConnected), or
// serves the host's file; anything else gets "D". A wrong id or an unknown
// key leaves every record as it was.

#include "transfer/SocketWorker.h"

namespace ombrix {

class TUserThreadSend final : public TSocketWorker {
public:
    // tunnel: the offered tunnel's record whose connection this is, or null.
    // counted: the listener counted the connection in Context->Connections.
    TUserThreadSend(std::shared_ptr<TTransferContext> context, std::shared_ptr<TSvrSocket> socket,
                    TransferPtr tunnel, bool counted);

private:
    void Execute() override;
    // Serves the record; false when the failure is to be reported.
    bool Serve(TTunnelRegList2& record, TTransferOutcome& outcome);

    std::shared_ptr<TSvrSocket> socket_;
    TransferPtr tunnel_;
    bool counted_;
};

} // namespace ombrix
