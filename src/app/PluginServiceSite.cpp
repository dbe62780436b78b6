/*
 * Carries out the transfer and banner commands a plug-in library issues through ServiceCommand,
 * and turns what the transfer layer and the banner threads report into events delivered through
 * TPluginHost::Event. Each transfer record made for a library is kept in records_, keyed by its
 * address, so later commands accept only addresses this site handed out. The site registers itself
 * once per plugin id as transfer owner, and creates one TBannerOwner per plugin id for banner
 * results. The destructor clears both kinds of registration, so later reports no longer reach the
 * site.
 */
#include "app/PluginServiceSite.h"

#include "plugins/PluginHost.h"
#include "plugins/abi/ombrix/plugin.h"
#include "roster/RosterModel.h"

#include <cstdint>

namespace ombrix {

// Banner owners are per library: the banner's event names no library.
class TPluginServiceSite::TBannerOwner final : public IBannerOwner {
public:
    // Keeps the plugin id rather than a TPluginRec and looks the record up on each call, so a
    // library unloaded since the request gets no event.
    TBannerOwner(TPluginHost& host, std::int32_t pluginId) : host_(host), pluginId_(pluginId) {}
    void BannerReady(int value, const TAdvRec& banner) override
    {
        TPluginRec* rec = host_.FindPlugin(pluginId_);
        if (!rec)
            return;
        // A local copy, because Event takes pointers to its value and data slots; the request's
        // value goes in both as the event argument and in the value slot.
        std::int32_t number = value;
        void* data = const_cast<TAdvRec*>(&banner); // the library reads it during the call
        host_.Event(*rec, OMBRIX_CB_BANNERREADY, value, nullptr, &number, &data);
    }

private:
    TPluginHost& host_;
    std::int32_t pluginId_;
};

TPluginServiceSite::TPluginServiceSite(TPluginHost& host, ITransferApi& transfers, TBannerThreads& banners,
                                       TRosterModel& model)
    : host_(host), transfers_(transfers), banners_(banners), model_(model)
{
}

TPluginServiceSite::~TPluginServiceSite()
{
    // Undoes exactly the registrations made by OwnTransfers and GETBANNER, while the transfers and
    // banner threads still exist.
    for (std::int32_t id : transferOwners_)
        transfers_.SetOwner(id, nullptr);
    for (const auto& owner : bannerOwners_)
        banners_.SetOwner(owner.first, nullptr);
}

// Returns the record only if *data is an address stored in records_. Null data, a foreign pointer,
// or a record already erased after a failure all yield null, so the command is refused.
TransferPtr TPluginServiceSite::RecordIn(void** data) const
{
    if (!data)
        return nullptr;
    const auto it = records_.find(*data);
    return it == records_.end() ? nullptr : it->second;
}

std::string TPluginServiceSite::ContactIn(void** data) const
{
    if (!data)
        return {};
    // The contact is carried as a uid in the pointer value itself and is never dereferenced; for
    // example, data holding 0x2A looks up uid 42. An unknown uid gives an empty JID, which the
    // file commands treat as failure.
    const auto uid = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(*data));
    const TNCUserRec* contact = model_.FindUserById(uid);
    return contact ? contact->JID : std::string();
}

void TPluginServiceSite::OwnTransfers(std::int32_t pluginId)
{
    // insert().second is true only the first time a plugin id is seen, so SetOwner runs once per
    // library.
    if (transferOwners_.insert(pluginId).second)
        transfers_.SetOwner(pluginId, this);
}

bool TPluginServiceSite::ServiceCommand(std::int32_t command, std::int32_t pluginId, const std::string& text,
                                        std::int32_t* value, void** data)
{
    switch (command) {
    case OMBRIX_CMD_CREATETRANSFER: {
        // The new record's address is written back through data, so a null data pointer refuses
        // the command.
        if (!data)
            return false;
        OwnTransfers(pluginId);
        TransferPtr record = transfers_.CreateTransfer(pluginId);
        if (!record)
            return false;
        // The shared pointer in records_ keeps the record alive while the library holds only its
        // raw address, which it passes back in data.
        records_[record.get()] = record;
        *data = record.get();
        return true;
    }
    case OMBRIX_CMD_CREATESERVER: {
        // Only records this site handed out: the pointer is the library's.
        const TransferPtr record = RecordIn(data);
        OwnTransfers(pluginId);
        // The PluginId check refuses a record that another library created.
        return record && record->PluginId == pluginId && transfers_.CreateServer(record, pluginId);
    }
    case OMBRIX_CMD_KILLSERVER:
        // Takes no record and reports success regardless of the result.
        transfers_.KillServer();
        return true;
    case OMBRIX_CMD_REQUESTCONNECTION: {
        const TransferPtr record = RecordIn(data);
        return record && record->PluginId == pluginId && transfers_.RequestConnection(record);
    }
    case OMBRIX_CMD_GETBANNER: {
        if (!value)
            return false;
        // operator[] inserts an empty slot on first use; the owner is created and registered only
        // then, and later requests from the same library reuse it.
        auto& owner = bannerOwners_[pluginId];
        if (!owner) {
            owner = std::make_unique<TBannerOwner>(host_, pluginId);
            banners_.SetOwner(pluginId, owner.get());
        }
        return banners_.RequestBanner(pluginId, text, *value);
    }
    case OMBRIX_CMD_SERVEFILE: {
        const std::string contact = ContactIn(data);
        // Both file commands fail on an unknown contact and succeed only when the transfer layer
        // returns a non-null object; RECEIVEFILE also needs a value.
        return !contact.empty() && transfers_.ServeFile(text, contact) != nullptr;
    }
    case OMBRIX_CMD_RECEIVEFILE: {
        const std::string contact = ContactIn(data);
        return !contact.empty() && value && transfers_.ReceiveFile(text, contact, *value) != nullptr;
    }
    // Unknown commands return false.
    default:
        return false;
    }
}

void TPluginServiceSite::TransferEvent(TTunnelRegList2& record, std::int32_t code, std::string* text,
                                       std::int32_t value)
{
    // The plugin is looked up by the record's PluginId when the event happens; a library gone
    // since the transfer started gets nothing.
    TPluginRec* rec = host_.FindPlugin(record.PluginId);
    if (!rec)
        return;
    // data points at the record itself, the same address the library got from CREATETRANSFER, so
    // it can match the event to its transfer; UserValue becomes the event argument.
    void* data = &record;
    host_.Event(*rec, code, record.UserValue, text, &value, &data);
}

void TPluginServiceSite::ClientConnected(TTunnelRegList2& record, const std::string& peerAddress, int peerPort)
{
    // Copied because Event takes a non-const string pointer.
    std::string address = peerAddress;
    TransferEvent(record, OMBRIX_CB_CLIENTCONNECTED, &address, peerPort);
}

void TPluginServiceSite::ServerConnected(TTunnelRegList2& record)
{
    TransferEvent(record, OMBRIX_CB_SERVERCONNECTED, nullptr, 0);
}

void TPluginServiceSite::Failed(TTunnelRegList2& record, std::int32_t code)
{
    // The value slot carries the contact's uid cut to 32 bits, or 0 when Contact names no roster
    // entry.
    const TNCUserRec* contact = model_.FindUser(record.Contact);
    TransferEvent(record, code, nullptr, contact ? static_cast<std::int32_t>(contact->Uid) : 0);
    // Erased only after the event, so the record is still held here while the library handles it;
    // afterwards its address no longer passes RecordIn.
    records_.erase(&record);
}

void TPluginServiceSite::ClientFailed(TTunnelRegList2& record)
{
    Failed(record, OMBRIX_CB_CLIENTFAILED);
}

void TPluginServiceSite::ServerFailed(TTunnelRegList2& record)
{
    Failed(record, OMBRIX_CB_SERVERFAILED);
}

} // namespace ombrix
