#pragma once
// TPluginServiceSite: the libraries' transfer and banner commands carried
// out on ITransferApi and TBannerThreads, and what those report handed back
// to the library as its events. A record a library made (15) is named by
// its address in the callback's data; the site keeps it alive until the
// library's transfer failed or the site ends.

#include "banners/BannerThreads.h"
#include "plugins/PluginServices.h"
#include "transfer/TransferApi.h"

#include <map>
#include <memory>
#include <set>

namespace ombrix {

class TPluginHost;
class TRosterModel;

class TPluginServiceSite final : public IPluginServices, public ITransferOwner {
public:
    TPluginServiceSite(TPluginHost& host, ITransferApi& transfers, TBannerThreads& banners, TRosterModel& model);
    // Unregisters it from the transfers and the banners.
    ~TPluginServiceSite() override;
    TPluginServiceSite(const TPluginServiceSite&) = delete;
    TPluginServiceSite& operator=(const TPluginServiceSite&) = delete;

    bool ServiceCommand(std::int32_t command, std::int32_t pluginId, const std::string& text, std::int32_t* value,
                        void** data) override;

    // Events 104 and 105 (transfer thread), 111 and 112 (main thread).
    void ClientConnected(TTunnelRegList2& record, const std::string& peerAddress, int peerPort) override;
    void ServerConnected(TTunnelRegList2& record) override;
    void ClientFailed(TTunnelRegList2& record) override;
    void ServerFailed(TTunnelRegList2& record) override;

private:
    class TBannerOwner;
    TransferPtr RecordIn(void** data) const;
    void OwnTransfers(std::int32_t pluginId);
    std::string ContactIn(void** data) const;
    void Failed(TTunnelRegList2& record, std::int32_t code);
    void TransferEvent(TTunnelRegList2& record, std::int32_t code, std::string* text, std::int32_t value);

    TPluginHost& host_;
    ITransferApi& transfers_;
    TBannerThreads& banners_;
    TRosterModel& model_;
    std::set<std::int32_t> transferOwners_;
    std::map<std::int32_t, std::unique_ptr<TBannerOwner>> bannerOwners_;
    std::map<const void*, TransferPtr> records_;
};

} // namespace ombrix
