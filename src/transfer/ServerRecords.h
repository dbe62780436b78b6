#pragma once
// ServerRecords: the records that wait for an incoming transfer, looked up by
// the key in the transfer header. Under a lock of its own.

#include "transfer/TunnelRegList.h"

#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

namespace ombrix {

class TServerRecords {
public:
    TServerRecords() = default;
    TServerRecords(const TServerRecords&) = delete;
    TServerRecords& operator=(const TServerRecords&) = delete;

    void RegisterServer(const TransferPtr& record);
    void UnregisterServer(const TTunnelRegList2* record);
    // The first record whose TransferKey equals key exactly.
    TransferPtr FindServer(const std::string& key) const;
    // FindServer and, when its TransferId equals id exactly, removes it in the
    // same step, so that two connections can never both use one record.
    // A record whose id differs stays registered.
    TransferPtr TakeServer(const std::string& key, const std::string& id);
    std::size_t ServerCount() const;

private:
    mutable std::mutex lock_;
    std::vector<TransferPtr> records_;
};

} // namespace ombrix
