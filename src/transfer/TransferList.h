#pragma once
// TransferList: every transfer record that exists, under one lock. Records
// are created into it by CreateTransfer and leave it only by KillTransfer.

#include "transfer/TunnelRegList.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace ombrix {

class TServerRecords;

class TTransferList {
public:
    TTransferList() = default;
    TTransferList(const TTransferList&) = delete;
    TTransferList& operator=(const TTransferList&) = delete;

    // A new record with the defaults and a fresh serial, appended.
    TransferPtr CreateTransfer();
    // The first record whose RequestId equals the iq id exactly; none for an
    // empty id.
    TransferPtr FindTransferById(const std::string& requestId) const;
    TransferPtr FindBySerial(std::uint64_t serial) const;
    // Removes the record (and from servers, when given), releases its stanza,
    // closes its socket and asks its worker to stop; waits for nothing.
    void KillTransfer(const TransferPtr& record, TServerRecords* servers);
    // Every record, killed the same way (at exit).
    void KillAll(TServerRecords* servers);
    std::size_t Count() const;

    // Runs f with the lock held: for the fields threads change.
    template <class F>
    auto Locked(F&& f) const
    {
        std::lock_guard<std::mutex> g(lock_);
        return f();
    }
    // Calls f for every record, in creation order, with the lock held.
    void ForEach(const std::function<void(TTunnelRegList2&)>& f) const;

private:
    static void Release(TTunnelRegList2& record);

    mutable std::mutex lock_;
    std::vector<TransferPtr> records_;
};

} // namespace ombrix
