#pragma once
// TTunnelConn: the tunnel thread. Connects to the relay the server named,
// sends "S" (the side that asked) or "R" (the side it was offered to) and
// the key with a one-byte length, then waits: "A" = the other side is not
// there yet, "C" = joined (WM_TUNNELOK; the connection stays in the record's
// Socket), "D" = refused. Fails (WM_TUNNELERR) on "D", a lost connection, a
// stop, or AnswerPolls empty waits of AnswerPoll each.

#include "transfer/SocketWorker.h"
#include "transfer/TransferLimits.h"

#include <string>

namespace ombrix {

struct TTunnelTarget {
    bool HasStanza = false;
    std::string Host; // the "to" element
    std::string Port; // the "port" element, as sent
    std::string Key;  // the "key" element
};

class TTunnelConn final : public TSocketWorker {
public:
    TTunnelConn(std::shared_ptr<TTransferContext> context, TransferPtr record, TTunnelTarget target,
                TProxySettings proxy);

private:
    void Execute() override;
    void Fail();

    TransferPtr record_;
    TTunnelTarget target_;
    TProxySettings proxy_;
};

} // namespace ombrix
