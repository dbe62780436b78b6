/*
 * Keeps the transfer records that wait for incoming connections. A single mutex guards the vector,
 * so each method is one step as seen from other threads.
 */
#include "transfer/ServerRecords.h"

#include <algorithm>

namespace ombrix {

// A null record is ignored, and the same pointer is never stored twice.
void TServerRecords::RegisterServer(const TransferPtr& record)
{
    if (!record)
        return;
    std::lock_guard<std::mutex> g(lock_);
    if (std::find(records_.begin(), records_.end(), record) == records_.end())
        records_.push_back(record);
}

// Matching is by raw pointer identity, so the caller needs no shared_ptr to unregister.
void TServerRecords::UnregisterServer(const TTunnelRegList2* record)
{
    std::lock_guard<std::mutex> g(lock_);
    records_.erase(std::remove_if(records_.begin(), records_.end(),
                                  [record](const TransferPtr& r) { return r.get() == record; }),
                   records_.end());
}

TransferPtr TServerRecords::FindServer(const std::string& key) const
{
    std::lock_guard<std::mutex> g(lock_);
    for (const auto& r : records_)
        if (r->TransferKey == key)
            return r;
    return nullptr;
}

// Takes the first record with this key, and only when the first four characters of its TransferId
// equal id. On a mismatch it returns null and the record stays registered. A match is removed
// under the same lock.
TransferPtr TServerRecords::TakeServer(const std::string& key, const std::string& id)
{
    std::lock_guard<std::mutex> g(lock_);
    auto it = std::find_if(records_.begin(), records_.end(),
                           [&](const TransferPtr& r) { return r->TransferKey == key; });
    if (it == records_.end() || (*it)->TransferId.substr(0, 4) != id)
        return nullptr;
    TransferPtr r = *it;
    records_.erase(it);
    return r;
}

std::size_t TServerRecords::ServerCount() const
{
    std::lock_guard<std::mutex> g(lock_);
    return records_.size();
}

} // namespace ombrix
