#pragma once
// TUserThreadClient: the connecting side. Connects to the peer's address
// (or is handed a joined tunnel), sends the header and waits for the answer:
// "A" hands the connection to the owner (ClientConnected) or receives the
// host's file; "D", any other letter, a lost connection or AnswerPolls empty
// waits fail it (WM_USERCONNERR, lParam 33). Always ends with WM_KILLTUNNEL.

#include "transfer/SocketWorker.h"
#include "transfer/TransferLimits.h"

#include <string>

namespace ombrix {

struct TDirectTarget {
    bool HasStanza = false;
    std::string Ip;   // the "ip" element
    std::string Port; // the "port" element, as sent
};

class TUserThreadClient final : public TSocketWorker {
public:
    // Direct: connects by itself to target through proxy.
    TUserThreadClient(std::shared_ptr<TTransferContext> context, TransferPtr record, TDirectTarget target,
                      TProxySettings proxy);
    // Through a joined tunnel.
    TUserThreadClient(std::shared_ptr<TTransferContext> context, TransferPtr record,
                      std::shared_ptr<TSvrSocket> tunnel);

private:
    void Execute() override;
    // After the header: true when the transfer went through.
    bool Exchange(bool direct, TTransferOutcome& outcome);

    TransferPtr record_;
    std::shared_ptr<TSvrSocket> socket_;
    TDirectTarget target_;
    TProxySettings proxy_;
    int peerPort_ = 0;
};

} // namespace ombrix
