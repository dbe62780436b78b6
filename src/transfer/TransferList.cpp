/*
 * Keeps every transfer record in one vector behind one mutex and hands each a serial from a
 * process-wide atomic counter. Lookups scan the vector under the lock and return the shared
 * pointer, so a caller keeps the record alive after it leaves the list. KillTransfer and KillAll
 * take records out and release their stanza, socket and worker while the lock is held. Neither
 * waits for a worker to end.
 */
#include "transfer/TransferList.h"

#include "core/Log.h"
#include "core/Worker.h"
#include "net/SvrSocket.h"
#include "transfer/ServerRecords.h"

#include <algorithm>

namespace ombrix {

namespace {
// Serials start at 1 and are shared by every list in the process; fetch_add gives each record a
// distinct one even when called from several threads.
std::atomic<std::uint64_t> NextSerial{1};
}

TransferPtr TTransferList::CreateTransfer()
{
    auto record = std::make_shared<TTunnelRegList2>();
    // The serial is set before the record is listed, so a lookup by serial never meets a record
    // without one.
    record->Serial = NextSerial.fetch_add(1);
    {
        std::lock_guard<std::mutex> g(lock_);
        records_.push_back(record);
    }
    DebugText("TTunnelRegList.Create - tunnel object created");
    return record;
}

TransferPtr TTransferList::FindTransferById(const std::string& requestId) const
{
    // Returning early keeps records whose RequestId is still empty from matching an empty id.
    if (requestId.empty())
        return nullptr;
    std::lock_guard<std::mutex> g(lock_);
    for (const auto& r : records_)
        if (r->RequestId == requestId)
            return r;
    return nullptr;
}

TransferPtr TTransferList::FindBySerial(std::uint64_t serial) const
{
    std::lock_guard<std::mutex> g(lock_);
    for (const auto& r : records_)
        if (r->Serial == serial)
            return r;
    return nullptr;
}

// The stanza is dropped, then the socket is closed, which is what a worker blocked on it notices,
// and only then is Stop asked; both callers hold the lock here.
void TTransferList::Release(TTunnelRegList2& record)
{
    record.Stanza.reset();
    if (record.Socket)
        record.Socket->Close();
    record.Socket.reset();
    record.SocketHandle = -1;
    if (record.Thread)
        record.Thread->Stop();
    record.Thread.reset();
}

void TTransferList::KillTransfer(const TransferPtr& record, TServerRecords* servers)
{
    if (!record)
        return;
    // Unregistering runs before the lock and before the membership test, so it happens even for a
    // record already gone; a second kill then returns at the find without releasing twice.
    if (servers)
        servers->UnregisterServer(record.get());
    {
        std::lock_guard<std::mutex> g(lock_);
        auto it = std::find(records_.begin(), records_.end(), record);
        if (it == records_.end())
            return;
        records_.erase(it);
        Release(*record);
    }
    DebugText("KillTunnelFromList - freeing tunnel object");
}

void TTransferList::KillAll(TServerRecords* servers)
{
    std::vector<TransferPtr> all;
    {
        std::lock_guard<std::mutex> g(lock_);
        // The swap empties the list in one step, so any lookup after it finds nothing;
        // unregistering then runs outside the lock.
        all.swap(records_);
        for (auto& r : all)
            Release(*r);
    }
    for (auto& r : all) {
        if (servers)
            servers->UnregisterServer(r.get());
        DebugText("DoneTunnelList - freeing tunnel record");
    }
}

std::size_t TTransferList::Count() const
{
    std::lock_guard<std::mutex> g(lock_);
    return records_.size();
}

// f runs with the lock held, and std::mutex is not recursive, so f must not call Locked, Count or
// any other method of this list.
void TTransferList::ForEach(const std::function<void(TTunnelRegList2&)>& f) const
{
    std::lock_guard<std::mutex> g(lock_);
    for (const auto& r : records_)
        f(*r);
}

} // namespace ombrix
