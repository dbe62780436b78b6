/*
 * Lets a stop reach a transfer worker's connection. The socket is swapped in under socketLock_,
 * and Interrupt aborts whichever socket is current. ClaimRecord and ReleaseRecord set and clear a
 * record's Thread under the transfer list's lock.
 */
#include "transfer/SocketWorker.h"

#include "net/SvrSocket.h"

#include <utility>

namespace ombrix {

void TSocketWorker::SetSocket(std::shared_ptr<TSvrSocket> socket)
{
    // old holds the replaced socket, so its last reference is dropped only after the lock is
    // released.
    std::shared_ptr<TSvrSocket> old;
    {
        std::lock_guard<std::mutex> g(socketLock_);
        old = std::exchange(socket_, socket);
    }
    // A stop that came first must still end the new connection.
    if (StopRequested() && socket)
        socket->Abort();
}

void TSocketWorker::Interrupt()
{
    std::shared_ptr<TSvrSocket> s;
    {
        std::lock_guard<std::mutex> g(socketLock_);
        s = socket_;
    }
    if (s)
        s->Abort();
}

void TSocketWorker::ClaimRecord(TTunnelRegList2& record)
{
    // shared_from_this requires this worker to be owned by a shared_ptr.
    Context->Transfers.Locked([&] { record.Thread = shared_from_this(); });
}

void TSocketWorker::ReleaseRecord(TTunnelRegList2& record)
{
    Context->Transfers.Locked([&] {
        // Clears the record's Thread only while this worker still owns it, so it cannot drop
        // another worker's claim.
        if (record.Thread.get() == this)
            record.Thread.reset();
    });
}

bool ParsePort(const std::string& text, int& port)
{
    // At most five digits, so stoi cannot overflow. The range check rejects values such as "0" and
    // "99999".
    if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    port = std::stoi(text);
    return port > 0 && port <= 65535;
}

} // namespace ombrix

