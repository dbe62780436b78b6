#pragma once
// A transfer thread: works on one connection, which Stop() closes so that a
// waiting read, send, connect or accept returns at once.

#include "core/Worker.h"
#include "transfer/TransferContext.h"

#include <memory>
#include <mutex>

namespace ombrix {

class TSvrSocket;

class TSocketWorker : public TWorker, public std::enable_shared_from_this<TSocketWorker> {
protected:
    explicit TSocketWorker(std::shared_ptr<TTransferContext> context) : Context(std::move(context)) {}

    // The connection Stop() closes; set before it is used.
    void SetSocket(std::shared_ptr<TSvrSocket> socket);
    void Interrupt() override;

    // Under the TransferList lock: the record's Thread is this worker / none.
    void ClaimRecord(TTunnelRegList2& record);
    void ReleaseRecord(TTunnelRegList2& record);

    std::shared_ptr<TTransferContext> Context;

private:
    std::mutex socketLock_;
    std::shared_ptr<TSvrSocket> socket_;
};

// "1".."65535" and nothing else.
bool ParsePort(const std::string& text, int& port);

} // namespace ombrix
